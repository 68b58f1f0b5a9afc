import { failureText, type DragDropEvent } from "../bridge";
import { geometryOf } from "../logic/geometry";
import { lastPathComponent } from "../logic/result";
import { AUTO_FLATTEN_KEY, readAutoFlatten, writePreference } from "../logic/storage";
import { fractionIn, fractionToPoint, isDrag, marqueeRect, wordAtPoint, wordsInRect } from "../logic/words";
import { TIMING } from "../state";
import type { Fraction, OpenError, OpenedPdf, PageTextWire, RenderedPageWire } from "../types";
import { Flow, PDF_FILTER, type Publish, type Shell } from "./flow";

export type FormDialog = "flatten" | "signed" | null;

/** The open document, the page on screen, its text for word picking, and the way there. */
export interface OpenState {
  doc: OpenedPdf | null;
  chosenPath: string | null;
  currentPage: number;
  renderedPage: RenderedPageWire | null;
  pageRendering: boolean;

  openError: string | null;
  /** The name of the file the open error is about; null when it is about no file (the dialog). */
  openErrorFile: string | null;
  openingCount: number;
  opening: boolean;
  openingMessage: number;
  dragHover: boolean;
  formDialog: FormDialog;
  pendingFormPath: string | null;
  rememberChoice: boolean;
  signaturePhrase: string;
  autoFlatten: boolean;

  pageTexts: Record<number, PageTextWire>;
  pageTextLoading: boolean;
  pressStart: Fraction | null;
  pressEnd: Fraction | null;
  dragging: boolean;
}

/** What the open flow sets off in the others. */
export interface OpenLinks {
  /** A document replaced the previous one (or none). */
  documentOpened(): void;
  /** Whether another document may replace the one on screen now. */
  mayOpen(): boolean;
  /** Pages whose text layer the last detection run found untrustworthy: their words come from OCR. */
  untrustedPages(): number[];
  /** A page could not be rendered or its text not read. */
  showPageError(text: string): void;
  wordClicked(word: string): Promise<void>;
  wordsDragged(words: string[]): Promise<void>;
}

export const OPENING_MESSAGES = ["Opening your PDF", "Reading the text", "Looking for sensitive content"];

const XFA_MESSAGE =
  "This is an XFA form (a different kind of fillable PDF). v1 doesn't support XFA — refusing rather than producing a broken output.";

/** The working path: the flattened copy when there is one, else the file the user chose. */
export function workingPath(s: Pick<OpenState, "doc" | "chosenPath">): string | null {
  return s.doc?.flattened_path ?? s.chosenPath;
}

/** Page size in points and pixels of the page on screen, and how its page space lies on it. */
export function pageGeometry(s: Pick<OpenState, "doc" | "renderedPage">) {
  const r = s.renderedPage;
  if (r) {
    return {
      ptWidth: r.pt_width,
      ptHeight: r.pt_height,
      pxWidth: r.px_width,
      pxHeight: r.px_height,
      geometry: geometryOf(r, r.pt_width, r.pt_height),
    };
  }
  const d = s.doc;
  return d
    ? {
        ptWidth: d.width_pt,
        ptHeight: d.height_pt,
        pxWidth: d.px_width,
        pxHeight: d.px_height,
        geometry: geometryOf(d, d.width_pt, d.height_pt),
      }
    : { ptWidth: 0, ptHeight: 0, pxWidth: 0, pxHeight: 0, geometry: geometryOf(null, 0, 0) };
}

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

function initialOpenState(): OpenState {
  return {
    doc: null,
    chosenPath: null,
    currentPage: 0,
    renderedPage: null,
    pageRendering: false,
    openError: null,
    openErrorFile: null,
    openingCount: 0,
    opening: false,
    openingMessage: 0,
    dragHover: false,
    formDialog: null,
    pendingFormPath: null,
    rememberChoice: false,
    signaturePhrase: "",
    autoFlatten: false,
    pageTexts: {},
    pageTextLoading: false,
    pressStart: null,
    pressEnd: null,
    dragging: false,
  };
}

