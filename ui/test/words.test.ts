import { describe, expect, it } from "vitest";
import {
  fractionIn,
  fractionToPoint,
  isDrag,
  isWordChar,
  marqueeRect,
  wordAround,
  wordAtPoint,
  wordsInRect,
} from "../src/logic/words";
import type { CharRectWire, PageTextWire } from "../src/types";

/** A one-line page text: every character 10 points wide from x = 0, between y = 100 and 110. */
function lineText(joined: string, noBox: number[] = []): PageTextWire {
  return {
    joined,
    char_bounds: Array.from(joined).map((_, i): CharRectWire | null =>
      noBox.includes(i) ? null : { left: i * 10, bottom: 100, right: i * 10 + 10, top: 110 },
    ),
  };
}

describe("word characters", () => {
  const breaking = "!\"#$%&()*+,./:;<=>?@[\\]^`{|}~";

  it("stops words at control characters, space and ASCII punctuation except ' - _", () => {
    for (let code = 0; code <= 32; code++) expect(isWordChar(String.fromCharCode(code)), `code ${code}`).toBe(false);
    for (let code = 33; code <= 126; code++) {
      const ch = String.fromCharCode(code);
      expect(isWordChar(ch), JSON.stringify(ch)).toBe(!breaking.includes(ch));
    }
  });

  it.each(["a", "Z", "7", "'", "-", "_", "é", "–", "\u00a0", "€", "漢", "😀"])("keeps %j inside words", (ch) => {
    expect(isWordChar(ch)).toBe(true);
  });
});

describe("word around a character", () => {
  const chars = (s: string) => Array.from(s);

  it.each([
    ["don't stop", 2, "don't"],
    ["a well-known fact", 5, "well-known"],
    ["snake_case,", 0, "snake_case"],
    ["end.", 2, "end"],
    ["x\u00a0y", 0, "x\u00a0y"],
    ["😀ab cd", 1, "😀ab"],
    // Soft hyphens join what the back end reads as one word and are left out of it.
    ["Zuz\u00adana De\u00adl\u00ada", 5, "Zuzana"],
    ["Wil\u00ad\u00ad\u00adhelmina Vaillancourt", 8, "Wilhelmina"],
    ["Delacroix-\u00ad\u00adWebb", 13, "Delacroix-Webb"],
  ])("in %j at %i is %j", (text, index, word) => {
    expect(wordAround(chars(text), index)).toBe(word);
  });

  it.each([
    ["a, b", 1],
    ["a b", 1],
    ["abc", -1],
    ["abc", 3],
    ["abc", 1.5],
  ])("in %j at %s is nothing", (text, index) => {
    expect(wordAround(chars(text), index)).toBeNull();
  });
});

