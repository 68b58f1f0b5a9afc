import { describe, expect, it } from "vitest";
import { addKeyword, keywordLines, keywordPresent, removeKeyword } from "../src/logic/keywords";

describe("keyword lines", () => {
  it("splits at LF and CRLF, trims, drops empty lines, keeps order and repeats", () => {
    expect(keywordLines(" Apple \r\n\npear\n  \nApple\n")).toEqual(["Apple", "pear", "Apple"]);
    expect(keywordLines("")).toEqual([]);
  });
});

describe("keyword present", () => {
  it.each([
    ["Apple\npear", "apple", true],
    ["Apple\npear", "  PEAR ", true],
    ["Apple\npear", "pea", false],
    ["Apple\n\n", "", false],
    ["", "   ", false],
  ])("in %j, %j is %s", (text, word, present) => {
    expect(keywordPresent(text, word)).toBe(present);
  });
});

describe("add keyword", () => {
  it.each([
    ["", "Acme", "Acme", true],
    ["Apple", " Acme ", "Apple\nAcme", true],
    ["Apple\n", "Acme", "Apple\nAcme", true],
    ["Apple", "apple", "Apple", false],
    ["Apple", "  ", "Apple", false],
  ])("to %j adding %j gives %j", (text, word, result, added) => {
    expect(addKeyword(text, word)).toEqual({ text: result, added });
  });
});

describe("remove keyword", () => {
  it.each([
    ["Apple\npear", "apple", "pear"],
    ["pear\nApple", "APPLE", "pear"],
    ["a\n Apple \nb\napple", "apple", "a\nb"],
    ["a\r\nApple\r\nb", "apple", "a\nb"],
    ["a\nApple\n\n  \n", "apple", "a"],
    ["Apple", "apple", ""],
  ])("from %j removing %j gives %j", (text, word, result) => {
    expect(removeKeyword(text, word)).toBe(result);
  });

  it("leaves the text untouched when no line matches", () => {
    expect(removeKeyword("a\r\nb\n\n", "c")).toBe("a\r\nb\n\n");
  });

  it("round-trips a click: remove then add back", () => {
    const removed = removeKeyword("Apple\npear", "apple");
    expect(addKeyword(removed, "Apple").text).toBe("pear\nApple");
  });
});
