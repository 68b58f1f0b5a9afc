import { Component } from "preact";
import { OCR_CANCELLED, failureText, shellBridge, type Bridge, type DragDropEvent } from "./bridge";
import { Header } from "./components/Header";
import { StatusBar } from "./components/StatusBar";
import { OpenErrorBox, FlattenDialog, SignedDialog } from "./components/Dialogs";
import { PageArea } from "./components/PageArea";
import { Sidebar } from "./components/Sidebar";
import {
  gatherOcrRecall,
  identityKey,
  keptFindings,
  markAll,
  markedFindings,
  overridePages,
  parseSwitches,
  serializeSwitches,
} from "./logic/findings";
import { buildStamp } from "./logic/format";
import { addKeyword, keywordLines, keywordPresent, removeKeyword } from "./logic/keywords";
import { defaultSaveName, findingForNeedle, lastPathComponent } from "./logic/result";
import {
  AUTO_FLATTEN_KEY,
  CATEGORIES_KEY,
  SIDEBAR_OPEN_KEY,
  readAutoFlatten,
  readPreference,
  readSidebarOpen,
  writePreference,
} from "./logic/storage";
import {
  fractionIn,
  fractionToPoint,
  isDrag,
  marqueeRect,
  wordAtPoint,
  wordsInRect,
} from "./logic/words";
import {
  OPENING_MESSAGES,
  TIMING,
  busyTextFor,
  pageGeometry,
  workingPath,
  type AppState,
} from "./state";
import type {
  AutoKind,
  BuildInfo,
  DetectResult,
  Detection,
  Fraction,
  OcrProgress,
  OpenError,
  OpenedPdf,
  PageTextWire,
  RedactionReport,
  RenderedPageWire,
} from "./types";

const PDF_FILTER = [{ name: "PDF", extensions: ["pdf"] }];

const XFA_MESSAGE =
  "This is an XFA form (a different kind of fillable PDF). v1 doesn't support XFA — refusing rather than producing a broken output.";

function renderScale(): number {
  const ratio = window.devicePixelRatio;
  return 2 * (ratio > 0 ? ratio : 1);
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Inputs that take no typed text; with the focus on one (a ticked row, a switch) the shortcuts still work.
const NON_TEXT_INPUT_TYPES = new Set(["checkbox", "radio", "button", "submit", "reset", "image", "file", "range", "color"]);

function isEditable(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLInputElement) return !NON_TEXT_INPUT_TYPES.has(element.type);
  return element.tagName === "TEXTAREA" || (element as HTMLElement).isContentEditable === true;
}

function initialState(): AppState {
  return {
    doc: null,
    chosenPath: null,
    currentPage: 0,
    renderedPage: null,
    pageRendering: false,
    openError: null,
    openingCount: 0,
    opening: false,
    openingMessage: 0,
    dragHover: false,
    formDialog: null,
    pendingFormPath: null,
    rememberChoice: false,
    signaturePhrase: "",
    autoFlatten: false,
    sidebarOpen: true,
    switches: parseSwitches(null),
    keywordText: "",
    detections: [],
    marks: {},
    detectionError: null,
    detectionRunning: false,
    hoveredKey: null,
    flashKey: null,
    pageTexts: {},
    pageTextLoading: false,
    pressStart: null,
    pressEnd: null,
    dragging: false,
    ocrProgress: null,
    ocrRecall: {},
    ocrPages: [],
    remainingPages: [],
    blindPages: [],
    saveResult: null,
    saveError: null,
    typedConfirmation: "",
    notice: null,
    detailsShown: false,
    saving: false,
    acting: false,
    busyText: null,
    buildStamp: null,
  };
}

const CLEARED_SAVE_STATE = {
  saveResult: null,
  saveError: null,
  typedConfirmation: "",
  notice: null,
  detailsShown: false,
} satisfies Partial<AppState>;

export interface AppProps {
  bridge?: Bridge;
}

