import { describe, expect, it } from "vitest";
import {
  buildStamp,
  durationLabel,
  ocrProgressLine,
  overlayBox,
  pageCountLabel,
  scanRemainingLabel,
} from "../src/logic/format";

describe("duration label", () => {
  it.each([
    [0, "1 sec"],
    [0.5, "1 sec"],
    [1.49, "1 sec"],
    [1.5, "2 sec"],
    [15, "15 sec"],
    [59.49, "59 sec"],
    [59.5, "1 min"],
    [60, "1 min"],
    [65, "2 min"],
    [120, "2 min"],
    [121, "3 min"],
    [Number.NaN, "1 sec"],
  ])("of %s seconds is %j", (seconds, label) => {
    expect(durationLabel(seconds)).toBe(label);
  });

  it.each([
    [1, "Scan remaining 1 page (~1 sec)"],
    [30, "Scan remaining 30 pages (~15 sec)"],
    [130, "Scan remaining 130 pages (~2 min)"],
  ])("for %i remaining pages the button reads %j", (pages, label) => {
    expect(scanRemainingLabel(pages)).toBe(label);
  });
});

describe("OCR progress line", () => {
  it.each([
    [{ page: 1, total: 50, elapsed_ms: 900 }, "Page 1 of 50"],
    [{ page: 2, total: 50, elapsed_ms: 2000 }, "Page 2 of 50"],
    [{ page: 3, total: 50, elapsed_ms: 3000 }, "Page 3 of 50\u00a0(about 47 sec left)"],
    [{ page: 10, total: 50, elapsed_ms: 20000 }, "Page 10 of 50\u00a0(about 2 min left)"],
    [{ page: 49, total: 50, elapsed_ms: 49 }, "Page 49 of 50\u00a0(about 1 sec left)"],
    [{ page: 50, total: 50, elapsed_ms: 50000 }, "Page 50 of 50"],
  ])("for %o is %j", (progress, line) => {
    expect(ocrProgressLine(progress)).toBe(line);
  });
});

describe("labels", () => {
  it("writes the page count in the singular only for one page", () => {
    expect([0, 1, 2].map(pageCountLabel)).toEqual(["0 pages", "1 page", "2 pages"]);
  });

  it("stamps the build with the local date and time, zero-padded", () => {
    const seconds = new Date(2026, 0, 5, 7, 3, 59).getTime() / 1000;
    expect(buildStamp("0.1.6", seconds)).toBe("v0.1.6 · 2026-01-05 07:03");
  });
});

describe("overlay box", () => {
  it("places a rectangle in percent of the page from the top left", () => {
    expect(overlayBox({ left: 100, bottom: 600, right: 300, top: 700 }, 400, 800)).toEqual({
      left: 25,
      top: 12.5,
      width: 50,
      height: 12.5,
    });
    expect(overlayBox({ left: 1, bottom: 1, right: 2, top: 2 }, 0, 800)).toBeNull();
  });
});
