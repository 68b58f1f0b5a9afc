import { describe, expect, it } from "vitest";
import { overlayBox } from "../src/logic/format";
import { geometryOf } from "../src/logic/geometry";
import { fractionToPoint, marqueeRect, wordAtPoint } from "../src/logic/words";

// A 200 by 100 pt visible box that starts at 10,-50 (as a filled form's second page may), and a
// word near its lower-left corner: 10 pt in, 10 pt up, 40 pt wide, 10 pt tall.
const box = { left: 10, bottom: -50, right: 210, top: 50 };
const word = { left: 20, bottom: -40, right: 60, top: -30 };

// Turned clockwise, the lower-left corner goes to the top left, the top right, the bottom right.
describe.each([
  [0, 200, 100, { left: 5, top: 80, width: 20, height: 10 }],
  [90, 100, 200, { left: 10, top: 5, width: 10, height: 20 }],
  [180, 200, 100, { left: 75, top: 10, width: 20, height: 10 }],
  [270, 100, 200, { left: 80, top: 75, width: 10, height: 20 }],
])("a page turned by %i degrees", (rotation, width, height, shown) => {
  const geometry = geometryOf({ rotation, visible_box: box }, width, height);

  it("shows a page-space box where the picture shows its text", () => {
    const placed = overlayBox(word, width, height, geometry)!;
    for (const side of ["left", "top", "width", "height"] as const) expect(placed[side]).toBeCloseTo(shown[side], 9);
  });

  it("reads a pointer on the shown word as a point inside the word", () => {
    const at = { x: (shown.left + shown.width / 2) / 100, y: (shown.top + shown.height / 2) / 100 };
    const point = fractionToPoint(at, width, height, geometry)!;
    expect(point.x).toBeCloseTo(40, 9);
    expect(point.y).toBeCloseTo(-35, 9);
    expect(wordAtPoint({ joined: "x", char_bounds: [word] }, point)).toBe("x");
  });

  it("turns a marquee around the shown word into the word's own box", () => {
    const from = { x: shown.left / 100, y: shown.top / 100 };
    const to = { x: (shown.left + shown.width) / 100, y: (shown.top + shown.height) / 100 };
    const rect = marqueeRect(to, from, width, height, geometry);
    for (const side of ["left", "bottom", "right", "top"] as const) expect(rect[side]).toBeCloseTo(word[side], 9);
  });
});

describe("page geometry of a record", () => {
  it("without the fields is an unturned page from 0,0", () => {
    expect(geometryOf({}, 612, 792)).toEqual({ turns: 0, box: { left: 0, bottom: 0, right: 612, top: 792 } });
    expect(geometryOf({ rotation: 90 }, 792, 612)).toEqual({
      turns: 1,
      box: { left: 0, bottom: 0, right: 612, top: 792 },
    });
  });

  it("takes any whole turn, negative or past a full one", () => {
    expect(geometryOf({ rotation: -90, visible_box: box }, 100, 200).turns).toBe(3);
    expect(geometryOf({ rotation: 450, visible_box: box }, 100, 200).turns).toBe(1);
  });
});