/** The root component: owns every piece of interface state and every conversation with the shell. */
export class App extends Component<AppProps, AppState> {
  /** The latest state, updated synchronously so async flows never read a stale render. */
  private cur: AppState = initialState();
  /** Bumped by every successful open, so replies about an earlier document are dropped. */
  private generation = 0;
  /** Bumped by every detection run, so only the latest run's reply fills the list. */
  private detectionRun = 0;
  private pageBox: HTMLElement | null = null;
  private stops: (() => void)[] = [];
  private openingTimer: ReturnType<typeof setInterval> | null = null;
  private busyTimer: ReturnType<typeof setTimeout> | null = null;
  private mounted = false;

  constructor(props: AppProps) {
    super(props);
    this.state = this.cur;
  }

  private get bridge(): Bridge {
    return this.props.bridge ?? shellBridge;
  }

  private set(patch: Partial<AppState>): void {
    this.cur = { ...this.cur, ...patch };
    if (this.mounted) this.setState(patch);
    else this.state = this.cur;
  }

  componentDidMount(): void {
    this.mounted = true;
    this.bridge.invoke<BuildInfo>("get_build_info").then(
      (info) => this.set({ buildStamp: buildStamp(info.version, info.build_unix_ts) }),
      () => undefined,
    );
    this.set({
      sidebarOpen: readSidebarOpen(),
      switches: parseSwitches(readPreference(CATEGORIES_KEY)),
      autoFlatten: readAutoFlatten(),
    });
    this.stops.push(this.bridge.onDragDrop(this.onDragDrop));
    window.addEventListener("mouseup", this.onWindowMouseUp);
    window.addEventListener("mousemove", this.onWindowMouseMove);
    window.addEventListener("keydown", this.onKeyDown);
    this.stops.push(() => {
      window.removeEventListener("mouseup", this.onWindowMouseUp);
      window.removeEventListener("mousemove", this.onWindowMouseMove);
      window.removeEventListener("keydown", this.onKeyDown);
    });
    try {
      this.stops.push(this.bridge.listen<OcrProgress>("ocr:progress", (p) => this.set({ ocrProgress: p })));
    } catch (e) {
      console.error("ocr:progress listener failed to attach:", e);
    }
  }

  componentWillUnmount(): void {
    this.mounted = false;
    this.stops.forEach((stop) => stop());
    this.stops = [];
    if (this.openingTimer) clearInterval(this.openingTimer);
    if (this.busyTimer) clearTimeout(this.busyTimer);
  }

  componentDidUpdate(): void {
    this.syncOpeningMessages();
    this.syncBusyText();
  }

  // Opening messages advance every 2200 ms while an open is in flight and stop at the last one.
  private syncOpeningMessages(): void {
    const inFlight = this.cur.openingCount > 0;
    if (inFlight && !this.openingTimer) {
      this.set({ openingMessage: 0 });
      this.openingTimer = setInterval(() => {
        const next = Math.min(this.cur.openingMessage + 1, OPENING_MESSAGES.length - 1);
        if (next !== this.cur.openingMessage) this.set({ openingMessage: next });
      }, TIMING.openingMessageMs);
    } else if (!inFlight && this.openingTimer) {
      clearInterval(this.openingTimer);
      this.openingTimer = null;
      this.set({ openingMessage: 0 });
    }
  }

  // A busy text appears after 250 ms pending, swaps at once when one is visible, and leaves at once.
  private syncBusyText(): void {
    const wanted = busyTextFor(this.cur);
    const shown = this.cur.busyText;
    if (wanted === null) {
      if (this.busyTimer) clearTimeout(this.busyTimer);
      this.busyTimer = null;
      if (shown !== null) this.set({ busyText: null });
    } else if (shown !== null) {
      if (shown !== wanted) this.set({ busyText: wanted });
    } else if (!this.busyTimer) {
      this.busyTimer = setTimeout(() => {
        this.busyTimer = null;
        this.set({ busyText: busyTextFor(this.cur) });
      }, TIMING.busyDelayMs);
    }
  }

  // ---- preferences --------------------------------------------------------------------------

  toggleSidebar = (): void => {
    const open = !this.cur.sidebarOpen;
    this.set({ sidebarOpen: open });
    writePreference(SIDEBAR_OPEN_KEY, open ? "1" : "0");
  };

