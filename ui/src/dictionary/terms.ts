// The dictionary page's own view of a term: the form it is sent in and how it is matched.

/** The page's copy of the limit that the core enforces. */
export const MAX_DICTIONARY_WORDS = 30;

/** Trimmed, with every inner run of white space (Unicode's, the byte-order mark included) one blank. */
export function normalizeTerm(text: string): string {
  return text.trim().replace(/\s+/gu, " ");
}

/** Whether the list holds the term, letter case aside; entries are compared as they are, untrimmed. */
export function containsTermIgnoreCase(terms: readonly string[], term: string): boolean {
  const lower = term.toLowerCase();
  return terms.some((entry) => entry.toLowerCase() === lower);
}
