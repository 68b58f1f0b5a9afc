import type { CategorySwitches, Marks } from "./logic/findings";
import type {
  Detection,
  Fraction,
  LeakSummary,
  OcrProgress,
  OpenedPdf,
  PageTextWire,
  RenderedPageWire,
  VerifyReport,
} from "./types";

export interface SaveResult {
  verify: VerifyReport;
  outputPath: string;
  leakSummary: LeakSummary | null;
  autoRetrySucceeded: boolean;
  /** The user kept the file with the leaks of `leakSummary` ("Save anyway"). */
  keptWithLeaks: boolean;
}

export type FormDialog = "flatten" | "signed" | null;

/** Everything the root component keeps; lost when the window closes. */
export interface AppState {
  doc: OpenedPdf | null;
  chosenPath: string | null;
  currentPage: number;
  renderedPage: RenderedPageWire | null;
  pageRendering: boolean;

  openError: string | null;
  openingCount: number;
  opening: boolean;
  openingMessage: number;
  dragHover: boolean;
  formDialog: FormDialog;
  pendingFormPath: string | null;
  rememberChoice: boolean;
  signaturePhrase: string;

  autoFlatten: boolean;
  sidebarOpen: boolean;
  switches: CategorySwitches;

  keywordText: string;
  detections: Detection[];
  marks: Marks;
  detectionError: string | null;
  detectionRunning: boolean;
  hoveredKey: string | null;
  flashKey: string | null;

  pageTexts: Record<number, PageTextWire>;
  pageTextLoading: boolean;
  pressStart: Fraction | null;
  pressEnd: Fraction | null;
  dragging: boolean;

  ocrProgress: OcrProgress | null;
  ocrRecall: Record<number, number>;
  ocrPages: number[];
  remainingPages: number[];
  blindPages: number[];

  saveResult: SaveResult | null;
  saveError: string | null;
  typedConfirmation: string;
  notice: string | null;
  detailsShown: boolean;
  saving: boolean;
  acting: boolean;

  busyText: string | null;
  buildStamp: string | null;
}

/** The working path: the flattened copy when there is one, else the file the user chose. */
export function workingPath(s: Pick<AppState, "doc" | "chosenPath">): string | null {
  return s.doc?.flattened_path ?? s.chosenPath;
}

/** Page size in points and pixels of the page on screen. */
export function pageGeometry(s: Pick<AppState, "doc" | "renderedPage">) {
  const r = s.renderedPage;
  if (r) return { ptWidth: r.pt_width, ptHeight: r.pt_height, pxWidth: r.px_width, pxHeight: r.px_height };
  const d = s.doc;
  return d
    ? { ptWidth: d.width_pt, ptHeight: d.height_pt, pxWidth: d.px_width, pxHeight: d.px_height }
    : { ptWidth: 0, ptHeight: 0, pxWidth: 0, pxHeight: 0 };
}

export function busyTextFor(s: Pick<AppState, "detectionRunning" | "saving">): string | null {
  if (s.detectionRunning) return "Looking through your document…";
  if (s.saving) return "Saving your redacted file…";
  return null;
}

export const OPENING_MESSAGES = ["Opening your PDF", "Reading the text", "Looking for sensitive content"];

export const TIMING = {
  openingMessageMs: 2200,
  busyDelayMs: 250,
  flashMs: 1500,
  flattenOpenDelayMs: 50,
} as const;