describe("click pick", () => {
  const text = lineText("Hi, Bob's car-park");

  it("picks the whole word under the point, inner apostrophe and hyphen included", () => {
    expect(wordAtPoint(text, { x: 45, y: 105 })).toBe("Bob's");
    expect(wordAtPoint(text, { x: 155, y: 105 })).toBe("car-park");
  });

  it("picks nothing on a comma, a space, outside every box or on a character without a box", () => {
    expect(wordAtPoint(text, { x: 25, y: 105 })).toBeNull();
    expect(wordAtPoint(text, { x: 35, y: 105 })).toBeNull();
    expect(wordAtPoint(text, { x: 45, y: 120 })).toBeNull();
    expect(wordAtPoint(lineText("ab", [0, 1]), { x: 5, y: 105 })).toBeNull();
  });

  it("counts the box edges as inside and takes the first box in text order", () => {
    expect(wordAtPoint(text, { x: 90, y: 110 })).toBe("Bob's");
    // x = 40 is the shared edge of the space (first in text order) and "B": the space wins, no word.
    expect(wordAtPoint(text, { x: 40, y: 105 })).toBeNull();
    const stacked: PageTextWire = {
      joined: "a b",
      char_bounds: [
        { left: 0, bottom: 0, right: 20, top: 20 },
        null,
        { left: 0, bottom: 0, right: 20, top: 20 },
      ],
    };
    expect(wordAtPoint(stacked, { x: 10, y: 10 })).toBe("a");
  });

  it("picks a word on its own line, and the whole of a word hyphenated across lines", () => {
    // "Dashiell" and "Castellanos" on two lines, then "Wil-" / "helmina" with the line break joined.
    const wrapped: PageTextWire = {
      joined: "Dashiell\r\nCastellanos Wil\u00ad\u00ad\u00adhelmina",
      char_bounds: Array.from("Dashiell\r\nCastellanos Wil\u00ad\u00ad\u00adhelmina").map((ch, i) =>
        ch === "\r" || ch === "\n" || ch === "\u00ad" ? null : { left: i * 10, bottom: 100, right: i * 10 + 10, top: 110 },
      ),
    };
    expect(wordAtPoint(wrapped, { x: 105, y: 105 })).toBe("Castellanos");
    expect(wordAtPoint(wrapped, { x: 295, y: 105 })).toBe("Wilhelmina");
  });

  it("converts page-box fractions to points from the lower left", () => {
    expect(fractionToPoint({ x: 0.25, y: 0.25 }, 600, 800)).toEqual({ x: 150, y: 600 });
    expect(fractionToPoint({ x: 0.5, y: 0.5 }, 0, 800)).toBeNull();
    expect(fractionToPoint({ x: 0.5, y: 0.5 }, 600, -1)).toBeNull();
  });
});

describe("marquee pick", () => {
  it("takes every word a character box meets, touching edges included", () => {
    // "one two three": one = 0..30, two = 40..70, three = 80..130.
    const text = lineText("one two three");
    expect(wordsInRect(text, { left: 30, right: 40, bottom: 100, top: 110 })).toEqual(["one", "two"]);
    expect(wordsInRect(text, { left: 31, right: 39, bottom: 100, top: 110 })).toEqual([]);
    expect(wordsInRect(text, { left: 0, right: 200, bottom: 110, top: 120 })).toEqual(["one", "two", "three"]);
    expect(wordsInRect(text, { left: 0, right: 200, bottom: 110.5, top: 120 })).toEqual([]);
  });

  it("keeps the first letter case met and skips repeats", () => {
    expect(wordsInRect(lineText("Acme acme ACME x"), { left: 0, right: 200, bottom: 0, top: 200 })).toEqual([
      "Acme",
      "x",
    ]);
  });

  it("builds the point rectangle from any two corners", () => {
    const expected = { left: 150, right: 450, bottom: 200, top: 600 };
    expect(marqueeRect({ x: 0.25, y: 0.25 }, { x: 0.75, y: 0.75 }, 600, 800)).toEqual(expected);
    expect(marqueeRect({ x: 0.75, y: 0.75 }, { x: 0.25, y: 0.25 }, 600, 800)).toEqual(expected);
  });
});

describe("press gestures", () => {
  it("is a drag only beyond 4 screen pixels", () => {
    // 1/32 of a 128-pixel box is exactly 4 pixels.
    expect(isDrag({ x: 0.5, y: 0.5 }, { x: 0.53125, y: 0.5 }, 128, 64)).toBe(false);
    expect(isDrag({ x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5625 }, 128, 64)).toBe(false);
    expect(isDrag({ x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5625 }, 128, 65)).toBe(true);
    expect(isDrag({ x: 0.5, y: 0.5 }, { x: 0.53125, y: 0.53125 }, 128, 128)).toBe(true);
  });

  it("measures positions on the element's rectangle and gives none without area", () => {
    expect(fractionIn({ left: 10, top: 20, width: 200, height: 100 }, 60, 45)).toEqual({ x: 0.25, y: 0.25 });
    expect(fractionIn({ left: 10, top: 20, width: 0, height: 100 }, 60, 45)).toBeNull();
  });
});
