import type { OcrProgress, RectPt } from "../types";
import { rectToDisplay, type PageGeometry } from "./geometry";

/** "n sec" below a minute, else whole minutes rounded up. */
export function durationLabel(seconds: number): string {
  const n = Number.isFinite(seconds) ? Math.max(1, Math.floor(seconds + 0.5)) : 1;
  return n < 60 ? `${n} sec` : `${Math.ceil(n / 60)} min`;
}

export function pageCountLabel(count: number): string {
  return count === 1 ? `${count} page` : `${count} pages`;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function buildStamp(version: string, buildUnixSeconds: number): string {
  const t = new Date(buildUnixSeconds * 1000);
  const date = `${t.getFullYear()}-${twoDigits(t.getMonth() + 1)}-${twoDigits(t.getDate())}`;
  return `v${version} · ${date} ${twoDigits(t.getHours())}:${twoDigits(t.getMinutes())}`;
}

/** The veil's line for a recognition run: the page count and, mid-run, the time estimate. */
export function ocrProgressLine(progress: OcrProgress): string {
  const { page, total, elapsed_ms } = progress;
  const line = `Page ${page} of ${total}`;
  if (page < 3 || page >= total) return line;
  const secondsLeft = ((elapsed_ms / page) * (total - page)) / 1000;
  return `${line}\u00a0(about ${durationLabel(secondsLeft)} left)`;
}

/** Estimated seconds per page when the cap is lifted. */
export const SECONDS_PER_REMAINING_PAGE = 0.5;

export function scanRemainingLabel(pages: number): string {
  const noun = pages === 1 ? "page" : "pages";
  return `Scan remaining ${pages} ${noun} (~${durationLabel(pages * SECONDS_PER_REMAINING_PAGE)})`;
}

/** The panel's line about the text pages the cross-check cap left. */
export function notCrossCheckedLine(pages: number): string {
  return pages === 1
    ? "1 page was not cross-checked against its image."
    : `${pages} pages were not cross-checked against their image.`;
}

/**
 * Where a finding's page-space box sits on the picture, in percent of the displayed page of
 * width by height points; the geometry turns and shifts it as the picture shows the page.
 */
export function overlayBox(
  rect: RectPt,
  width: number,
  height: number,
  geometry?: PageGeometry,
): { left: number; top: number; width: number; height: number } | null {
  if (!(width > 0) || !(height > 0)) return null;
  const r = geometry ? rectToDisplay(rect, geometry) : rect;
  return {
    left: (r.left / width) * 100,
    top: ((height - r.top) / height) * 100,
    width: ((r.right - r.left) / width) * 100,
    height: ((r.top - r.bottom) / height) * 100,
  };
}
