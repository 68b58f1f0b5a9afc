import { afterEach, describe, expect, it, vi } from "vitest";
import { DRAG_EVENTS, shellBridge, unwrapReply, type DragDropEvent } from "../src/bridge";

type Webkit = { messageHandlers: Record<string, { postMessage: (m: string) => Promise<unknown> }> };

function installHandler(reply: (message: { cmd: string; args: unknown }) => unknown) {
  const posted: string[] = [];
  (window as unknown as { webkit: Webkit }).webkit = {
    messageHandlers: {
      quorvane: {
        postMessage: (m: string) => {
          posted.push(m);
          return Promise.resolve().then(() => reply(JSON.parse(m)));
        },
      },
    },
  };
  return posted;
}

afterEach(() => {
  delete (window as unknown as { webkit?: Webkit }).webkit;
});

describe("reply envelope", () => {
  it("unwraps ok values given as JSON text or as objects, null included", () => {
    expect(unwrapReply('{"ok":{"version":"0.1.6"}}')).toEqual({ version: "0.1.6" });
    expect(unwrapReply({ ok: null })).toBeNull();
    expect(unwrapReply('{"ok":"/tmp/a.UNREDACTED.pdf"}')).toBe("/tmp/a.UNREDACTED.pdf");
  });

  it("throws a message text as text and the open error as its tagged object", () => {
    expect(() => unwrapReply('{"err":"OCR cancelled"}')).toThrow("OCR cancelled");
    let thrown: unknown;
    try {
      unwrapReply({ err: { kind: "flatten_failed", detail: "bad field" } });
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toEqual({ kind: "flatten_failed", detail: "bad field" });
  });

  it("refuses replies that are not an envelope", () => {
    for (const reply of ["not json", "[1]", { result: 1 }, null, 5]) {
      expect(() => unwrapReply(reply)).toThrow(/command bridge/);
    }
  });
});

describe("invoke", () => {
  it("posts the command name with its arguments as one JSON text", async () => {
    const posted = installHandler(() => ({ ok: 7 }));
    await expect(shellBridge.invoke("render_page", { path: "/a.pdf", pageIndex: 1 })).resolves.toBe(7);
    expect(JSON.parse(posted[0])).toEqual({ cmd: "render_page", args: { path: "/a.pdf", pageIndex: 1 } });
  });

  it("rejects with the failure exactly as the shell sent it", async () => {
    installHandler(({ cmd }) => (cmd === "open_pdf" ? '{"err":{"kind":"signed_form"}}' : '{"err":"no such page"}'));
    await expect(shellBridge.invoke("open_pdf", { path: "/a.pdf" })).rejects.toEqual({ kind: "signed_form" });
    await expect(shellBridge.invoke("render_page")).rejects.toBe("no such page");
  });

  it("rejects with text when the handler is missing or the shell refuses the message", async () => {
    await expect(shellBridge.invoke("get_build_info")).rejects.toMatch(/not available/);
    (window as unknown as { webkit: Webkit }).webkit = {
      messageHandlers: { quorvane: { postMessage: () => Promise.reject(new Error("handler gone")) } },
    };
    await expect(shellBridge.invoke("get_build_info")).rejects.toBe("handler gone");
  });

  it("runs the dialogs as two commands with their options", async () => {
    const posted = installHandler(({ cmd }) => ({ ok: cmd === "dialog_open" ? "/a.pdf" : null }));
    const filters = [{ name: "PDF", extensions: ["pdf"] }];
    await expect(shellBridge.openDialog({ multiple: false, directory: false, filters })).resolves.toBe("/a.pdf");
    await expect(shellBridge.saveDialog({ defaultPath: "a-redacted.pdf", filters })).resolves.toBeNull();
    expect(posted.map((m) => JSON.parse(m))).toEqual([
      { cmd: "dialog_open", args: { multiple: false, directory: false, filters } },
      { cmd: "dialog_save", args: { defaultPath: "a-redacted.pdf", filters } },
    ]);
  });
});

describe("events", () => {
  it("delivers a CustomEvent's detail until unsubscribed", () => {
    const seen = vi.fn();
    const stop = shellBridge.listen("ocr:progress", seen);
    window.dispatchEvent(new CustomEvent("ocr:progress", { detail: { page: 1, total: 2, elapsed_ms: 5 } }));
    stop();
    window.dispatchEvent(new CustomEvent("ocr:progress", { detail: { page: 2, total: 2, elapsed_ms: 9 } }));
    expect(seen.mock.calls).toEqual([[{ page: 1, total: 2, elapsed_ms: 5 }]]);
  });

  it("maps the four drag events to one handler with the path list", () => {
    const seen: DragDropEvent[] = [];
    const stop = shellBridge.onDragDrop((e) => seen.push(e));
    window.dispatchEvent(new CustomEvent(DRAG_EVENTS.enter, { detail: { paths: ["/a.pdf", 3] } }));
    window.dispatchEvent(new CustomEvent(DRAG_EVENTS.over, { detail: { paths: ["/a.pdf"] } }));
    window.dispatchEvent(new CustomEvent(DRAG_EVENTS.leave, { detail: null }));
    window.dispatchEvent(new CustomEvent(DRAG_EVENTS.drop, { detail: { paths: ["/a.pdf", "/b.pdf"] } }));
    stop();
    window.dispatchEvent(new CustomEvent(DRAG_EVENTS.drop, { detail: { paths: ["/c.pdf"] } }));
    expect(seen).toEqual([
      { kind: "enter", paths: ["/a.pdf"] },
      { kind: "over", paths: ["/a.pdf"] },
      { kind: "leave", paths: [] },
      { kind: "drop", paths: ["/a.pdf", "/b.pdf"] },
    ]);
  });
});
