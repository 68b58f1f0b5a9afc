import { OCR_CANCELLED, failureText } from "../bridge";
import {
  findingsOutOfDate,
  gatherOcrRecall,
  identityKey,
  keptFindings,
  markAll,
  overridePages,
  pagesLeftByTheCaps,
  parseSwitches,
  serializeSwitches,
  type CategorySwitches,
  type Marks,
  type ScanInputs,
} from "../logic/findings";
import { addKeyword, keywordLines, keywordPresent, removeKeyword } from "../logic/keywords";
import { CATEGORIES_KEY, readPreference, writePreference } from "../logic/storage";
import { TIMING } from "../state";
import { keptFileTexts, markAllFileTexts } from "../logic/fileTexts";
import type { AutoKind, DetectResult, Detection, FileTextFinding, OcrProgress } from "../types";
import { Flow, type Publish, type Shell } from "./flow";
import { workingPath, type OpenFlow } from "./open";

/** A detection run: what to look for, what it found and which findings are marked, and its OCR. */
export interface ScanState {
  switches: CategorySwitches;
  keywordText: string;
  detections: Detection[];
  /** What the file's own texts outside its pages hold; marked under their own keys in `marks`. */
  fileTexts: FileTextFinding[];
  marks: Marks;
  /**
   * Every mark the user set on a finding of this document, by identity key: a rescan that finds
   * the same finding again gives it back its mark instead of ticking it afresh.
   */
  userMarks: Marks;
  /** What the run that gave the findings looked for; null before a run of this document. */
  scannedWith: ScanInputs | null;
  detectionError: string | null;
  detectionRunning: boolean;
  hoveredKey: string | null;
  flashKey: string | null;

  ocrProgress: OcrProgress | null;
  ocrRecall: Record<number, number>;
  ocrPages: number[];
  remainingPages: number[];
  blindPages: number[];
  /** Text pages the last run did not cross-check (`crosscheck_pages_remaining`). */
  crosscheckRemaining: number[];
  /** The user lifted the caps for this document: every later run of it keeps them lifted. */
  capLifted: boolean;
}

/** The pages the "Scan remaining" button offers: what either cap left in the last run. */
export function pagesToScan(s: Pick<ScanState, "remainingPages" | "crosscheckRemaining">): number[] {
  return pagesLeftByTheCaps(s.remainingPages, s.crosscheckRemaining);
}

/** What the scan flow sets off in the others. */
export interface ScanLinks {
  /** A run started: any saved result belongs to the findings it replaces. */
  runStarted(): void;
}

/** The marks of `remembered` under `keys`. */
function pick(remembered: Marks, keys: string[]): Marks {
  const out: Marks = {};
  for (const key of keys) {
    if (Object.prototype.hasOwnProperty.call(remembered, key)) out[key] = remembered[key];
  }
  return out;
}

/** The findings on screen were found with other keywords or switches than the sidebar shows. */
export function scanOutOfDate(s: Pick<ScanState, "scannedWith" | "keywordText" | "switches">): boolean {
  return findingsOutOfDate(s.scannedWith, { keywords: keywordLines(s.keywordText), switches: s.switches });
}

function initialScanState(): ScanState {
  return {
    switches: parseSwitches(null),
    keywordText: "",
    detections: [],
    fileTexts: [],
    marks: {},
    userMarks: {},
    scannedWith: null,
    detectionError: null,
    detectionRunning: false,
    hoveredKey: null,
    flashKey: null,
    ocrProgress: null,
    ocrRecall: {},
    ocrPages: [],
    remainingPages: [],
    blindPages: [],
    crosscheckRemaining: [],
    capLifted: false,
  };
}

export class ScanFlow extends Flow<ScanState> {
  /** Bumped by every detection run, so only the latest run's reply fills the list. */
  private run = 0;

  constructor(
    publish: Publish<ScanState>,
    shell: Shell,
    private readonly open: OpenFlow,
    private readonly links: ScanLinks,
  ) {
    super(initialScanState(), publish, shell);
  }

  loadPreferences(): void {
    this.set({ switches: parseSwitches(readPreference(CATEGORIES_KEY)) });
  }

  setSwitch = (kind: AutoKind, on: boolean): void => {
    const switches = { ...this.cur.switches, [kind]: on };
    this.set({ switches });
    writePreference(CATEGORIES_KEY, serializeSwitches(switches));
  };

  /** Forgets what was found and asked for in the previous document; the switches stay. */
  clearFindings(): void {
    this.set({
      keywordText: "",
      detections: [],
      fileTexts: [],
      marks: {},
      userMarks: {},
      scannedWith: null,
      detectionError: null,
      hoveredKey: null,
      flashKey: null,
      ocrRecall: {},
      ocrPages: [],
      remainingPages: [],
      blindPages: [],
      crosscheckRemaining: [],
      capLifted: false,
    });
  }

  showError(text: string): void {
    this.set({ detectionError: text });
  }

  showProgress(progress: OcrProgress): void {
    this.set({ ocrProgress: progress });
  }

  setKeywordText = (text: string): void => this.set({ keywordText: text });