  setSwitch = (kind: AutoKind, on: boolean): void => {
    const switches = { ...this.cur.switches, [kind]: on };
    this.set({ switches });
    writePreference(CATEGORIES_KEY, serializeSwitches(switches));
  };

  // ---- window events ------------------------------------------------------------------------

  private onDragDrop = (event: DragDropEvent): void => {
    if (event.kind === "enter") {
      if (event.paths.length > 0) this.set({ dragHover: true });
    } else if (event.kind === "leave") {
      this.set({ dragHover: false });
    } else if (event.kind === "drop") {
      this.set({ dragHover: false });
      if (this.cur.formDialog !== null) return;
      const path = event.paths[0];
      if (path === undefined) return;
      if (!path.toLowerCase().endsWith(".pdf")) this.set({ openError: "This file is not a PDF." });
      else void this.openPath(path);
    }
  };

  private onKeyDown = (e: KeyboardEvent): void => {
    const inField = isEditable(document.activeElement);
    if ((e.ctrlKey || e.metaKey) && e.key === "\\") {
      if (inField) return;
      e.preventDefault();
      this.toggleSidebar();
    } else if (e.key === "Escape") {
      if (this.cur.pressStart !== null) {
        this.set({ pressStart: null, pressEnd: null, dragging: false });
      } else if (this.cur.sidebarOpen && !inField) {
        this.toggleSidebar();
      }
    }
  };

  // ---- opening --------------------------------------------------------------------------------

  chooseFile = async (): Promise<void> => {
    this.set({ openError: null });
    let path: string | null;
    try {
      path = await this.bridge.openDialog({ multiple: false, directory: false, filters: PDF_FILTER });
    } catch (e) {
      this.set({ openError: failureText(e) });
      return;
    }
    if (path) await this.openPath(path);
  };

  openPath = async (
    path: string,
    options: { flattenForm?: boolean; acceptSignedForm?: boolean; delayMs?: number } = {},
  ): Promise<void> => {
    this.set({ openingCount: this.cur.openingCount + 1, opening: true, openError: null });
    await nextFrame();
    await sleep(options.delayMs ?? 0);
    const args: Record<string, unknown> = {
      path,
      scale: renderScale(),
      flattenForm: options.flattenForm ?? null,
    };
    if (options.acceptSignedForm) args.acceptSignedForm = true;
    try {
      const doc = await this.bridge.invoke<OpenedPdf>("open_pdf", args);
      this.generation++;
      this.set({
        doc,
        chosenPath: path,
        currentPage: 0,
        renderedPage: null,
        detections: [],
        marks: {},
        detectionError: null,
        hoveredKey: null,
        flashKey: null,
        pageTexts: {},
        pressStart: null,
        pressEnd: null,
        dragging: false,
        ocrRecall: {},
        ocrPages: [],
        remainingPages: [],
        blindPages: [],
        ...CLEARED_SAVE_STATE,
      });
    } catch (e) {
      this.handleOpenError(e, path);
    } finally {
      const count = Math.max(0, this.cur.openingCount - 1);
      // A form reopen started from the failure handler is still in flight and keeps the mark.
      this.set({ openingCount: count, opening: count > 0 });
    }
  };

  private handleOpenError(failure: unknown, path: string): void {
    const error = failure as Partial<OpenError> | null;
    const kind = error !== null && typeof error === "object" ? error.kind : undefined;
    switch (kind) {
      case "fillable_form":
        if (this.cur.autoFlatten) {
          this.set({ pendingFormPath: path, rememberChoice: false });
          void this.confirmFlatten();
        } else {
          this.set({ pendingFormPath: path, formDialog: "flatten" });
        }
        return;
      case "xfa_form":
        this.set({ openError: XFA_MESSAGE });
        return;
      case "signed_form":
        this.set({ pendingFormPath: path, signaturePhrase: "", formDialog: "signed" });
        return;
      case "flatten_failed": {
        const detail = (error as { detail?: string }).detail ?? "unknown reason";
        this.set({
          openError: `We couldn't flatten this form: ${detail}. You can try opening the un-filled original and re-entering values outside the form, or contact us if this happens often.`,
        });
        return;
      }
      case "message": {
        const data = (error as { data?: string }).data;
        this.set({ openError: data ? data : "Couldn't open this PDF." });
        return;
      }
      default:
        this.set({ openError: failureText(failure) });
    }
  }

