export function UsagePage() {
  return <div className="usage-page" />;
}
