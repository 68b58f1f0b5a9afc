import { failureText } from "../bridge";
import { markedFileTexts } from "../logic/fileTexts";
import { markedFindings, unmarkedFindings } from "../logic/findings";
import { defaultSavePath, findingForNeedle, lastPathComponent } from "../logic/result";
import type { Detection, FilePlace, LeakSummary, PicturedPage, RedactionReport, VerifyReport } from "../types";
import { Flow, PDF_FILTER, type Publish, type Shell } from "./flow";
import { workingPath, type OpenFlow } from "./open";
import { scanOutOfDate, type ScanFlow } from "./scan";

export interface SaveResult {
  verify: VerifyReport;
  outputPath: string;
  leakSummary: LeakSummary | null;
  autoRetrySucceeded: boolean;
  /** The pages the saved file holds as pictures, and why. */
  picturedPages: PicturedPage[];
  /** The user kept the file with the leaks of `leakSummary` ("Save anyway"). */
  keptWithLeaks: boolean;
  /** The findings the user left unticked, which the save kept where they are. */
  keptFindings: Detection[];
  /** Per place of the file's own texts, how many of its findings went. */
  fileTextsRemoved: { place: FilePlace; removed: number }[];
}

/** The redacted file: where it went, what the check of it found, and keeping or discarding it. */
export interface SaveState {
  saveResult: SaveResult | null;
  saveError: string | null;
  typedConfirmation: string;
  notice: string | null;
  detailsShown: boolean;
  saving: boolean;
  acting: boolean;
  /** A saved file with a leak whose panel was closed without keeping or discarding the file. */
  leftoverPath: string | null;
}

/** A leak panel waits for the user's answer: keep the file, discard it, or set it aside. */
export function leakUnanswered(s: Pick<SaveState, "saveResult">): boolean {
  return s.saveResult?.leakSummary != null && !s.saveResult.keptWithLeaks;
}

/** A save is under way or its outcome is on screen. */
export function savePending(s: SaveState): boolean {
  return s.saving || s.saveResult !== null || s.notice !== null || s.saveError !== null || s.leftoverPath !== null;
}

/** Another document may not replace the one being saved, nor one whose leak awaits an answer. */
export function openAllowed(s: SaveState): boolean {
  return !s.saving && !leakUnanswered(s);
}

export const CONFIRMATION_PHRASE = "save anyway";

/** Whether the text typed to keep a leaking file is the confirmation phrase. */
export function confirmationTyped(text: string): boolean {
  return text.trim().toLowerCase() === CONFIRMATION_PHRASE;
}

function initialSaveState(): SaveState {
  return {
    saveResult: null,
    saveError: null,
    typedConfirmation: "",
    notice: null,
    detailsShown: false,
    saving: false,
    acting: false,
    leftoverPath: null,
  };
}

export class SaveFlow extends Flow<SaveState> {
  constructor(
    publish: Publish<SaveState>,
    shell: Shell,
    private readonly open: OpenFlow,
    private readonly scan: ScanFlow,
  ) {
    super(initialSaveState(), publish, shell);
  }

  /**
   * Closes the result and its messages; a save or an action under way keeps its mark. A leaking
   * file nobody answered for stays named, so it is never left on disk unmentioned.
   */
  clear(): void {
    this.set({
      ...this.setAside(),
      saveResult: null,
      saveError: null,
      typedConfirmation: "",
      notice: null,
      detailsShown: false,
    });
  }

  private setAside(): Partial<SaveState> {
    const result = this.cur.saveResult;
    return result && leakUnanswered(this.cur) ? { leftoverPath: result.outputPath } : {};
  }

