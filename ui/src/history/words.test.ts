import { describe, expect, it } from "vitest";
import { splitWords, suggestDictionaryWords } from "./words";

const DECOMPOSED_E = "e\u0301";

describe("splitWords", () => {
  it.each([
    ["plain words", "send it to jon", ["send", "it", "to", "jon"]],
    ["punctuation at the ends goes, inside it stays", "“Hello,” don't e-mail (now)!", ["Hello", "don't", "e-mail", "now"]],
    ["a precomposed accent at the end stays", "the café.", ["the", "café"]],
    ["a decomposed accent at the end stays", `caf${DECOMPOSED_E}!`, [`caf${DECOMPOSED_E}`]],
    ["letters of other scripts stay", "«Привет» 日本語。 Ωmega", ["Привет", "日本語", "Ωmega"]],
    ["digits and underscores are word characters", "v2 __init__ 42%", ["v2", "__init__", "42"]],
    ["every Unicode space splits", "a\u00a0b\u2003c\td\ne\u3000f", ["a", "b", "c", "d", "e", "f"]],
    ["pieces of punctuation alone vanish", "  -- ... ! ", []],
    ["an empty text has no words", "", []],
  ])("%s", (_case, text, words) => {
    expect(splitWords(text)).toEqual(words);
  });
});

describe("suggestDictionaryWords", () => {
  it.each([
    ["old words match whatever their case; stop words are skipped", "send it to jon", "Send it to Jon Smith.", ["Smith"]],
    ["a change of letter case alone offers nothing", "meet bob at acme", "Meet Bob at ACME", []],
    [
      "accented words stay whole and repeats count once",
      "we met at the cafe",
      "We met at the Café with Bob and bob",
      ["Café", "Bob"],
    ],
    ["the first form written is the one offered", "", "Zed zed ZED", ["Zed"]],
    ["single characters are skipped, a letter with its mark included", "", `x ${DECOMPOSED_E} 𝔸 ok`, ["ok"]],
    ["full Unicode lower-casing matches old words", "ÉCOLE STRASSE", "école strasse İstanbul", ["İstanbul"]],
    ["order follows the first appearance", "", "gamma alpha beta alpha", ["gamma", "alpha", "beta"]],
    ["nothing new, nothing offered", "same words here", "same words here", []],
  ])("%s", (_case, before, after, words) => {
    expect(suggestDictionaryWords(before, after)).toEqual(words);
  });
});
