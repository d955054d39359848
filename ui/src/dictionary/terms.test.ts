import { describe, expect, it } from "vitest";
import { containsTermIgnoreCase, normalizeTerm } from "./terms";

describe("normalizeTerm", () => {
  it.each([
    ["  New   York  ", "New York"],
    ["\tAcme\nCorp\r\n", "Acme Corp"],
    ["\u00a0São\u2003Paulo\u3000", "São Paulo"],
    ["\ufeffBOM\ufeff", "BOM"],
    [" \t\n\u00a0 ", ""],
    ["", ""],
    ["Quillorbant", "Quillorbant"],
  ])("%j becomes %j", (draft, term) => {
    expect(normalizeTerm(draft)).toBe(term);
  });
});

describe("containsTermIgnoreCase", () => {
  it.each([
    [["Acme", "Bob"], "acme", true],
    [["ÉCOLE"], "école", true],
    [["Straße"], "STRASSE", false],
    [["Acme "], "Acme", false],
    [[], "Acme", false],
  ])("%j holds %j: %s", (terms, term, found) => {
    expect(containsTermIgnoreCase(terms, term)).toBe(found);
  });
});
