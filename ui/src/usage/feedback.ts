// The feedback page that the core's feedback insight ends with: host and path, without a scheme. The build
// fixes it from the same setting as the core's; the page never takes an address from the insight's text.
declare const __FEEDBACK_ADDRESS__: string;

export const FEEDBACK_ADDRESS: string = __FEEDBACK_ADDRESS__;

export function mentionsFeedbackPage(insight: string, address: string = FEEDBACK_ADDRESS): boolean {
  return address !== "" && insight.includes(address);
}