  setRememberChoice = (on: boolean): void => this.set({ rememberChoice: on });
  setSignaturePhrase = (text: string): void => this.set({ signaturePhrase: text });

  cancelFormDialog = (): void => {
    this.set({ formDialog: null, pendingFormPath: null, signaturePhrase: "" });
  };

  confirmFlatten = async (): Promise<void> => {
    const path = this.cur.pendingFormPath;
    if (!path) {
      this.set({ formDialog: null });
      return;
    }
    if (this.cur.rememberChoice) {
      this.set({ autoFlatten: true, rememberChoice: false });
      writePreference(AUTO_FLATTEN_KEY, "true");
    }
    this.set({ formDialog: null, pendingFormPath: null });
    await this.openPath(path, { flattenForm: true, delayMs: TIMING.flattenOpenDelayMs });
  };

  confirmSigned = async (): Promise<void> => {
    const path = this.cur.pendingFormPath;
    if (!path) {
      this.set({ formDialog: null });
      return;
    }
    this.set({ formDialog: null, pendingFormPath: null, signaturePhrase: "" });
    await this.openPath(path, { flattenForm: true, acceptSignedForm: true, delayMs: TIMING.flattenOpenDelayMs });
  };

  // ---- page view ------------------------------------------------------------------------------

  goToPage = async (page: number): Promise<void> => {
    const c = this.cur;
    if (!c.doc || !Number.isInteger(page) || page < 0 || page >= c.doc.page_count || page === c.currentPage) return;
    if (page === 0) {
      this.set({ renderedPage: null, currentPage: 0 });
      return;
    }
    const generation = this.generation;
    this.set({ pageRendering: true });
    try {
      const rendered = await this.bridge.invoke<RenderedPageWire>("render_page", {
        path: workingPath(c),
        pageIndex: page,
        scale: renderScale(),
      });
      if (generation === this.generation) this.set({ renderedPage: rendered, currentPage: page });
    } catch (e) {
      if (generation === this.generation) {
        this.set({ detectionError: `Couldn't render page ${page + 1}: ${failureText(e)}` });
      }
    } finally {
      this.set({ pageRendering: false });
    }
  };

  setPageBox = (element: HTMLElement | null): void => {
    this.pageBox = element;
  };

  private pagePosition(clientX: number, clientY: number): Fraction | null {
    return this.pageBox ? fractionIn(this.pageBox.getBoundingClientRect(), clientX, clientY) : null;
  }

  onPageMouseDown = (e: MouseEvent): void => {
    if (e.button !== 0 || !this.cur.doc) return;
    const position = this.pagePosition(e.clientX, e.clientY);
    if (!position) return;
    this.set({ pressStart: position, pressEnd: position, dragging: false });
  };

  private onWindowMouseMove = (e: MouseEvent): void => {
    const start = this.cur.pressStart;
    if (!start || !this.pageBox) return;
    const position = this.pagePosition(e.clientX, e.clientY);
    if (!position) return;
    const patch: Partial<AppState> = { pressEnd: position };
    if (!this.cur.dragging) {
      const box = this.pageBox.getBoundingClientRect();
      if (isDrag(start, position, box.width, box.height)) patch.dragging = true;
    }
    this.set(patch);
  };

  private onWindowMouseUp = (): void => {
    const { pressStart: start, pressEnd: end, dragging, doc } = this.cur;
    if (!start) return;
    this.set({ pressStart: null, pressEnd: null, dragging: false });
    if (!doc) return;
    if (dragging && end) void this.marqueePick(start, end);
    else void this.clickPick(start);
  };

