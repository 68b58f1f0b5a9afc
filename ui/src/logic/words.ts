import type { CharRectWire, Fraction, PageTextWire } from "../types";
import { displayToPage, rectToPage, type PageGeometry } from "./geometry";

// ASCII punctuation that ends a word; the apostrophe, hyphen and underscore stay inside words.
const WORD_BREAKING_PUNCTUATION = new Set<number>();
for (const [from, to] of [
  [33, 38],
  [40, 44],
  [46, 47],
  [58, 64],
  [91, 94],
  [96, 96],
  [123, 126],
]) {
  for (let code = from; code <= to; code++) WORD_BREAKING_PUNCTUATION.add(code);
}

export function isWordChar(ch: string): boolean {
  const code = ch.codePointAt(0);
  if (code === undefined || code <= 32) return false;
  return !WORD_BREAKING_PUNCTUATION.has(code);
}

/** The characters of a page text, one per entry of its `char_bounds`. */
export function pageChars(text: PageTextWire): string[] {
  return Array.from(text.joined);
}

// Where the back end reads two parts as one word (a letter-spaced word, a
// hyphenated line break) the page text holds a soft hyphen, which joins the
// word but is no part of it.
const SOFT_HYPHEN = "\u00AD";

/** The longest run of word characters that contains character i, soft hyphens left out, or null. */
export function wordAround(chars: string[], i: number): string | null {
  if (!Number.isInteger(i) || i < 0 || i >= chars.length || !isWordChar(chars[i])) return null;
  let start = i;
  while (start > 0 && isWordChar(chars[start - 1])) start--;
  let end = i + 1;
  while (end < chars.length && isWordChar(chars[end])) end++;
  return chars
    .slice(start, end)
    .filter((ch) => ch !== SOFT_HYPHEN)
    .join("");
}

export interface PagePoint {
  x: number;
  y: number;
}

/**
 * A page-box fraction in PDF points (origin lower left) for a displayed page of width by height
 * points; with a geometry, in the page's own space, where its character boxes are.
 */
export function fractionToPoint(f: Fraction, width: number, height: number, geometry?: PageGeometry): PagePoint | null {
  if (!(width > 0) || !(height > 0)) return null;
  const x = f.x * width;
  const y = (1 - f.y) * height;
  if (!geometry) return { x, y };
  const [px, py] = displayToPage(x, y, geometry);
  return { x: px, y: py };
}

/** The trimmed word under a point, or null when no word character is there. */
export function wordAtPoint(text: PageTextWire, point: PagePoint): string | null {
  const index = text.char_bounds.findIndex(
    (b) => b !== null && b.left <= point.x && point.x <= b.right && b.bottom <= point.y && point.y <= b.top,
  );
  if (index < 0) return null;
  const word = wordAround(pageChars(text), index)?.trim() ?? "";
  return word === "" ? null : word;
}

/** The rectangle between two page-box fractions, in page space when a geometry is given. */
export function marqueeRect(
  start: Fraction,
  end: Fraction,
  width: number,
  height: number,
  geometry?: PageGeometry,
): CharRectWire {
  const shown = {
    left: Math.min(start.x, end.x) * width,
    right: Math.max(start.x, end.x) * width,
    bottom: (1 - Math.max(start.y, end.y)) * height,
    top: (1 - Math.min(start.y, end.y)) * height,
  };
  return geometry ? rectToPage(shown, geometry) : shown;
}

function meets(box: CharRectWire, rect: CharRectWire): boolean {
  return !(box.right < rect.left || box.left > rect.right || box.top < rect.bottom || box.bottom > rect.top);
}

/** Distinct words (first letter case met wins) of every character whose box meets the rectangle. */
export function wordsInRect(text: PageTextWire, rect: CharRectWire): string[] {
  const chars = pageChars(text);
  const words: string[] = [];
  const seen = new Set<string>();
  text.char_bounds.forEach((box, i) => {
    if (box === null || !meets(box, rect)) return;
    const word = wordAround(chars, i)?.trim() ?? "";
    if (word === "" || seen.has(word.toLowerCase())) return;
    seen.add(word.toLowerCase());
    words.push(word);
  });
  return words;
}

/** Pixels a press must travel before it counts as a drag. */
export const DRAG_THRESHOLD_PX = 4;

export function isDrag(start: Fraction, end: Fraction, boxWidth: number, boxHeight: number): boolean {
  return Math.hypot((end.x - start.x) * boxWidth, (end.y - start.y) * boxHeight) > DRAG_THRESHOLD_PX;
}

/** Where a pointer lies on an element's on-screen rectangle, or null for a rectangle without area. */
export function fractionIn(rect: { left: number; top: number; width: number; height: number }, clientX: number, clientY: number): Fraction | null {
  if (!(rect.width > 0) || !(rect.height > 0)) return null;
  return { x: (clientX - rect.left) / rect.width, y: (clientY - rect.top) / rect.height };
}
