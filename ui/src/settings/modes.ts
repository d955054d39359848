// The dictation modes the user can choose; the recorder knows the same ids and aliases.
export interface DictationMode {
  id: string;
  label: string;
  goal: string;
  bestFor: string;
}

export const DICTATION_MODES: readonly DictationMode[] = [
  { id: "general", label: "General", goal: "Natural, neutral English", bestFor: "Default, everyday dictation" },
  { id: "email", label: "Email", goal: "Formal, professional", bestFor: "Composing emails, cover letters" },
  { id: "slack", label: "Slack", goal: "Casual, short, conversational", bestFor: "Chat messages, quick replies" },
  { id: "code", label: "Code", goal: "Technical, code syntax", bestFor: "Code comments, docs, terminal" },
  { id: "dictation", label: "Dictation", goal: "Narrative, structured", bestFor: "Long-form writing, essays" },
  { id: "medical", label: "Medical", goal: "Clinical vocabulary", bestFor: "Medical notes, patient records" },
  { id: "legal", label: "Legal", goal: "Formal legal phrasing", bestFor: "Contracts, legal documents" },
  { id: "finance", label: "Finance", goal: "Numbers, percentages, dates", bestFor: "Financial notes, invoices" },
];

export const DEFAULT_MODE = "general";

// The onboarding stores its use-case id as the mode; these three are not mode ids themselves.
export const MODE_ALIASES: Readonly<Record<string, string>> = { writing: "dictation", coding: "code", chat: "slack" };

export const REVIEW_DISCLAIMER_MODES: readonly string[] = ["medical", "legal"];

/** The mode id a stored value stands for: trimmed and lower-cased, aliases followed, anything else the default. */
export function normalizeMode(value: string): string {
  const key = value.trim().toLowerCase();
  if (Object.hasOwn(MODE_ALIASES, key)) return MODE_ALIASES[key];
  return DICTATION_MODES.some((mode) => mode.id === key) ? key : DEFAULT_MODE;
}

export function modeEntry(value: string | null | undefined): DictationMode {
  const id = normalizeMode(value ?? DEFAULT_MODE);
  return DICTATION_MODES.find((mode) => mode.id === id)!;
}