  save = async (): Promise<void> => {
    const o = this.open.cur;
    const s = this.scan.cur;
    const marked = markedFindings(s.detections, s.marks);
    const kept = unmarkedFindings(s.detections, s.marks);
    const fileTexts = markedFileTexts(s.fileTexts ?? [], s.marks);
    // Findings of other keywords or switches would remove what the user no longer asks for.
    if (!o.chosenPath || marked.length + fileTexts.length === 0 || scanOutOfDate(s)) return;
    this.clear();
    this.scan.stopFlash();
    let outputPath: string | null;
    try {
      outputPath = await this.bridge.saveDialog({ defaultPath: defaultSavePath(o.chosenPath), filters: PDF_FILTER });
    } catch (e) {
      this.set({ saveError: failureText(e) });
      return;
    }
    if (!outputPath) return;
    this.set({ saving: true });
    try {
      const report = await this.bridge.invoke<RedactionReport>("apply_redactions", {
        inputPath: workingPath(o),
        outputPath,
        detections: marked,
        ocrPagesPending: o.doc?.ocr_pages_pending ?? [],
        pdfiumBlindPages: s.blindPages,
        keptFindings: kept,
        // Only when there are any, so a save of page findings alone asks as it always has.
        ...(fileTexts.length > 0 ? { fileTexts } : {}),
      });
      this.set({
        saveResult: {
          verify: report.verify,
          outputPath: report.output_path,
          leakSummary: report.leak_summary ?? null,
          autoRetrySucceeded: report.auto_retry_succeeded === true,
          picturedPages: report.pictured_pages ?? [],
          keptWithLeaks: false,
          keptFindings: kept,
          fileTextsRemoved: report.file_texts_removed ?? [],
        },
        // A file set aside at this very name has just been replaced.
        leftoverPath: this.cur.leftoverPath === report.output_path ? null : this.cur.leftoverPath,
      });
    } catch (e) {
      this.set({ saveError: failureText(e) });
    } finally {
      this.set({ saving: false });
    }
  };

  setTypedConfirmation = (text: string): void => this.set({ typedConfirmation: text });
  toggleDetails = (): void => this.set({ detailsShown: !this.cur.detailsShown });

  adjustAndResave = async (): Promise<void> => {
    const summary = this.cur.saveResult?.leakSummary;
    if (!summary || this.cur.saveResult?.keptWithLeaks) return;
    const finding = findingForNeedle(this.scan.cur.detections, summary.primary.needle);
    if (finding) {
      if (finding.page_index !== this.open.cur.currentPage) await this.open.goToPage(finding.page_index);
      this.scan.flash(finding);
    }
    this.set({ ...this.setAside(), saveResult: null, typedConfirmation: "", notice: null, detailsShown: false });
  };

  discard = async (): Promise<void> => {
    const result = this.cur.saveResult;
    if (!result) return;
    this.set({ acting: true });
    try {
      await this.bridge.invoke("discard_redacted", { savedPath: result.outputPath });
      this.set({ notice: "Moved to Trash.", saveResult: null, typedConfirmation: "", detailsShown: false });
    } catch (e) {
      this.set({ saveError: failureText(e) });
    } finally {
      this.set({ acting: false });
    }
  };

  /** Moves the set-aside leaking file to the trash. */
  discardLeftover = async (): Promise<void> => {
    const path = this.cur.leftoverPath;
    if (!path) return;
    this.set({ acting: true });
    try {
      await this.bridge.invoke("discard_redacted", { savedPath: path });
      this.set({ notice: "Moved to Trash.", leftoverPath: null });
    } catch (e) {
      this.set({ saveError: failureText(e) });
    } finally {
      this.set({ acting: false });
    }
  };

  /** The user keeps the set-aside file where it is. */
  keepLeftover = (): void => this.set({ leftoverPath: null });

  saveAnyway = async (): Promise<void> => {
    const result = this.cur.saveResult;
    if (!result || !confirmationTyped(this.cur.typedConfirmation)) return;
    this.set({ acting: true });
    try {
      const newPath = await this.bridge.invoke<string>("save_anyway", { savedPath: result.outputPath });
      // A scan started meanwhile has already closed the result; only the notice is left to give.
      const current = this.cur.saveResult;
      this.set({
        notice: `Renamed to ${lastPathComponent(newPath)} so it's harder to share by accident.`,
        // The leaks stay with the result: the file still holds them.
        saveResult: current && { ...current, outputPath: newPath, keptWithLeaks: true },
        typedConfirmation: "",
      });
    } catch (e) {
      this.set({ saveError: failureText(e) });
    } finally {
      this.set({ acting: false });
    }
  };
}
