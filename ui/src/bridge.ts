/*
 * The one way the interface reaches the native shell. Everything else imports only this module,
 * so tests hand the root component a fake with the same shape.
 *
 * Wire protocol with the shell (WebKitGTK):
 *
 * Commands. The page posts one JSON text to the script message handler named "quorvane":
 *     window.webkit.messageHandlers.quorvane.postMessage('{"cmd":"render_page","args":{...}}')
 *   The handler is registered with a reply, so postMessage returns a promise. The shell resolves it
 *   with one envelope, either as a JSON text or as an already built object:
 *     {"ok": <value>}    the command succeeded; <value> is its JSON result (null included)
 *     {"err": <value>}   the command failed; <value> is the message text, or for open_pdf the
 *                        tagged open error object ({"kind": ...})
 *   invoke() resolves with the "ok" value and rejects with the "err" value exactly as sent, so a
 *   message text rejects as a string and the open error as its object. A promise that the shell
 *   rejects (the call never reached a command) rejects with the reason as text.
 *   A detection run that ocr_cancel stopped fails with exactly the text OCR_CANCELLED.
 *
 * Dialogs are two further commands over the same handler, answered with the same envelope:
 *     "dialog_open"  {"multiple":false,"directory":false,"filters":[{"name":"PDF","extensions":["pdf"]}]}
 *     "dialog_save"  {"defaultPath":"<file name>","filters":[{"name":"PDF","extensions":["pdf"]}]}
 *   Each resolves with the chosen path as text, or null when the user cancelled.
 *
 * Events. The shell dispatches CustomEvents on window with the payload in `detail`:
 *     "ocr:progress"          {"page":n,"total":n,"elapsed_ms":n}
 *     "quorvane:drag-enter"   {"paths":["/abs/path", ...]}
 *     "quorvane:drag-over"    {"paths":[...]}
 *     "quorvane:drag-leave"   {"paths":[]}
 *     "quorvane:drag-drop"    {"paths":[...]}
 */

export const MESSAGE_HANDLER = "quorvane";
export const DIALOG_OPEN_COMMAND = "dialog_open";
export const DIALOG_SAVE_COMMAND = "dialog_save";
export const DRAG_EVENTS = {
  enter: "quorvane:drag-enter",
  over: "quorvane:drag-over",
  leave: "quorvane:drag-leave",
  drop: "quorvane:drag-drop",
} as const;

export type DragDropKind = keyof typeof DRAG_EVENTS;

export interface DragDropEvent {
  kind: DragDropKind;
  paths: string[];
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: boolean;
  directory: boolean;
  filters: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath: string;
  filters: DialogFilter[];
}

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a back-end event; returns the function that unsubscribes. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void;
  onDragDrop(handler: (event: DragDropEvent) => void): () => void;
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

function messageHandler(): MessageHandler | undefined {
  const webkit = (window as unknown as { webkit?: { messageHandlers?: Record<string, MessageHandler> } })
    .webkit;
  return webkit?.messageHandlers?.[MESSAGE_HANDLER];
}

/** The whole failure text of a detect_pii run that the user cancelled. */
export const OCR_CANCELLED = "OCR cancelled";

/** Turns whatever a failure carries into the text the interface shows. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === "object") return JSON.stringify(failure);
  return String(failure);
}

/** Unwraps one reply envelope: the "ok" value, or throws the "err" value unchanged. */
export function unwrapReply(reply: unknown): unknown {
  let envelope = reply;
  if (typeof envelope === "string") {
    try {
      envelope = JSON.parse(envelope);
    } catch {
      throw `The command bridge sent a reply that is not JSON: ${reply}`;
    }
  }
  if (envelope !== null && typeof envelope === "object" && !Array.isArray(envelope)) {
    if (Object.prototype.hasOwnProperty.call(envelope, "ok")) return (envelope as { ok: unknown }).ok;
    if (Object.prototype.hasOwnProperty.call(envelope, "err")) throw (envelope as { err: unknown }).err;
  }
  throw `The command bridge sent a reply without "ok" or "err": ${failureText(envelope)}`;
}

async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw `The command bridge is not available (no "${MESSAGE_HANDLER}" message handler).`;
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd: command, args }));
  } catch (reason) {
    throw failureText(reason);
  }
  return unwrapReply(reply) as T;
}

function listen<T>(event: string, handler: (payload: T) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(event, listener);
  return () => window.removeEventListener(event, listener);
}

function onDragDrop(handler: (event: DragDropEvent) => void): () => void {
  const stops = (Object.keys(DRAG_EVENTS) as DragDropKind[]).map((kind) =>
    listen<{ paths?: unknown }>(DRAG_EVENTS[kind], (detail) => {
      const paths = Array.isArray(detail?.paths)
        ? detail.paths.filter((p): p is string => typeof p === "string")
        : [];
      handler({ kind, paths });
    }),
  );
  return () => stops.forEach((stop) => stop());
}

export const shellBridge: Bridge = {
  invoke,
  listen,
  onDragDrop,
  openDialog: (options) => invoke<string | null>(DIALOG_OPEN_COMMAND, { ...options }),
  saveDialog: (options) => invoke<string | null>(DIALOG_SAVE_COMMAND, { ...options }),
};
