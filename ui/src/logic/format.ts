import type { OcrProgress } from "../types";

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

/** Where a finding's box sits, in percent of a page of width by height points. */
export function overlayBox(
  rect: { left: number; bottom: number; right: number; top: number },
  width: number,
  height: number,
): { left: number; top: number; width: number; height: number } | null {
  if (!(width > 0) || !(height > 0)) return null;
  return {
    left: (rect.left / width) * 100,
    top: ((height - rect.top) / height) * 100,
    width: ((rect.right - rect.left) / width) * 100,
    height: ((rect.top - rect.bottom) / height) * 100,
  };
}