  /** The page text of a page, from the cache or from the back-end; null after a failure. */
  private async pageText(page: number): Promise<PageTextWire | null> {
    const cached = this.cur.pageTexts[page];
    if (cached) return cached;
    const generation = this.generation;
    const c = this.cur;
    this.set({ pageTextLoading: true });
    try {
      const text = await this.bridge.invoke<PageTextWire>("get_page_text", {
        path: workingPath(c),
        pageIndex: page,
        ocrPagesPending: c.doc?.ocr_pages_pending ?? [],
      });
      if (generation !== this.generation) return null;
      this.set({ pageTexts: { ...this.cur.pageTexts, [page]: text } });
      return text;
    } catch (e) {
      if (generation === this.generation) {
        this.set({ detectionError: `Couldn't read text for page ${page + 1}: ${failureText(e)}` });
      }
      return null;
    } finally {
      this.set({ pageTextLoading: false });
    }
  }

  clickPick = async (at: Fraction): Promise<void> => {
    const page = this.cur.currentPage;
    const text = await this.pageText(page);
    if (!text || page !== this.cur.currentPage) return;
    const { ptWidth, ptHeight } = pageGeometry(this.cur);
    const point = fractionToPoint(at, ptWidth, ptHeight);
    if (!point) return;
    const word = wordAtPoint(text, point);
    if (!word) return;
    const current = this.cur.keywordText;
    this.set({
      keywordText: keywordPresent(current, word) ? removeKeyword(current, word) : addKeyword(current, word).text,
    });
    await this.runDetection(false);
  };

  marqueePick = async (start: Fraction, end: Fraction): Promise<void> => {
    const page = this.cur.currentPage;
    const text = await this.pageText(page);
    if (!text || page !== this.cur.currentPage) return;
    const { ptWidth, ptHeight } = pageGeometry(this.cur);
    if (!(ptWidth > 0) || !(ptHeight > 0)) return;
    let keywordText = this.cur.keywordText;
    let added = 0;
    for (const word of wordsInRect(text, marqueeRect(start, end, ptWidth, ptHeight))) {
      const result = addKeyword(keywordText, word);
      keywordText = result.text;
      if (result.added) added++;
    }
    if (added === 0) return;
    this.set({ keywordText });
    await this.runDetection(false);
  };

  // ---- detection --------------------------------------------------------------------------

  setKeywordText = (text: string): void => this.set({ keywordText: text });

  runDetection = async (overrideCap: boolean): Promise<void> => {
    const c = this.cur;
    if (!c.chosenPath) return;
    const generation = this.generation;
    const run = ++this.detectionRun;
    const previous = { detections: c.detections, marks: c.marks };
    this.set({
      detectionRunning: true,
      detectionError: null,
      detections: [],
      marks: {},
      hoveredKey: null,
      flashKey: null,
      ocrProgress: null,
      ...CLEARED_SAVE_STATE,
    });
    try {
      const result = await this.bridge.invoke<DetectResult>("detect_pii", {
        path: workingPath(c),
        keywords: keywordLines(c.keywordText),
        caseInsensitive: true,
        ocrPagesPending: overrideCap
          ? overridePages(c.ocrPages, c.remainingPages)
          : (c.doc?.ocr_pages_pending ?? []),
        overrideCap,
      });
      if (generation !== this.generation || run !== this.detectionRun) return;
      const gathered = gatherOcrRecall(this.cur.ocrRecall, this.cur.ocrPages, result.ocr_recall_per_page ?? []);
      // A switch changed while the run was going takes effect at the next run.
      const detections = keptFindings(result.detections ?? [], c.switches);
      this.set({
        ocrRecall: gathered.recall,
        ocrPages: gathered.pages,
        remainingPages: result.ocr_pages_remaining ?? [],
        blindPages: result.pdfium_blind_pages ?? [],
        detections,
        marks: markAll(detections, true),
      });
    } catch (e) {
      if (generation !== this.generation || run !== this.detectionRun) return;
      const text = failureText(e);
      if (text === OCR_CANCELLED) this.set(previous);
      else this.set({ detectionError: text });
    } finally {
      // A run that a newer one replaced leaves the newer one's running mark and progress alone.
      if (run === this.detectionRun) this.set({ detectionRunning: false, ocrProgress: null });
    }
  };

  cancelOcr = (): void => {
    this.bridge.invoke("ocr_cancel").catch((e) => console.error("ocr_cancel failed:", e));
  };

  setMark = (key: string, on: boolean): void => this.set({ marks: { ...this.cur.marks, [key]: on } });

