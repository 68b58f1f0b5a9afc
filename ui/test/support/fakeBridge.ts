import type { Bridge, DragDropEvent, OpenDialogOptions, SaveDialogOptions } from "../../src/bridge";
import type { OpenedPdf, RenderedPageWire } from "../../src/types";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** A promise the test settles by hand, to look at the interface while a command is in flight. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function makeDoc(patch: Partial<OpenedPdf> = {}): OpenedPdf {
  return {
    file_name: "Report.pdf",
    page_count: 2,
    first_page_png_base64: "iVBORw0KGgo=",
    width_pt: 612,
    height_pt: 792,
    px_width: 1224,
    px_height: 1584,
    scale: 2,
    garbage_text_rate: 0,
    ocr_pages_pending: [],
    ocr_write_test_pages: [],
    page0_hidden_ink_rate: 0,
    page0_ocr_text_chars: 0,
    page0_pdf_text_chars: 120,
    ocr_diag_status: "ok",
    flattened_path: null,
    ...patch,
  };
}

export function renderedPage(pageNumber: number, totalPages = 2): RenderedPageWire {
  return {
    png_data_url: "data:image/png;base64,AAAA",
    px_width: 1224,
    px_height: 1584,
    pt_width: 612,
    pt_height: 792,
    page_number: pageNumber,
    total_pages: totalPages,
    scale: 2,
  };
}

/** Stands in for the shell: canned replies per command, every call recorded. */
export class FakeBridge implements Bridge {
  calls: Call[] = [];
  saveDialogCalls: SaveDialogOptions[] = [];
  openDialogResult: () => unknown = () => null;
  saveDialogResult: () => unknown = () => "/out/out.pdf";
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private dragHandlers = new Set<(event: DragDropEvent) => void>();

  constructor() {
    this.on("get_build_info", () => ({ version: "0.1.6", build_unix_ts: 1767600000 }));
    this.on("open_pdf", () => makeDoc());
    this.on("ocr_cancel", () => null);
  }

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) return Promise.reject(`no fake reply for ${command}`);
    try {
      return Promise.resolve(handler(args) as T);
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  listen<T>(event: string, handler: (payload: T) => void): () => void {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler as (payload: unknown) => void);
    this.listeners.set(event, set);
    return () => set.delete(handler as (payload: unknown) => void);
  }

  emit(event: string, payload: unknown): void {
    this.listeners.get(event)?.forEach((handler) => handler(payload));
  }

  onDragDrop(handler: (event: DragDropEvent) => void): () => void {
    this.dragHandlers.add(handler);
    return () => this.dragHandlers.delete(handler);
  }

  drag(kind: DragDropEvent["kind"], paths: string[]): void {
    this.dragHandlers.forEach((handler) => handler({ kind, paths }));
  }

  async openDialog(_options: OpenDialogOptions): Promise<string | null> {
    return this.openDialogResult() as string | null;
  }

  async saveDialog(options: SaveDialogOptions): Promise<string | null> {
    this.saveDialogCalls.push(options);
    return this.saveDialogResult() as string | null;
  }
}