export class OpenFlow extends Flow<OpenState> {
  /** Bumped by every successful open, so replies about an earlier document are dropped. */
  private documentGeneration = 0;
  private pageBox: HTMLElement | null = null;
  private openingTimer: ReturnType<typeof setInterval> | null = null;

  constructor(publish: Publish<OpenState>, shell: Shell, private readonly links: OpenLinks) {
    super(initialOpenState(), publish, shell);
  }

  get generation(): number {
    return this.documentGeneration;
  }

  loadPreferences(): void {
    this.set({ autoFlatten: readAutoFlatten() });
  }

  dispose(): void {
    if (this.openingTimer) clearInterval(this.openingTimer);
  }

  // Opening messages advance every 2200 ms while an open is in flight and stop at the last one.
  syncOpeningMessages(): void {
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

  onDragDrop = (event: DragDropEvent): void => {
    if (event.kind === "enter") {
      if (event.paths.length > 0) this.set({ dragHover: true });
    } else if (event.kind === "leave") {
      this.set({ dragHover: false });
    } else if (event.kind === "drop") {
      this.set({ dragHover: false });
      if (this.cur.formDialog !== null || !this.links.mayOpen()) return;
      const path = event.paths[0];
      if (path === undefined) return;
      if (!path.toLowerCase().endsWith(".pdf")) this.showOpenError("This file is not a PDF.", path);
      else void this.openPath(path);
    }
  };

  // ---- opening --------------------------------------------------------------------------------

  /** The open error about the file at `path` (null: about no file); the document on screen stays. */
  private showOpenError(text: string, path: string | null): void {
    this.set({ openError: text, openErrorFile: path === null ? null : lastPathComponent(path) });
  }

  dismissOpenError = (): void => this.set({ openError: null, openErrorFile: null });

  chooseFile = async (): Promise<void> => {
    if (!this.links.mayOpen()) return;
    this.set({ openError: null, openErrorFile: null });
    let path: string | null;
    try {
      path = await this.bridge.openDialog({ multiple: false, directory: false, filters: PDF_FILTER });
    } catch (e) {
      this.showOpenError(failureText(e), null);
      return;
    }
    if (path) await this.openPath(path);
  };

  openPath = async (
    path: string,
    options: { flattenForm?: boolean; acceptSignedForm?: boolean; delayMs?: number } = {},
  ): Promise<void> => {
    this.set({ openingCount: this.cur.openingCount + 1, opening: true, openError: null, openErrorFile: null });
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
      this.documentGeneration++;
      this.set({
        doc,
        chosenPath: path,
        currentPage: 0,
        renderedPage: null,
        pageTexts: {},
        pressStart: null,
        pressEnd: null,
        dragging: false,
      });
      this.links.documentOpened();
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
        this.showOpenError(XFA_MESSAGE, path);
        return;
      case "signed_form":
        this.set({ pendingFormPath: path, signaturePhrase: "", formDialog: "signed" });
        return;
      case "flatten_failed": {
        const detail = (error as { detail?: string }).detail ?? "unknown reason";
        this.showOpenError(
          `We couldn't flatten this form: ${detail}. You can try opening the un-filled original and re-entering values outside the form, or contact us if this happens often.`,
          path,
        );
        return;
      }
      case "message": {
        const data = (error as { data?: string }).data;
        this.showOpenError(data ? data : "Couldn't open this PDF.", path);
        return;
      }
      default:
        this.showOpenError(failureText(failure), path);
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
    const generation = this.documentGeneration;
    this.set({ pageRendering: true });
    try {
      const rendered = await this.bridge.invoke<RenderedPageWire>("render_page", {
        path: workingPath(c),
        pageIndex: page,
        scale: renderScale(),
      });
      if (generation === this.documentGeneration) this.set({ renderedPage: rendered, currentPage: page });
    } catch (e) {
      if (generation === this.documentGeneration) {
        this.links.showPageError(`Couldn't render page ${page + 1}: ${failureText(e)}`);
      }
    } finally {
      this.set({ pageRendering: false });
    }
  };

  // ---- word picking ---------------------------------------------------------------------------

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

  onWindowMouseMove = (e: MouseEvent): void => {
    const start = this.cur.pressStart;
    if (!start || !this.pageBox) return;
    const position = this.pagePosition(e.clientX, e.clientY);
    if (!position) return;
    const patch: Partial<OpenState> = { pressEnd: position };
    if (!this.cur.dragging) {
      const box = this.pageBox.getBoundingClientRect();
      if (isDrag(start, position, box.width, box.height)) patch.dragging = true;
    }
    this.set(patch);
  };

  onWindowMouseUp = (): void => {
    const { pressStart: start, pressEnd: end, dragging, doc } = this.cur;
    if (!start) return;
    this.endPress();
    if (!doc) return;
    if (dragging && end) void this.marqueePick(start, end);
    else void this.clickPick(start);
  };

  /** Drops the cached text of `pages`, read before their layer was found untrustworthy. */
  forgetPageTexts(pages: number[]): void {
    if (!pages.some((p) => this.cur.pageTexts[p] !== undefined)) return;
    const pageTexts = { ...this.cur.pageTexts };
    for (const p of pages) delete pageTexts[p];
    this.set({ pageTexts });
  }

  endPress(): void {
    this.set({ pressStart: null, pressEnd: null, dragging: false });
  }

  /** The page text of a page, from the cache or from the back-end; null after a failure. */
  private async pageText(page: number): Promise<PageTextWire | null> {
    const cached = this.cur.pageTexts[page];
    if (cached) return cached;
    const generation = this.documentGeneration;
    const c = this.cur;
    const ocrPages = c.doc?.ocr_pages_pending ?? [];
    this.set({ pageTextLoading: true });
    try {
      const text = await this.bridge.invoke<PageTextWire>("get_page_text", {
        path: workingPath(c),
        pageIndex: page,
        // The symbols a distrusted layer decodes to are not the words the page shows.
        ocrPagesPending:
          !ocrPages.includes(page) && this.links.untrustedPages().includes(page) ? [...ocrPages, page] : ocrPages,
      });
      if (generation !== this.documentGeneration) return null;
      this.set({ pageTexts: { ...this.cur.pageTexts, [page]: text } });
      return text;
    } catch (e) {
      if (generation === this.documentGeneration) {
        this.links.showPageError(`Couldn't read text for page ${page + 1}: ${failureText(e)}`);
      }
      return null;
    } finally {
      this.set({ pageTextLoading: false });
    }
  }

  /** The current page's text and size in points, unless the page changed while the text was read. */
  private async currentPageText() {
    const page = this.cur.currentPage;
    const text = await this.pageText(page);
    if (!text || page !== this.cur.currentPage) return null;
    return { text, ...pageGeometry(this.cur) };
  }

  private async clickPick(at: Fraction): Promise<void> {
    const page = await this.currentPageText();
    if (!page) return;
    const point = fractionToPoint(at, page.ptWidth, page.ptHeight, page.geometry);
    if (!point) return;
    const word = wordAtPoint(page.text, point);
    if (!word) return;
    await this.links.wordClicked(word);
  }

  private async marqueePick(start: Fraction, end: Fraction): Promise<void> {
    const page = await this.currentPageText();
    if (!page) return;
    const { ptWidth, ptHeight, geometry } = page;
    if (!(ptWidth > 0) || !(ptHeight > 0)) return;
    await this.links.wordsDragged(wordsInRect(page.text, marqueeRect(start, end, ptWidth, ptHeight, geometry)));
  }
}