  setMarks = (findings: Detection[], on: boolean): void =>
    this.set({ marks: { ...this.cur.marks, ...markAll(findings, on) } });

  hoverFinding = (finding: Detection): void => {
    this.set({ hoveredKey: identityKey(finding) });
    if (finding.page_index !== this.cur.currentPage) void this.goToPage(finding.page_index);
  };

  leaveFinding = (finding: Detection): void => {
    if (this.cur.hoveredKey === identityKey(finding)) this.set({ hoveredKey: null });
  };

  // ---- saving -------------------------------------------------------------------------------

  save = async (): Promise<void> => {
    const c = this.cur;
    const marked = markedFindings(c.detections, c.marks);
    if (!c.chosenPath || c.detections.length === 0 || marked.length === 0) return;
    this.set({ ...CLEARED_SAVE_STATE, flashKey: null });
    let outputPath: string | null;
    try {
      outputPath = await this.bridge.saveDialog({ defaultPath: defaultSaveName(c.chosenPath), filters: PDF_FILTER });
    } catch (e) {
      this.set({ saveError: failureText(e) });
      return;
    }
    if (!outputPath) return;
    this.set({ saving: true });
    try {
      const report = await this.bridge.invoke<RedactionReport>("apply_redactions", {
        inputPath: workingPath(c),
        outputPath,
        detections: marked,
        ocrPagesPending: c.doc?.ocr_pages_pending ?? [],
        pdfiumBlindPages: c.blindPages,
      });
      this.set({
        saveResult: {
          verify: report.verify,
          outputPath: report.output_path,
          leakSummary: report.leak_summary ?? null,
          autoRetrySucceeded: report.auto_retry_succeeded === true,
          keptWithLeaks: false,
        },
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
    const finding = findingForNeedle(this.cur.detections, summary.primary.needle);
    if (finding) {
      if (finding.page_index !== this.cur.currentPage) await this.goToPage(finding.page_index);
      const key = identityKey(finding);
      this.set({ hoveredKey: key, flashKey: key });
      setTimeout(() => {
        if (this.cur.flashKey === key) this.set({ flashKey: null });
      }, TIMING.flashMs);
    }
    this.set({ saveResult: null, typedConfirmation: "", notice: null, detailsShown: false });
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

  saveAnyway = async (): Promise<void> => {
    const result = this.cur.saveResult;
    if (!result || this.cur.typedConfirmation.trim().toLowerCase() !== "save anyway") return;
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

  render(_props: AppProps, s: AppState) {
    const gridClass = !s.doc ? "content single" : s.sidebarOpen ? "content" : "content collapsed";
    return (
      <div class="app">
        <Header />
        <StatusBar state={s} onChoose={this.chooseFile} onGoToPage={this.goToPage} />
        {s.openError !== null && <OpenErrorBox text={s.openError} />}
        {s.formDialog === "flatten" && (
          <FlattenDialog
            remember={s.rememberChoice}
            onRemember={this.setRememberChoice}
            onConfirm={this.confirmFlatten}
            onCancel={this.cancelFormDialog}
          />
        )}
        {s.formDialog === "signed" && (
          <SignedDialog
            phrase={s.signaturePhrase}
            onPhrase={this.setSignaturePhrase}
            onConfirm={this.confirmSigned}
            onCancel={this.cancelFormDialog}
          />
        )}
        <div class={gridClass}>
          <PageArea state={s} app={this} />
          {s.doc && <Sidebar state={s} app={this} />}
        </div>
        {s.buildStamp !== null && <div class="build-stamp">{s.buildStamp}</div>}
      </div>
    );
  }
}

export type AppActions = Pick<
  App,
  | "toggleSidebar"
  | "setSwitch"
  | "goToPage"
  | "setPageBox"
  | "onPageMouseDown"
  | "setKeywordText"
  | "runDetection"
  | "cancelOcr"
  | "setMark"
  | "setMarks"
  | "hoverFinding"
  | "leaveFinding"
  | "save"
  | "setTypedConfirmation"
  | "toggleDetails"
  | "adjustAndResave"
  | "discard"
  | "saveAnyway"
>;