  /** A clicked word: added to the keywords, or removed when already there; then a run. */
  async toggleKeyword(word: string): Promise<void> {
    const current = this.cur.keywordText;
    this.set({
      keywordText: keywordPresent(current, word) ? removeKeyword(current, word) : addKeyword(current, word).text,
    });
    await this.runDetection(false);
  }

  /** Dragged-over words: the new ones are added, none removed; a run only when one was added. */
  async addKeywords(words: string[]): Promise<void> {
    let keywordText = this.cur.keywordText;
    let added = 0;
    for (const word of words) {
      const result = addKeyword(keywordText, word);
      keywordText = result.text;
      if (result.added) added++;
    }
    if (added === 0) return;
    this.set({ keywordText });
    await this.runDetection(false);
  }

  runDetection = async (overrideCap: boolean): Promise<void> => {
    const o = this.open.cur;
    const c = this.cur;
    if (!o.chosenPath) return;
    const generation = this.open.generation;
    const run = ++this.run;
    const lifted = overrideCap || c.capLifted;
    const previous = { detections: c.detections, fileTexts: c.fileTexts, marks: c.marks, scannedWith: c.scannedWith };
    const inputs: ScanInputs = { keywords: keywordLines(c.keywordText), switches: c.switches };
    this.set({
      detectionRunning: true,
      detectionError: null,
      detections: [],
      fileTexts: [],
      marks: {},
      scannedWith: null,
      hoveredKey: null,
      flashKey: null,
      ocrProgress: null,
    });
    this.links.runStarted();
    const current = () => generation === this.open.generation && run === this.run;
    try {
      const result = await this.bridge.invoke<DetectResult>("detect_pii", {
        path: workingPath(o),
        keywords: inputs.keywords,
        caseInsensitive: true,
        ocrPagesPending: lifted ? overridePages(c.ocrPages, c.remainingPages) : (o.doc?.ocr_pages_pending ?? []),
        overrideCap: lifted,
      });
      if (!current()) return;
      const gathered = gatherOcrRecall(this.cur.ocrRecall, this.cur.ocrPages, result.ocr_recall_per_page ?? []);
      // A switch changed while the run was going takes effect at the next run.
      const detections = keptFindings(result.detections ?? [], c.switches);
      const fileTexts = keptFileTexts(result.file_texts ?? [], c.switches);
      const newMarks = { ...markAll(detections, true), ...markAllFileTexts(fileTexts, true) };
      this.open.forgetPageTexts(result.pdfium_blind_pages ?? []);
      this.set({
        ocrRecall: gathered.recall,
        ocrPages: gathered.pages,
        remainingPages: result.ocr_pages_remaining ?? [],
        blindPages: result.pdfium_blind_pages ?? [],
        crosscheckRemaining: result.crosscheck_pages_remaining ?? [],
        capLifted: lifted,
        detections,
        fileTexts,
        marks: { ...newMarks, ...pick(this.cur.userMarks, Object.keys(newMarks)) },
        scannedWith: inputs,
      });
    } catch (e) {
      if (!current()) return;
      const text = failureText(e);
      if (text === OCR_CANCELLED) this.set(previous);
      else this.set({ detectionError: text });
    } finally {
      // A run that a newer one replaced leaves the newer one's running mark and progress alone.
      if (run === this.run) this.set({ detectionRunning: false, ocrProgress: null });
    }
  };

  cancelOcr = (): void => {
    this.bridge.invoke("ocr_cancel").catch((e) => console.error("ocr_cancel failed:", e));
  };

  setMark = (key: string, on: boolean): void =>
    this.set({ marks: { ...this.cur.marks, [key]: on }, userMarks: { ...this.cur.userMarks, [key]: on } });

  setMarks = (findings: Detection[], on: boolean): void => {
    const marks = markAll(findings, on);
    this.set({ marks: { ...this.cur.marks, ...marks }, userMarks: { ...this.cur.userMarks, ...marks } });
  };

  setFileTextMarks = (findings: FileTextFinding[], on: boolean): void => {
    const marks = markAllFileTexts(findings, on);
    this.set({ marks: { ...this.cur.marks, ...marks }, userMarks: { ...this.cur.userMarks, ...marks } });
  };

  hoverFinding = (finding: Detection): void => {
    this.set({ hoveredKey: identityKey(finding) });
    if (finding.page_index !== this.open.cur.currentPage) void this.open.goToPage(finding.page_index);
  };

  /** A click on a finding's row: its page is shown; its mark stays as it is. */
  showFinding = (finding: Detection): void => {
    if (finding.page_index !== this.open.cur.currentPage) void this.open.goToPage(finding.page_index);
  };

  leaveFinding = (finding: Detection): void => {
    if (this.cur.hoveredKey === identityKey(finding)) this.set({ hoveredKey: null });
  };

  /** Hovers the finding and flashes it for a moment, to point the user at it. */
  flash(finding: Detection): void {
    const key = identityKey(finding);
    this.set({ hoveredKey: key, flashKey: key });
    setTimeout(() => {
      if (this.cur.flashKey === key) this.set({ flashKey: null });
    }, TIMING.flashMs);
  }

  stopFlash(): void {
    this.set({ flashKey: null });
  }
}
