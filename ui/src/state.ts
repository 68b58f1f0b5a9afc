import type { OpenState } from "./flows/open";
import type { SaveState } from "./flows/save";
import type { ScanState } from "./flows/scan";

/** Everything the root component renders, one slice per flow; lost when the window closes. */
export interface AppState {
  open: OpenState;
  scan: ScanState;
  save: SaveState;
  sidebarOpen: boolean;
  busyText: string | null;
  buildStamp: string | null;
}

export function busyTextFor(scan: Pick<ScanState, "detectionRunning">, save: Pick<SaveState, "saving">): string | null {
  if (scan.detectionRunning) return "Looking through your document…";
  if (save.saving) return "Saving your redacted file…";
  return null;
}

export const TIMING = {
  openingMessageMs: 2200,
  busyDelayMs: 250,
  flashMs: 1500,
  flattenOpenDelayMs: 50,
} as const;
