// Which words of a corrected transcript are worth offering for the dictionary.

/** Short words that are never offered. */
export const STOP_WORDS: ReadonlySet<string> = new Set([
  "the", "a", "an", "and", "or", "but", "in", "on", "at", "to", "for", "of", "is", "it", "i", "you", "he", "she",
  "we", "they", "this", "that", "with", "as", "be", "was", "are",
]);

// A token keeps its letters (with their combining marks, so a decomposed "é" stays whole), digits and
// underscores at both ends; everything else at the ends is punctuation.
const EDGE = /^[^\p{L}\p{M}\p{N}_]+|[^\p{L}\p{M}\p{N}_]+$/gu;

/** The word tokens of a text: split at white space, punctuation trimmed from both ends, empty pieces dropped. */
export function splitWords(text: string): string[] {
  return text
    .split(/\s+/u)
    .map((piece) => piece.replace(EDGE, ""))
    .filter((token) => token.length > 0);
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// One character as the reader sees it: a letter with its combining marks, or one outside the basic plane.
function isSingleCharacter(token: string): boolean {
  const iterator = graphemes.segment(token)[Symbol.iterator]();
  iterator.next();
  return iterator.next().done === true;
}

/** The new words of a correction, as written in it, in order of first appearance. */
export function suggestDictionaryWords(before: string, after: string): string[] {
  const seen = new Set(splitWords(before).map((token) => token.toLowerCase()));
  const taken: string[] = [];
  for (const token of splitWords(after)) {
    const lower = token.toLowerCase();
    if (isSingleCharacter(token) || STOP_WORDS.has(lower) || seen.has(lower)) continue;
    seen.add(lower);
    taken.push(token);
  }
  return taken;
}
