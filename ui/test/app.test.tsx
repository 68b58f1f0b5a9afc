import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type {
  DetectResult,
  Detection,
  FileTextFinding,
  LeakSummary,
  PageTextWire,
  PicturedPage,
  RedactionReport,
  VerifyReport,
} from "../src/types";
import { FakeBridge, deferred, makeDoc, renderedPage } from "./support/fakeBridge";
import {
  button,
  click,
  during,
  layOutPageBox,
  maybeButton,
  mountApp,
  pressOnPage,
  setChecked,
  settle,
  typeInto,
  unmountApp,
  waitFor,
} from "./support/dom";
import { finding, keyword } from "./support/fixtures";

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await unmountApp();
  vi.restoreAllMocks();
});

const text = (root: HTMLElement) => root.textContent ?? "";
const openError = (root: HTMLElement) => root.querySelector(".open-error .open-error-text")?.textContent ?? null;
const openErrorFile = (root: HTMLElement) => root.querySelector(".open-error .open-error-file")?.textContent ?? null;
const errorLine = (root: HTMLElement) => root.querySelector(".error-line:not(.save-error)")?.textContent ?? null;
const rows = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>(".row")];
const rowTexts = (root: HTMLElement) => rows(root).map((r) => r.querySelector(".matched")?.textContent);
const keywordBox = (root: HTMLElement) => root.querySelector<HTMLTextAreaElement>("textarea.keywords")!;

function detectResult(detections: Detection[], patch: Partial<DetectResult> = {}): DetectResult {
  return { detections, ocr_recall_per_page: [], ocr_pages_remaining: [], pdfium_blind_pages: [], ...patch };
}

const openInFlight = (root: HTMLElement) => maybeButton(root, "Opening…") !== undefined;

/** Drops a path and waits until every open it started (form reopens included) has finished. */
async function openByDrop(bridge: FakeBridge, root: HTMLElement, path = "/docs/Report.pdf") {
  const before = bridge.callsOf("open_pdf").length;
  await during(() => bridge.drag("drop", [path]));
  if (path.toLowerCase().endsWith(".pdf") && !root.querySelector("[role=dialog]")) {
    await waitFor(() => bridge.callsOf("open_pdf").length > before && !openInFlight(root));
  }
  return root;
}

async function openedApp(bridge = new FakeBridge()) {
  const root = await mountApp(bridge);
  await openByDrop(bridge, root);
  return { bridge, root };
}

async function scan(root: HTMLElement) {
  await click(button(root, "Scan for sensitive info"));
  await settle(10);
}

describe("opening a document", () => {
  it("opens the first dropped path whatever the case of .pdf, and a non-PDF keeps the document", async () => {
    const bridge = new FakeBridge().on("render_page", () => renderedPage(2, 2));
    const root = await mountApp(bridge);
    expect(text(root)).toContain("No PDF open.");
    expect(text(root)).toContain("Drop a PDF here");

    await during(() => bridge.drag("enter", ["/docs/Report.PDF"]));
    expect(root.querySelector(".page-area.drag-hover")).not.toBeNull();
    expect(text(root)).toContain("Drop the PDF to open it");
    await openByDrop(bridge, root, "/docs/Report.PDF");

    expect(bridge.callsOf("open_pdf")).toEqual([{ path: "/docs/Report.PDF", scale: 2, flattenForm: null }]);
    expect(root.querySelector(".page-area.drag-hover")).toBeNull();
    await during(() => bridge.drag("drop", ["/docs/a.pdf", "/docs/b.pdf"]));
    await waitFor(() => !openInFlight(root));
    expect(bridge.callsOf("open_pdf").map((a) => a.path)).toEqual(["/docs/Report.PDF", "/docs/a.pdf"]);
    expect(root.querySelector(".file-name")?.textContent).toBe("Report.pdf");
    expect(text(root)).toContain("2 pages");
    expect(text(root)).toContain("Page 1 of 2");
    expect(root.querySelector("img")?.getAttribute("alt")).toBe("Page 1 of Report.pdf");

    await during(() => bridge.drag("drop", ["/docs/notes.txt"]));
    expect(root.querySelector(".open-error h2")?.textContent).toBe("Couldn't open file");
    expect(openError(root)).toBe("This file is not a PDF.");
    expect(openErrorFile(root)).toBe("notes.txt");
    expect(bridge.callsOf("open_pdf")).toHaveLength(2);
    expect(root.querySelector(".file-name")?.textContent).toBe("Report.pdf");

    // Dismissed, the error goes and the document stays, still usable.
    await click(root.querySelector<HTMLElement>(".open-error button[aria-label='Dismiss']")!);
    expect(root.querySelector(".open-error")).toBeNull();
    expect(root.querySelector(".file-name")?.textContent).toBe("Report.pdf");
    await click(root.querySelector<HTMLButtonElement>("[aria-label='Next page']")!);
    await waitFor(() => text(root).includes("Page 2 of 2"));
  });

  it.each([
    [{ kind: "xfa_form" }, "This is an XFA form (a different kind of fillable PDF). v1 doesn't support XFA — refusing rather than producing a broken output."],
    [{ kind: "flatten_failed", detail: "field 3 has no font" }, "We couldn't flatten this form: field 3 has no font. You can try opening the un-filled original and re-entering values outside the form, or contact us if this happens often."],
    [{ kind: "flatten_failed" }, "We couldn't flatten this form: unknown reason. You can try opening the un-filled original and re-entering values outside the form, or contact us if this happens often."],
    [{ kind: "message", data: "This PDF is password-protected." }, "This PDF is password-protected."],
    [{ kind: "message", data: "" }, "Couldn't open this PDF."],
    [{ kind: "message" }, "Couldn't open this PDF."],
    ["poisoned lock: another task failed inside", "poisoned lock: another task failed inside"],
  ])("shows the open error for %j", async (failure, message) => {
    const bridge = new FakeBridge().on("open_pdf", () => {
      throw failure;
    });
    const root = await mountApp(bridge);
    await openByDrop(bridge, root);
    expect(openError(root)).toBe(message);
    expect(openErrorFile(root)).toBe("Report.pdf");
    expect(text(root)).toContain("No PDF open.");
  });

  it("opens through the native dialog and shows its failure as the open error", async () => {
    const bridge = new FakeBridge();
    bridge.openDialogResult = () => "/docs/picked.pdf";
    const root = await mountApp(bridge);
    await click(button(root, "Choose PDF…"));
    await waitFor(() => bridge.callsOf("open_pdf").length === 1 && !openInFlight(root));
    expect(bridge.callsOf("open_pdf")[0]).toMatchObject({ path: "/docs/picked.pdf" });

    bridge.openDialogResult = () => {
      throw "dialog service unavailable";
    };
    await click(button(root, "Choose PDF…"));
    expect(openError(root)).toBe("dialog service unavailable");
    expect(openErrorFile(root)).toBeNull();
  });

  it("shows the opening messages in turn while an open is in flight", async () => {
    const reply = deferred();
    const bridge = new FakeBridge().on("open_pdf", () => reply.promise);
    const root = await mountApp(bridge);
    await during(() => bridge.drag("drop", ["/docs/Report.pdf"]));
    expect(button(root, "Opening…").disabled).toBe(true);
    expect(text(root)).toContain("Opening your PDF");
    expect(text(root)).toContain("This stays on your machine. Nothing is uploaded.");
    await settle(1000);
    expect(text(root)).toContain("Opening your PDF");
    await waitFor(() => text(root).includes("Reading the text"), 5000);
    await during(() => reply.resolve(makeDoc()));
    await waitFor(() => !openInFlight(root));
    expect(root.querySelector(".veil")).toBeNull();
    expect(button(root, "Choose PDF…").disabled).toBe(false);
  }, 10000);

  it("steps the opening messages every 2200 ms, stops at the last, and starts over for the next open", async () => {
    const replies = [deferred(), deferred()];
    const bridge = new FakeBridge().on("open_pdf", () => replies[bridge.callsOf("open_pdf").length - 1].promise);
    const root = await mountApp(bridge);
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "requestAnimationFrame"] });
    try {
      const message = () => root.querySelector(".veil-opening .veil-title")?.textContent ?? null;
      const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
      await act(async () => bridge.drag("drop", ["/docs/a.pdf"]));
      const seen = [message()];
      for (const ms of [2199, 1, 2200, 2200, 6600]) {
        await advance(ms);
        seen.push(message());
      }
      expect(seen).toEqual([
        "Opening your PDF…",
        "Opening your PDF…",
        "Reading the text…",
        "Looking for sensitive content…",
        "Looking for sensitive content…",
        "Looking for sensitive content…",
      ]);
      await act(async () => replies[0].resolve(makeDoc()));
      await advance(10);
      expect(message()).toBeNull();

      await act(async () => bridge.drag("drop", ["/docs/b.pdf"]));
      expect(message()).toBe("Opening your PDF…");
      await advance(2200);
      expect(message()).toBe("Reading the text…");
      await act(async () => replies[1].resolve(makeDoc()));
      await advance(10);
    } finally {
      vi.useRealTimers();
    }
  });

  it("reopens a fillable form flattened at once when auto-flatten is stored", async () => {
    localStorage.setItem("quorvane.auto-flatten-acroform", "true");
    let opens = 0;
    const bridge = new FakeBridge().on("open_pdf", () => {
      if (opens++ === 0) throw { kind: "fillable_form" };
      return makeDoc({ file_name: "Form.pdf", flattened_path: "/tmp/quorvane-flattened/Form.flat.7.pdf" });
    });
    const root = await mountApp(bridge);
    await openByDrop(bridge, root, "/docs/Form.pdf");
    expect(root.querySelector("[role=dialog]")).toBeNull();
    expect(bridge.callsOf("open_pdf")).toEqual([
      { path: "/docs/Form.pdf", scale: 2, flattenForm: null },
      { path: "/docs/Form.pdf", scale: 2, flattenForm: true },
    ]);
    expect(root.querySelector(".file-name")?.textContent).toBe("Form.pdf");
  });

  it("asks before flattening, ignores drops meanwhile and stores 'Don't ask again'", async () => {
    const bridge = new FakeBridge().on("open_pdf", (args) => {
      if (args.flattenForm !== true) throw { kind: "fillable_form" };
      return makeDoc();
    });
    const root = await mountApp(bridge);
    await openByDrop(bridge, root, "/docs/Form.pdf");
    expect(root.querySelector("[role=dialog] h2")?.textContent).toBe("This PDF is a fillable form.");
    await during(() => bridge.drag("drop", ["/docs/other.pdf"]), 20);
    expect(bridge.callsOf("open_pdf")).toHaveLength(1);

    await setChecked(root.querySelector<HTMLInputElement>(".remember input")!, true);
    await click(button(root, "Flatten and continue"));
    await waitFor(() => bridge.callsOf("open_pdf").length === 2 && !openInFlight(root));
    expect(localStorage.getItem("quorvane.auto-flatten-acroform")).toBe("true");
    expect(bridge.callsOf("open_pdf")[1]).toEqual({ path: "/docs/Form.pdf", scale: 2, flattenForm: true });
    expect(root.querySelector("[role=dialog]")).toBeNull();
  });

  it("closes the flatten dialog on Cancel and on Escape, forgetting the path", async () => {
    const bridge = new FakeBridge().on("open_pdf", () => {
      throw { kind: "fillable_form" };
    });
    const root = await mountApp(bridge);
    await openByDrop(bridge, root, "/docs/Form.pdf");
    await click(button(root, "Cancel"));
    expect(root.querySelector("[role=dialog]")).toBeNull();
    await openByDrop(bridge, root, "/docs/Form.pdf");
    // Escape where the focus is when the dialog opens reaches the backdrop.
    expect(root.querySelector(".backdrop")!.contains(document.activeElement)).toBe(true);
    await during(() =>
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
    );
    expect(root.querySelector("[role=dialog]")).toBeNull();
    expect(bridge.callsOf("open_pdf")).toHaveLength(2);
  });

  it("enables the signed-form confirmation only for the phrase, then opens with consent", async () => {
    const bridge = new FakeBridge().on("open_pdf", (args) => {
      if (args.acceptSignedForm !== true) throw { kind: "signed_form" };
      return makeDoc();
    });
    const root = await mountApp(bridge);
    await openByDrop(bridge, root, "/docs/Signed.pdf");
    const input = root.querySelector<HTMLInputElement>("[role=dialog] input")!;
    expect(document.activeElement).toBe(input);
    const confirm = () => button(root, "Invalidate signature & continue");
    expect(confirm().disabled).toBe(true);
    await typeInto(input, "invalidate signatures");
    expect(confirm().disabled).toBe(true);
    await typeInto(input, "  Invalidate SIGNATURE ");
    expect(confirm().disabled).toBe(false);
    await click(confirm());
    await waitFor(() => bridge.callsOf("open_pdf").length === 2 && !openInFlight(root));
    expect(bridge.callsOf("open_pdf")[1]).toEqual({
      path: "/docs/Signed.pdf",
      scale: 2,
      flattenForm: true,
      acceptSignedForm: true,
    });
  });

  it("shows the build stamp from get_build_info", async () => {
    const { root } = await openedApp();
    expect(root.querySelector(".build-stamp")?.textContent).toMatch(/^v0\.1\.6 · \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  });
});

describe("detection panel", () => {
  const email = finding("email", "ann@example.com", 0, 10);
  const phone = finding("phone_us", "555-123-4567", 1, 40);
  const acme = finding(keyword("Acme"), "ACME", 0, 60);

  it("sends the keyword lines, drops switched-off kinds and never keywords, and marks the rest", async () => {
    localStorage.setItem("quorvane:autodetect-categories", '{"email":false}');
    const { bridge, root } = await openedApp();
    bridge.on("detect_pii", () => detectResult([email, phone, acme]));
    expect(text(root)).toContain("— 3 of 6 turned on");
    await typeInto(keywordBox(root), " Acme \n\nAcme\n");
    await scan(root);

    expect(bridge.callsOf("detect_pii")).toEqual([
      { path: "/docs/Report.pdf", keywords: ["Acme", "Acme"], caseInsensitive: true, ocrPagesPending: [], overrideCap: false },
    ]);
    expect(rowTexts(root)).toEqual(["555-123-4567", "ACME"]);
    expect([...root.querySelectorAll(".pill")].map((p) => p.textContent)).toEqual(["phone (1)", "keyword: Acme (1)"]);
    expect(button(root, "Save the redacted PDF (2 marked)").disabled).toBe(false);
    expect(root.querySelector(".row .badge")?.getAttribute("aria-label")).toBe("Category: phone");
  });

  it("stores a switch change in full without starting a scan", async () => {
    const { bridge, root } = await openedApp();
    const dateSwitch = [...root.querySelectorAll<HTMLLabelElement>(".switch")].find((l) => l.textContent === "Dates")!;
    await setChecked(dateSwitch.querySelector("input")!, true);
    expect(JSON.parse(localStorage.getItem("quorvane:autodetect-categories")!)).toEqual({
      email: true,
      phone_us: true,
      ssn: true,
      credit_card: true,
      zip_us: false,
      date: true,
    });
    expect(bridge.callsOf("detect_pii")).toHaveLength(0);
  });

  it.each([
    ["a switch", async (root: HTMLElement) => {
      const dates = [...root.querySelectorAll<HTMLLabelElement>(".switch")].find((l) => l.textContent === "Dates")!;
      await setChecked(dates.querySelector("input")!, true);
    }],
    ["a keyword", (root: HTMLElement) => typeInto(keywordBox(root), "Acme")],
  ])("after a change of %s marks the findings out of date and saves only after a new scan", async (_name, change) => {
    const { bridge, root } = await openedApp();
    bridge.on("detect_pii", () => detectResult([email, phone]));
    await scan(root);
    const save = () => button(root, /^Save the redacted PDF/);
    expect(save().disabled).toBe(false);
    expect(root.querySelector(".out-of-date")).toBeNull();

    await change(root);
    expect(root.querySelector("p.out-of-date")?.textContent).toBe(
      "The keywords or switches changed since the last scan, so these results are out of date. Scan again before saving.",
    );
    expect(root.querySelector(".review.out-of-date")).not.toBeNull();
    expect(save().disabled).toBe(true);
    await click(save());
    expect(bridge.saveDialogCalls).toHaveLength(0);

    await scan(root);
    expect(root.querySelector(".out-of-date")).toBeNull();
    expect(save().disabled).toBe(false);
  });

  it("restores the previous findings and marks when OCR is cancelled, and shows other failures", async () => {
    const { bridge, root } = await openedApp();
    bridge.on("detect_pii", () => detectResult([email, phone]));
    await scan(root);
    await setChecked(rows(root)[0].querySelector("input")!, false);
    expect(button(root, /^Save the redacted PDF/).textContent).toBe("Save the redacted PDF (1 marked)");

    const run = deferred();
    bridge.on("detect_pii", () => run.promise);
    await scan(root);
    expect(rows(root)).toHaveLength(0);
    await during(() => bridge.emit("ocr:progress", { page: 3, total: 50, elapsed_ms: 3000 }));
    expect(text(root)).toContain("Reading scanned text");
    expect(text(root)).toContain("Page 3 of 50\u00a0(about 47 sec left)");
    await click(button(root.querySelector(".veil")!, "Cancel"));
    expect(bridge.callsOf("ocr_cancel")).toEqual([{}]);
    await during(() => run.reject("OCR cancelled"), 10);

    expect(rowTexts(root)).toEqual(["ann@example.com", "555-123-4567"]);
    expect(rows(root).map((r) => r.querySelector("input")!.checked)).toEqual([false, true]);
    expect(errorLine(root)).toBeNull();
    expect(root.querySelector(".veil")).toBeNull();

    bridge.on("detect_pii", () => {
      throw "Couldn't open PDF for detection: gone";
    });
    await scan(root);
    expect(rows(root)).toHaveLength(0);
    expect(errorLine(root)).toBe("Couldn't open PDF for detection: gone");
  });

  it("filters a run's findings by the switches as they were when it started", async () => {
    const { bridge, root } = await openedApp();
    const run = deferred<DetectResult>();
    bridge.on("detect_pii", () => run.promise);
    await scan(root);
    const emailSwitch = [...root.querySelectorAll<HTMLLabelElement>(".switch")].find((l) => l.textContent === "Email addresses")!;
    await setChecked(emailSwitch.querySelector("input")!, false);
    await during(() => run.resolve(detectResult([email, phone])), 10);
    expect(rowTexts(root)).toEqual(["ann@example.com", "555-123-4567"]);

    bridge.on("detect_pii", () => detectResult([email, phone]));
    await scan(root);
    expect(rowTexts(root)).toEqual(["555-123-4567"]);
  });

  // A pick on the page starts a second run while a scan is still going; replies may come in either order.
  it.each([
    ["the older run answers first", ["older", "newer"]],
    ["the newer run answers first", ["newer", "older"]],
  ])("shows only the newer run's findings when %s", async (_name, order) => {
    const line = "Call Acme";
    const pageText: PageTextWire = {
      joined: line,
      char_bounds: Array.from(line).map((_, i) => ({ left: 100 + i * 10, bottom: 700, right: 110 + i * 10, top: 712 })),
    };
    const { bridge, root } = await openedApp(new FakeBridge().on("get_page_text", () => pageText));
    const runs = { older: deferred<DetectResult>(), newer: deferred<DetectResult>() };
    const replies = { older: detectResult([email]), newer: detectResult([acme]) };
    const pending = [runs.older, runs.newer];
    bridge.on("detect_pii", () => pending.shift()!.promise);
    await scan(root);
    await pressOnPage(root, { x: 165, y: 706 });
    expect(bridge.callsOf("detect_pii").map((a) => a.keywords)).toEqual([[], ["Acme"]]);

    const [first, second] = order as ("older" | "newer")[];
    await during(() => runs[first].resolve(replies[first]), 10);
    // The newer run is the one the panel waits for.
    expect(button(root, "Scan for sensitive info").disabled).toBe(first === "older");
    await during(() => runs[second].resolve(replies[second]), 10);
    expect(rowTexts(root)).toEqual(["ACME"]);
    expect(button(root, "Scan for sensitive info").disabled).toBe(false);
  });

  it("shows the busy text only after 250 ms", async () => {
    const { bridge, root } = await openedApp();
    const run = deferred();
    bridge.on("detect_pii", () => run.promise);
    await click(button(root, "Scan for sensitive info"));
    await settle(150);
    expect(text(root)).not.toContain("Looking through your document…");
    await waitFor(() => text(root).includes("Looking through your document…"));
    await during(() => run.resolve(detectResult([])), 10);
    expect(text(root)).not.toContain("Looking through your document…");
  });

  it("offers the pages left over by the cap and scans them with the override", async () => {
    const remaining = Array.from({ length: 30 }, (_, i) => 50 + i);
    const { bridge, root } = await openedApp(
      new FakeBridge().on("open_pdf", () => makeDoc({ page_count: 80, ocr_pages_pending: [0, 1, 2] })),
    );
    expect(text(root)).toContain("This document has scanned pages — we'll use OCR to read them when you find or click words.");
    bridge.on("detect_pii", () =>
      detectResult([], { ocr_recall_per_page: [[0, 0.9], [2, 0.95]], ocr_pages_remaining: remaining }),
    );
    await scan(root);
    expect(bridge.callsOf("detect_pii")[0].ocrPagesPending).toEqual([0, 1, 2]);
    expect(text(root)).not.toContain("This document has scanned pages");
    await click(button(root, "Scan remaining 30 pages (~15 sec)"));
    await settle(10);
    expect(bridge.callsOf("detect_pii")[1]).toMatchObject({ ocrPagesPending: [0, 2, ...remaining], overrideCap: true });
  });

  it("says how many text pages were not cross-checked and checks them with the override", async () => {
    const unchecked = Array.from({ length: 10 }, (_, i) => 50 + i);
    const { bridge, root } = await openedApp(new FakeBridge().on("open_pdf", () => makeDoc({ page_count: 60 })));
    bridge.on("detect_pii", () => detectResult([], { crosscheck_pages_remaining: unchecked }));
    await scan(root);
    expect(root.querySelector(".not-cross-checked")?.textContent).toBe(
      "10 pages were not cross-checked against their image.",
    );
    bridge.on("detect_pii", () => detectResult([]));
    await click(button(root, "Scan remaining 10 pages (~5 sec)"));
    await settle(10);
    expect(bridge.callsOf("detect_pii")[1]).toMatchObject({ ocrPagesPending: [], overrideCap: true });
    expect(root.querySelector(".not-cross-checked")).toBeNull();
    expect(maybeButton(root, /^Scan remaining/)).toBeUndefined();
  });

  it("keeps the caps lifted for the document through word picks and rescans, until another one opens", async () => {
    const remaining = Array.from({ length: 10 }, (_, i) => 50 + i);
    const line = "Call Acme";
    const bridge = new FakeBridge()
      .on("open_pdf", () => makeDoc({ page_count: 60, ocr_pages_pending: [0, 1, 2] }))
      .on("get_page_text", () => ({
        joined: line,
        char_bounds: Array.from(line).map((_, i) => ({ left: 100 + i * 10, bottom: 700, right: 110 + i * 10, top: 712 })),
      }))
      .on("detect_pii", () => detectResult([], { ocr_recall_per_page: [[0, 0.9], [1, 0.9], [2, 0.9]], ocr_pages_remaining: remaining }));
    const { root } = await openedApp(bridge);
    layOutPageBox(root);
    await scan(root);
    bridge.on("detect_pii", () => detectResult([], { ocr_recall_per_page: remaining.map((p) => [p, 0.9]) }));
    await click(button(root, "Scan remaining 10 pages (~5 sec)"));
    await settle(10);
    await pressOnPage(root, { x: 175, y: 706 });
    await settle(10);
    await typeInto(keywordBox(root), "Acme\npear");
    await scan(root);
    const lifted = { ocrPagesPending: [0, 1, 2, ...remaining], overrideCap: true };
    expect(bridge.callsOf("detect_pii").slice(1)).toMatchObject([lifted, { ...lifted, keywords: ["Acme"] }, { ...lifted, keywords: ["Acme", "pear"] }]);

    await openByDrop(bridge, root, "/docs/Other.pdf");
    await scan(root);
    expect(bridge.callsOf("detect_pii").at(-1)).toMatchObject({ path: "/docs/Other.pdf", ocrPagesPending: [0, 1, 2], overrideCap: false });
  });

  it("toggles a group from its pill and hovers rows onto their page", async () => {
    const { bridge, root } = await openedApp();
    bridge.on("render_page", () => renderedPage(2));
    const second = finding("email", "bob@example.com", 0, 50);
    bridge.on("detect_pii", () => detectResult([email, second, phone]));
    await scan(root);
    await setChecked(rows(root)[0].querySelector("input")!, false);
    const pill = () => [...root.querySelectorAll<HTMLButtonElement>(".pill")].find((p) => p.textContent === "email (2)")!;
    expect(pill().classList.contains("off")).toBe(true);
    expect(pill().title).toBe("Toggle all email matches on");
    await click(pill());
    expect(pill().title).toBe("Toggle all email matches off");
    await click(pill());
    expect(button(root, /^Save the redacted PDF/).textContent).toBe("Save the redacted PDF (1 marked)");

    expect(root.querySelectorAll(".overlay")).toHaveLength(0);
    await click(button(root, "All"));
    expect(root.querySelectorAll(".overlay")).toHaveLength(2);
    const phoneRow = rows(root).find((r) => r.textContent?.includes("555"))!;
    await during(() => phoneRow.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })), 10);
    await during(() => phoneRow.dispatchEvent(new MouseEvent("mouseenter")), 10);
    expect(bridge.callsOf("render_page")).toEqual([{ path: "/docs/Report.pdf", pageIndex: 1, scale: 2 }]);
    expect(text(root)).toContain("Page 2 of 2");
    expect(root.querySelector(".overlay.hovered")).not.toBeNull();
  });
});

describe("boxes on turned and shifted pages", () => {
  it("places each box where the picture shows its text, on page 0 and on a rendered page", async () => {
    // A finding near the lower-left corner of a 200 by 100 pt box that starts at 10,-50.
    const visible_box = { left: 10, bottom: -50, right: 210, top: 50 };
    const corner = { ...finding("email", "a@b.co", 0, 0), page_index: 0 };
    corner.match_info = { ...corner.match_info, rect_pt: { left: 20, bottom: -40, right: 60, top: -30 } };
    const bridge = new FakeBridge()
      .on("open_pdf", () => makeDoc({ width_pt: 100, height_pt: 200, px_width: 200, px_height: 400, rotation: 90, visible_box }))
      .on("render_page", () => ({ ...renderedPage(2), pt_width: 100, pt_height: 200, rotation: 270, visible_box }))
      .on("detect_pii", () => detectResult([corner, { ...corner, page_index: 1 }]));
    const { root } = await openedApp(bridge);
    await scan(root);
    const placed = () => {
      const style = root.querySelector<HTMLElement>(".overlay")!.style;
      return [style.left, style.top, style.width, style.height].map((v) => Math.round(parseFloat(v) * 1000) / 1000);
    };
    expect(placed()).toEqual([10, 5, 10, 20]);
    await click(root.querySelector<HTMLButtonElement>("[aria-label='Next page']")!);
    await waitFor(() => text(root).includes("Page 2 of 2"));
    expect(placed()).toEqual([80, 75, 10, 20]);
  });
});

describe("picking words on the page", () => {
  // "Call Acme Corp, today": 10 points per character from x = 100, between y = 700 and 712.
  const line = "Call Acme Corp, today";
  const pageText: PageTextWire = {
    joined: line,
    char_bounds: Array.from(line).map((_, i) => ({ left: 100 + i * 10, bottom: 700, right: 110 + i * 10, top: 712 })),
  };

  async function pickingApp() {
    const bridge = new FakeBridge().on("get_page_text", () => pageText).on("detect_pii", () => detectResult([]));
    const { root } = await openedApp(bridge);
    layOutPageBox(root);
    return { bridge, root };
  }

  it("toggles the clicked word in the keyword list and rescans each time, reading the page text once", async () => {
    const { bridge, root } = await pickingApp();
    await pressOnPage(root, { x: 175, y: 706 });
    expect(keywordBox(root).value).toBe("Acme");
    await typeInto(keywordBox(root), "pear\nACME");
    await pressOnPage(root, { x: 155, y: 706 });
    expect(keywordBox(root).value).toBe("pear");
    await pressOnPage(root, { x: 242, y: 706 });
    expect(keywordBox(root).value).toBe("pear");
    expect(bridge.callsOf("detect_pii").map((a) => a.keywords)).toEqual([["Acme"], ["pear"]]);
    expect(bridge.callsOf("get_page_text")).toEqual([{ path: "/docs/Report.pdf", pageIndex: 0, ocrPagesPending: [] }]);
  });

  it("reads a scanned page's text through OCR once, showing the wait, and drops the scanned-pages hint", async () => {
    const reply = deferred<PageTextWire>();
    const bridge = new FakeBridge()
      .on("open_pdf", () => makeDoc({ ocr_pages_pending: [0] }))
      .on("get_page_text", () => reply.promise)
      .on("detect_pii", () => detectResult([]));
    const { root } = await openedApp(bridge);
    const hint = "This document has scanned pages";
    expect(text(root)).toContain(hint);
    await pressOnPage(root, { x: 175, y: 706 });
    expect(bridge.callsOf("get_page_text")).toEqual([{ path: "/docs/Report.pdf", pageIndex: 0, ocrPagesPending: [0] }]);
    expect(text(root)).toContain("Reading page text…");
    await during(() => reply.resolve(pageText), 10);
    expect(text(root)).not.toContain("Reading page text…");
    expect(text(root)).not.toContain(hint);
    expect(keywordBox(root).value).toBe("Acme");
    await pressOnPage(root, { x: 115, y: 706 });
    expect(keywordBox(root).value).toBe("Acme\nCall");
    expect(bridge.callsOf("get_page_text")).toHaveLength(1);
  });

  it("takes a clicked word from OCR on a page whose layer the scan distrusted", async () => {
    const symbols: PageTextWire = { ...pageText, joined: "➎✓❵➎ ✓❵➎✓ ❵➎✓❵, ➎✓❵➎✓" };
    const bridge = new FakeBridge()
      .on("get_page_text", (args) => ((args.ocrPagesPending as number[]).includes(0) ? pageText : symbols))
      .on("detect_pii", () => detectResult([], { pdfium_blind_pages: [0] }));
    const { root } = await openedApp(bridge);
    layOutPageBox(root);
    await pressOnPage(root, { x: 175, y: 706 });
    expect(keywordBox(root).value).toBe("✓❵➎✓");
    await typeInto(keywordBox(root), "");
    await pressOnPage(root, { x: 175, y: 706 });
    expect(keywordBox(root).value).toBe("Acme");
    expect(bridge.callsOf("get_page_text").map((a) => a.ocrPagesPending)).toEqual([[], [0]]);
  });

  it("treats a press that moves 4 pixels or less as a click", async () => {
    const { root } = await pickingApp();
    await pressOnPage(root, { x: 175, y: 706 }, { x: 179, y: 706 });
    expect(keywordBox(root).value).toBe("Acme");
  });

  it("adds every word under a drag once, scans once, and never removes", async () => {
    const { bridge, root } = await pickingApp();
    await typeInto(keywordBox(root), "acme");
    await pressOnPage(root, { x: 105, y: 690 }, { x: 235, y: 720 });
    expect(keywordBox(root).value).toBe("acme\nCall\nCorp");
    expect(bridge.callsOf("detect_pii")).toHaveLength(1);
    await pressOnPage(root, { x: 105, y: 690 }, { x: 235, y: 720 });
    expect(bridge.callsOf("detect_pii")).toHaveLength(1);
    expect(keywordBox(root).value).toBe("acme\nCall\nCorp");
  });

  it("shows a page-text failure in the sidebar and asks again at the next pick", async () => {
    const { bridge, root } = await pickingApp();
    bridge.on("get_page_text", () => {
      throw "OCR failed on page 1: engine error";
    });
    await pressOnPage(root, { x: 175, y: 706 });
    expect(errorLine(root)).toBe("Couldn't read text for page 1: OCR failed on page 1: engine error");
    bridge.on("get_page_text", () => pageText);
    await pressOnPage(root, { x: 175, y: 706 });
    expect(bridge.callsOf("get_page_text")).toHaveLength(2);
    expect(keywordBox(root).value).toBe("Acme");
  });

  it("renders every page but the first on each visit and shows page 0 from the open result", async () => {
    const bridge = new FakeBridge()
      .on("open_pdf", () => makeDoc({ page_count: 3 }))
      .on("render_page", (args) => ({ ...renderedPage(Number(args.pageIndex) + 1, 3), png_data_url: `data:image/png;base64,P${args.pageIndex}` }));
    const { root } = await openedApp(bridge);
    const image = () => root.querySelector("img")!.getAttribute("src");
    const previous = () => root.querySelector<HTMLButtonElement>("[aria-label='Previous page']")!;
    const next = () => root.querySelector<HTMLButtonElement>("[aria-label='Next page']")!;
    expect(previous().disabled).toBe(true);

    await click(next());
    await click(next());
    expect(next().disabled).toBe(true);
    expect(image()).toBe("data:image/png;base64,P2");
    await click(previous());
    await click(previous());
    expect(bridge.callsOf("render_page").map((a) => a.pageIndex)).toEqual([1, 2, 1]);
    expect(image()).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(text(root)).toContain("Page 1 of 3");
    expect(root.querySelector("img")!.getAttribute("alt")).toBe("Page 1 of Report.pdf");
  });

  it("keeps the page on screen when rendering another page fails", async () => {
    const { bridge, root } = await pickingApp();
    bridge.on("render_page", () => {
      throw "Page index 1 out of range";
    });
    await click(button(root, "›"));
    expect(errorLine(root)).toBe("Couldn't render page 2: Page index 1 out of range");
    expect(text(root)).toContain("Page 1 of 2");
  });
});

const verify: VerifyReport = {
  body_text_leaks: [],
  raw_byte_leaks: [],
  info_dict_leaks: [],
  xmp_leaks: [],
  annotation_leaks: [],
  over_redaction_leaks: [],
  not_checked: ["optional content layers", "signed-document signature payloads"],
  needles_checked: 2,
};
const report = (patch: Partial<RedactionReport> = {}): RedactionReport => ({
  redactions_applied: 2,
  output_path: "/out/out.pdf",
  bytes_written: 1000,
  verify,
  leak_summary: null,
  auto_retry_succeeded: false,
  write_fallback_count: 0,
  ...patch,
});

describe("saving and the verification result", () => {
  const email = finding("email", "ann@example.com", 0, 10);
  const acme = finding(keyword("Acme"), "Acme", 1, 4);
  const leak: LeakSummary = {
    primary: { category: "body_text", detect_category: { kind: "email" }, needle: "ann@example.com", page: 1, found_in: "page 1 text" },
    items: [
      { category: "body_text", detect_category: { kind: "email" }, needle: "ann@example.com", page: 1, found_in: "page 1 text" },
      { category: "raw_bytes", detect_category: { kind: "email" }, needle: "ann@example.com", page: null, found_in: "object 9" },
    ],
    total: 2,
  };

  async function savedApp(reply: RedactionReport, detect: Partial<DetectResult> = {}, doc = makeDoc()) {
    const bridge = new FakeBridge()
      .on("open_pdf", () => doc)
      .on("detect_pii", () => detectResult([email, acme], { pdfium_blind_pages: [1], ...detect }))
      .on("apply_redactions", () => reply);
    const root = await mountApp(bridge);
    await openByDrop(bridge, root, "/docs/Form.PDF");
    await scan(root);
    await click(button(root, /^Save the redacted PDF/));
    await settle(10);
    return { bridge, root };
  }

  it("proposes the user's file name, sends the marked findings and the unticked ones as kept, and shows All clear", async () => {
    const doc = makeDoc({ file_name: "Form.PDF", flattened_path: "/tmp/quorvane-flattened/Form.flat.42.pdf", ocr_pages_pending: [1] });
    const bridge = new FakeBridge()
      .on("open_pdf", () => doc)
      .on("detect_pii", () => detectResult([email, acme], { pdfium_blind_pages: [0] }))
      .on("apply_redactions", () => report());
    const root = await mountApp(bridge);
    await openByDrop(bridge, root, "/docs/Form.PDF");
    await scan(root);
    await setChecked(rows(root)[1].querySelector("input")!, false);
    await click(button(root, "Save the redacted PDF (1 marked)"));
    await settle(10);

    expect(bridge.saveDialogCalls).toEqual([{ defaultPath: "/docs/Form-redacted.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }]);
    expect(bridge.callsOf("apply_redactions")).toEqual([
      {
        inputPath: "/tmp/quorvane-flattened/Form.flat.42.pdf",
        outputPath: "/out/out.pdf",
        detections: [email],
        ocrPagesPending: [1],
        pdfiumBlindPages: [0],
        keptFindings: [acme],
      },
    ]);
    expect(root.querySelector(".all-clear-line")?.textContent).toBe(
      "All clear. We double-checked out.pdf — the text you marked is gone.",
    );
    expect(root.querySelector(".kept-values")?.textContent).toBe("Kept as you chose: 1 value on page 2.");
    expect(root.querySelector(".not-read-from-image")).toBeNull();
    expect(root.querySelector(".what-we-checked")?.textContent).toContain(
      "Couldn't fully check: alternate-view layers (some PDFs swap content depending on print vs. screen) and the cryptographic signature on digitally-signed documents. Most files don't use these — if yours does, the redaction may not cover those spots.",
    );
  });

  it("ends the save silently when the dialog is cancelled and shows a failing save", async () => {
    const bridge = new FakeBridge().on("detect_pii", () => detectResult([email])).on("apply_redactions", () => {
      throw "Couldn't save the redacted PDF: disk full";
    });
    bridge.saveDialogResult = () => null;
    const root = await mountApp(bridge);
    await openByDrop(bridge, root);
    await scan(root);
    await click(button(root, /^Save the redacted PDF/));
    expect(bridge.callsOf("apply_redactions")).toHaveLength(0);
    bridge.saveDialogResult = () => "/out/x.pdf";
    await click(button(root, /^Save the redacted PDF/));
    await settle(10);
    expect(root.querySelector(".save-error")?.textContent).toBe("Couldn't save the redacted PDF: disk full");
  });

  it("lists OCR pages below a recall of 0.85 and not those at 0.85", async () => {
    const pictured_pages: PicturedPage[] = [
      { page: 4, reason: "no_text_layer" },
      { page: 5, reason: "no_text_layer" },
    ];
    const { root } = await savedApp(report({ pictured_pages }), { ocr_recall_per_page: [[5, 0.85], [4, 0.84]] });
    const advisory = root.querySelector(".ocr-advisory")?.textContent ?? "";
    expect(advisory).toContain("We used OCR on 2 pages because the text in your file was unreadable.");
    expect(advisory).toContain("Pages worth a closer look:");
    expect(advisory).toContain("Page 5 was hard to read clearly — worth double-checking before sharing.");
    expect(advisory).not.toContain("Page 6 was");
  });

  it("names the pages saved as pictures with their reasons, and the OCR advisory for every page OCR read", async () => {
    const pictured_pages: PicturedPage[] = [
      { page: 0, reason: "untrusted_text_layer" },
      { page: 1, reason: "uneditable_text" },
      { page: 2, reason: "uneditable_text" },
      { page: 3, reason: "uneditable_text" },
      { page: 4, reason: "no_text_layer" },
    ];
    const { root } = await savedApp(report({ pictured_pages }), { ocr_recall_per_page: [[0, 0.95], [4, 0.95]] });
    expect(root.querySelector(".pictured-pages")?.textContent).toBe(
      "Saved as pictures: page 1 (a text layer that could not be trusted); pages 2–4 (text that could not be edited); page 5 (no text layer).",
    );
    expect(root.querySelector(".ocr-advisory p")?.textContent).toBe(
      "We used OCR on 2 pages because the text in your file was unreadable.",
    );

    // Pages OCR read that stayed text or kept their scan: the advisory and its closer look all the same.
    const plain = await savedApp(report(), { ocr_recall_per_page: [[0, 0.95], [1, 0.4]] });
    const advisory = plain.root.querySelector(".ocr-advisory");
    expect(advisory?.querySelector("p")?.textContent).toBe("We used OCR on 2 pages because the text in your file was unreadable.");
    expect(advisory?.querySelector("summary")?.textContent).toBe("What does this mean?");
    expect([...(advisory?.querySelectorAll(".look-again li") ?? [])].map((li) => li.textContent)).toEqual([
      "Page 2 was hard to read clearly — worth double-checking before sharing.",
    ]);
    expect(plain.root.querySelector(".pictured-pages")).toBeNull();
    // Every finding was marked: none was kept.
    expect(plain.root.querySelector(".kept-values")).toBeNull();
    expect(plain.bridge.callsOf("apply_redactions")[0]).toMatchObject({ keptFindings: [] });
  });

  it("names in All clear the pages no run read from their image", async () => {
    const { root } = await savedApp(report(), {
      ocr_recall_per_page: [[1, 0.95]],
      crosscheck_pages_remaining: [1, ...Array.from({ length: 10 }, (_, i) => 50 + i)],
    });
    expect(root.querySelector(".all-clear-line")).not.toBeNull();
    expect(root.querySelector(".all-clear .not-read-from-image")?.textContent).toBe(
      'Pages 51–60 were not checked against their image; "Scan remaining" checks them.',
    );
  });

  it("mentions the retry in the All clear sentence", async () => {
    const { root } = await savedApp(report({ auto_retry_succeeded: true }));
    expect(root.querySelector(".all-clear-line")?.textContent).toBe(
      "All clear. We found a leftover scrap in out.pdf's file properties, cleaned it up, and re-checked. The text you marked is gone.",
    );
  });

  it("keeps a leaking file under the warning name only after the typed confirmation", async () => {
    const { bridge, root } = await savedApp(report({ leak_summary: leak }));
    bridge.on("save_anyway", () => "/out/out.UNREDACTED.pdf");
    const panel = () => root.querySelector<HTMLElement>(".leak-panel");
    expect(panel()?.getAttribute("aria-label")).toBe("The redaction didn't fully take.");
    expect(panel()?.querySelector(".leak-body")?.textContent).toContain(
      '"ann@example.com" (detected as an email address) is still readable on page 1.',
    );
    expect(panel()?.querySelector(".leak-body")?.textContent).toMatch(/ Plus 1 other place, mostly email addresses \(1\)\.$/);
    expect(panel()?.textContent).toContain("the file will be renamed out.UNREDACTED.pdf so it's harder to share by accident.");

    await click(button(root, "Show technical details"));
    expect([...root.querySelectorAll(".details li")].map((li) => li.textContent)).toEqual([
      "ann@example.com — page 1 text",
      "ann@example.com — object 9",
    ]);
    expect(button(root, "Hide technical details").getAttribute("aria-expanded")).toBe("true");

    const saveAnyway = () => button(root, "Save anyway");
    expect(saveAnyway().disabled).toBe(true);
    await typeInto(root.querySelector<HTMLInputElement>("input.confirm")!, "  Save ANYWAY ");
    expect(saveAnyway().disabled).toBe(false);
    await click(saveAnyway());
    await settle(10);
    expect(bridge.callsOf("save_anyway")).toEqual([{ savedPath: "/out/out.pdf" }]);
    expect(panel()).toBeNull();
    expect(root.querySelector(".notice")?.textContent).toBe(
      "Renamed to out.UNREDACTED.pdf so it's harder to share by accident.",
    );
    // The file still holds the leaks: the result says so, and never "All clear."
    expect(root.querySelector(".all-clear-line")).toBeNull();
    expect(root.textContent).not.toContain("All clear.");
    expect(root.querySelector(".kept-line")?.textContent).toBe(
      "Kept as-is. You kept out.UNREDACTED.pdf as it is. The text you marked is still in it (2 places) — don't share it as a redacted copy.",
    );
    expect([...root.querySelectorAll(".kept-with-leaks li")].map((li) => li.textContent)).toEqual([
      "ann@example.com — page 1 text",
      "ann@example.com — object 9",
    ]);
    expect(root.querySelector(".save-anyway")).toBeNull();
  });

  it("claims no All clear when a scan closed the result while the rename was under way", async () => {
    const { bridge, root } = await savedApp(report({ leak_summary: leak }));
    const rename = deferred<string>();
    bridge.on("save_anyway", () => rename.promise);
    await typeInto(root.querySelector<HTMLInputElement>("input.confirm")!, "save anyway");
    await click(button(root, "Save anyway"));
    await scan(root);
    await during(() => rename.resolve("/out/out.UNREDACTED.pdf"), 10);
    expect(root.querySelector(".notice")?.textContent).toBe(
      "Renamed to out.UNREDACTED.pdf so it's harder to share by accident.",
    );
    expect(root.querySelector(".all-clear-line")).toBeNull();
    expect(root.querySelector(".leak-panel")).toBeNull();
  });

  it("discards the file to the trash, and shows a trash failure in the save error line", async () => {
    const { bridge, root } = await savedApp(report({ leak_summary: leak }));
    bridge.on("discard_redacted", () => {
      throw "Couldn't move /out/out.pdf to Trash: no trash. You can drag it to the Trash yourself if you want to discard it.";
    });
    await click(button(root, "Discard to Trash"));
    await settle(10);
    expect(root.querySelector(".save-error")?.textContent).toMatch(/^Couldn't move \/out\/out.pdf to Trash/);
    expect(root.querySelector(".leak-panel")).not.toBeNull();

    bridge.on("discard_redacted", () => null);
    await click(button(root, "Discard to Trash"));
    await settle(10);
    expect(root.querySelector(".leak-panel")).toBeNull();
    expect(root.querySelector(".notice")?.textContent).toBe("Moved to Trash.");
  });

  it("adjusts by going to the leaked finding's page and flashing it for 1500 ms", async () => {
    const keywordLeak: LeakSummary = {
      primary: { category: "raw_bytes", detect_category: keyword("Acme"), needle: "acme", page: null, found_in: "object 3" },
      items: [{ category: "raw_bytes", detect_category: keyword("Acme"), needle: "acme", page: null, found_in: "object 3" }],
      total: 1,
    };
    const { bridge, root } = await savedApp(report({ leak_summary: keywordLeak }));
    expect(root.querySelector(".leak-body")?.textContent).toContain('"acme" is buried in the file.');
    bridge.on("render_page", () => renderedPage(2));
    await click(button(root, "Adjust and re-save"));
    await settle(20);
    expect(root.querySelector(".leak-panel")).toBeNull();
    expect(bridge.callsOf("render_page")).toEqual([{ path: "/docs/Form.PDF", pageIndex: 1, scale: 2 }]);
    expect(root.querySelector(".row.flash")?.textContent).toContain("Acme");
    expect(root.querySelector(".overlay.flash")).not.toBeNull();
    await waitFor(() => root.querySelector(".row.flash") === null, 5000);
    expect(button(root, /^Save the redacted PDF/).textContent).toBe("Save the redacted PDF (2 marked)");
  }, 10000);

  it("closes the panel without moving when no finding matches the needle", async () => {
    const annotationOnly: LeakSummary = {
      primary: { category: "annotation", needle: "hidden note", page: 2, found_in: "page 2 annotation" },
      items: [{ category: "annotation", needle: "hidden note", page: 2, found_in: "page 2 annotation" }],
      total: 1,
    };
    const { bridge, root } = await savedApp(report({ leak_summary: annotationOnly }));
    await click(button(root, "Adjust and re-save"));
    expect(root.querySelector(".leak-panel")).toBeNull();
    expect(bridge.callsOf("render_page")).toHaveLength(0);
  });

  it("clears findings, keywords and the result on a new open; a failed open keeps everything", async () => {
    const { bridge, root } = await savedApp(report());
    await typeInto(keywordBox(root), "Acme");
    bridge.on("open_pdf", () => {
      throw { kind: "message", data: "Not a PDF file." };
    });
    await openByDrop(bridge, root, "/docs/broken.pdf");
    expect(rows(root)).toHaveLength(2);
    expect(root.querySelector(".all-clear-line")).not.toBeNull();
    expect(keywordBox(root).value).toBe("Acme");
    bridge.on("open_pdf", () => makeDoc({ file_name: "next.pdf" }));
    await openByDrop(bridge, root, "/docs/next.pdf");
    expect(rows(root)).toHaveLength(0);
    expect(root.querySelector(".all-clear-line")).toBeNull();
    expect(keywordBox(root).value).toBe("");
    expect(text(root)).toContain("Click a word on the page to add it to the keyword list");
  });
});

describe("the file's own texts", () => {
  const card: FileTextFinding = { place: "bookmarks", category: { kind: "credit_card" }, matched_text: "6495-3091-6528-8923" };
  const name: FileTextFinding = { place: "bookmarks", category: keyword("Okonkwo-Lindqvist"), matched_text: "Okonkwo-Lindqvist" };
  const phone: FileTextFinding = { place: "notes", category: { kind: "phone_us" }, matched_text: "(212) 555-0135" };
  const ssn: FileTextFinding = { place: "scripts", category: { kind: "ssn" }, matched_text: "001-43-9286" };
  const groups = (root: HTMLElement) =>
    [...root.querySelectorAll(".group")].map((g) => [
      g.querySelector(".group-header .badge")?.textContent,
      [...g.querySelectorAll(".row .matched")].map((m) => m.textContent),
    ]);
  const missing = (root: HTMLElement) => [...root.querySelectorAll(".keyword-missing")].map((p) => p.textContent);

  async function scannedApp(reply: RedactionReport = report()) {
    const { bridge, root } = await openedApp();
    bridge
      .on("detect_pii", () => detectResult([], { file_texts: [card, name, phone, ssn] }))
      .on("apply_redactions", () => reply);
    await typeInto(keywordBox(root), "Okonkwo-Lindqvist\nBerkshire");
    await scan(root);
    return { bridge, root };
  }

  it("lists them in one group per place, says which keyword is nowhere, and saves what stays ticked", async () => {
    const { bridge, root } = await scannedApp();
    expect(groups(root)).toEqual([
      ["In the bookmarks", ["6495-3091-6528-8923", "Okonkwo-Lindqvist"]],
      ["In notes", ["(212) 555-0135"]],
      ["In scripts", ["001-43-9286"]],
    ]);
    expect([...root.querySelectorAll(".pill")].map((p) => p.textContent)).toEqual([
      "In the bookmarks (2)",
      "In notes (1)",
      "In scripts (1)",
    ]);
    expect(missing(root)).toEqual(["Berkshire — not found in this document"]);
    expect(text(root)).not.toContain("Nothing sensitive found yet.");

    await click(button(root, "In notes (1)"));
    expect(button(root, "Save the redacted PDF (3 marked)").disabled).toBe(false);
    await click(button(root, "None"));
    expect(button(root, "Save the redacted PDF (0 marked)").disabled).toBe(true);
    await click(button(root, "All"));
    await setChecked(rows(root)[0].querySelector("input")!, false);
    await click(button(root, "Save the redacted PDF (3 marked)"));
    await settle(10);
    expect(bridge.callsOf("apply_redactions")).toEqual([
      expect.objectContaining({ detections: [], keptFindings: [], fileTexts: [name, phone, ssn] }),
    ]);
  });

  it("keeps a keyword found only in a bookmark saveable, and counts in the result what went from each place", async () => {
    const { root } = await scannedApp(
      report({
        file_texts_removed: [
          { place: "bookmarks", removed: 2 },
          { place: "notes", removed: 1 },
          { place: "scripts", removed: 1 },
        ],
      }),
    );
    await click(button(root, "Save the redacted PDF (4 marked)"));
    await settle(10);
    expect(root.querySelector(".all-clear-line")?.textContent).toBe(
      "All clear. We double-checked out.pdf — the text you marked is gone.",
    );
    expect(root.querySelector(".file-texts-removed")?.textContent).toBe(
      "Also gone from the file's own texts: 2 in the bookmarks, 1 in notes, and 1 in scripts.",
    );
  });

  it("says a keyword is not found when nothing at all answers it, and drops switched-off kinds there too", async () => {
    localStorage.setItem("quorvane:autodetect-categories", '{"credit_card":false}');
    const { bridge, root } = await openedApp();
    bridge.on("detect_pii", () => detectResult([], { file_texts: [card] }));
    await typeInto(keywordBox(root), "Berkshire");
    await scan(root);
    expect(missing(root)).toEqual(["Berkshire — not found in this document"]);
    expect(text(root)).toContain("Nothing sensitive found yet.");
    expect(rows(root)).toEqual([]);
  });
});

describe("keeping the user's review", () => {
  const email = finding("email", "ann@example.com", 0, 10);
  const phone = finding("phone_us", "555-123-4567", 1, 40);
  const marked = (root: HTMLElement) =>
    rows(root).map((r) => [r.querySelector(".matched")?.textContent, r.querySelector<HTMLInputElement>("input")!.checked]);
  const sidebarOpen = (root: HTMLElement) => root.querySelector(".content.collapsed") === null;
  const escape = () => during(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  const leakOf = (needle: string): LeakSummary => {
    const item = { category: "raw_bytes" as const, detect_category: { kind: "email" as const }, needle, page: null, found_in: "object 9" };
    return { primary: item, items: [item], total: 1 };
  };
  it("keeps each untick across rescans by page, place and kind, and ticks what is new", async () => {
    const { bridge, root } = await openedApp();
    bridge.on("detect_pii", () => detectResult([email, phone]));
    await scan(root);
    await setChecked(rows(root)[0].querySelector("input")!, false);

    // The same address again, one at another place, one as another kind at the same place.
    const elsewhere = finding("email", "ann@example.com", 1, 10);
    const asKeyword = finding(keyword("ann@example.com"), "ann@example.com", 0, 10);
    bridge.on("detect_pii", () => detectResult([email, elsewhere, phone, asKeyword]));
    await scan(root);
    expect(marked(root)).toEqual([
      ["ann@example.com", false],
      ["ann@example.com", true],
      ["555-123-4567", true],
      ["ann@example.com", true],
    ]);
    expect(button(root, /^Save the redacted PDF/).textContent).toBe("Save the redacted PDF (3 marked)");

    // A group turned off stays off; a ticked-again finding stays ticked.
    await click(button(root, "phone (1)"));
    await setChecked(rows(root)[0].querySelector("input")!, true);
    await scan(root);
    expect(marked(root).map(([, on]) => on)).toEqual([true, true, false, true]);

    // Another document starts afresh.
    bridge.on("open_pdf", () => makeDoc({ file_name: "next.pdf" }));
    await openByDrop(bridge, root, "/docs/next.pdf");
    bridge.on("detect_pii", () => detectResult([email, phone]));
    await scan(root);
    expect(marked(root).map(([, on]) => on)).toEqual([true, true]);
  });

  it("goes to a finding's page on a row click and toggles only from the check box", async () => {
    const { bridge, root } = await openedApp();
    bridge.on("render_page", () => renderedPage(2)).on("detect_pii", () => detectResult([email, phone]));
    await scan(root);
    const phoneRow = () => rows(root).find((r) => r.textContent?.includes("555"))!;
    for (const part of [".matched", ".page-pill", ".badge"]) {
      await click(phoneRow().querySelector(part)!);
      await settle(10);
      expect(phoneRow().querySelector<HTMLInputElement>("input")!.checked).toBe(true);
    }
    expect(bridge.callsOf("render_page")).toEqual([{ path: "/docs/Report.pdf", pageIndex: 1, scale: 2 }]);
    expect(text(root)).toContain("Page 2 of 2");
    await click(phoneRow().querySelector("input")!);
    expect(phoneRow().querySelector<HTMLInputElement>("input")!.checked).toBe(false);
    expect(button(root, /^Save the redacted PDF/).textContent).toBe("Save the redacted PDF (1 marked)");
  });

  it.each([
    ["a save under way", "pending"],
    ["All clear", report()],
    ["a leak", report({ leak_summary: leakOf("ann@example.com") })],
    ["a failed save", "failure"],
  ] as const)("leaves the sidebar open on Escape while it shows %s", async (_name, outcome) => {
    const reply = deferred<RedactionReport>();
    const bridge = new FakeBridge().on("detect_pii", () => detectResult([email])).on("apply_redactions", () => {
      if (outcome === "pending") return reply.promise;
      if (outcome === "failure") throw "Couldn't write /out/out.pdf";
      return outcome;
    });
    const { root } = await openedApp(bridge);
    await scan(root);
    await click(button(root, /^Save the redacted PDF/));
    await settle(10);
    await escape();
    expect(sidebarOpen(root)).toBe(true);
    expect(localStorage.getItem("quorvane:sidebar-open")).toBeNull();
  });

  it("lets no other document replace one being saved or one whose leak awaits an answer", async () => {
    const reply = deferred<RedactionReport>();
    const bridge = new FakeBridge().on("detect_pii", () => detectResult([email])).on("apply_redactions", () => reply.promise);
    bridge.openDialogResult = () => "/docs/other.pdf";
    const { root } = await openedApp(bridge);
    await scan(root);
    await click(button(root, /^Save the redacted PDF/));
    await settle(10);
    expect(button(root, "Choose PDF…").disabled).toBe(true);
    await during(() => bridge.drag("drop", ["/docs/other.pdf"]));
    await click(button(root, "Choose PDF…"));
    await during(() => reply.resolve(report({ leak_summary: leakOf("ann@example.com") })), 10);
    await during(() => bridge.drag("drop", ["/docs/other.pdf"]));
    await settle(10);
    expect(bridge.callsOf("open_pdf")).toHaveLength(1);
    expect(root.querySelector(".leak-panel")).not.toBeNull();
    expect(button(root, "Choose PDF…").disabled).toBe(true);

    bridge.on("discard_redacted", () => null);
    await click(button(root, "Discard to Trash"));
    await settle(10);
    expect(button(root, "Choose PDF…").disabled).toBe(false);
    await openByDrop(bridge, root, "/docs/other.pdf");
    expect(bridge.callsOf("open_pdf")).toHaveLength(2);
  });

  it.each([
    ["Adjust and re-save", async (root: HTMLElement) => click(button(root, "Adjust and re-save"))],
    ["a new scan", async (root: HTMLElement) => scan(root)],
  ])("names the leaking file still on disk after %s and offers to discard or keep it", async (_name, close) => {
    const bridge = new FakeBridge()
      .on("detect_pii", () => detectResult([email]))
      .on("apply_redactions", () => report({ output_path: "/out/deep/out-redacted.pdf", leak_summary: leakOf("ann@example.com") }))
      .on("discard_redacted", () => null);
    const { root } = await openedApp(bridge);
    await scan(root);
    await click(button(root, /^Save the redacted PDF/));
    await settle(10);
    await close(root);
    await settle(10);
    expect(root.querySelector(".leak-panel")).toBeNull();
    expect(root.querySelector(".leftover p")?.textContent).toBe(
      "The file with the leak is still on disk: /out/deep/out-redacted.pdf",
    );
    await escape();
    expect(sidebarOpen(root)).toBe(true);
    await click(button(root, "Discard it to Trash"));
    await settle(10);
    expect(bridge.callsOf("discard_redacted")).toEqual([{ savedPath: "/out/deep/out-redacted.pdf" }]);
    expect(root.querySelector(".leftover")).toBeNull();
    expect(root.querySelector(".notice")?.textContent).toBe("Moved to Trash.");

    await click(button(root, /^Save the redacted PDF/));
    await settle(10);
    await close(root);
    await settle(10);
    await click(button(root, "Keep it"));
    expect(root.querySelector(".leftover")).toBeNull();
    expect(bridge.callsOf("discard_redacted")).toHaveLength(1);
  });
});

describe("sidebar preference and keys", () => {
  const keyDown = (init: KeyboardEventInit) =>
    during(() => window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init })));
  const toggle = (root: HTMLElement) => root.querySelector<HTMLButtonElement>(".sidebar-toggle")!;

  it("starts collapsed for a stored 0 and toggles with Ctrl+\\ except inside text fields", async () => {
    localStorage.setItem("quorvane:sidebar-open", "0");
    const { root } = await openedApp();
    expect(toggle(root).getAttribute("aria-label")).toBe("Expand sidebar");
    expect(toggle(root).title).toBe("Expand (Cmd+\\)");
    expect(toggle(root).textContent).toBe("‹");
    expect(root.querySelector(".content.collapsed")).not.toBeNull();

    await keyDown({ key: "\\", ctrlKey: true });
    expect(localStorage.getItem("quorvane:sidebar-open")).toBe("1");
    expect(toggle(root).getAttribute("aria-label")).toBe("Collapse sidebar");
    expect(toggle(root).title).toBe("Collapse (Cmd+\\ or Esc)");
    expect(toggle(root).getAttribute("aria-expanded")).toBe("true");

    keywordBox(root).focus();
    await keyDown({ key: "\\", ctrlKey: true });
    await keyDown({ key: "Escape" });
    expect(toggle(root).getAttribute("aria-label")).toBe("Collapse sidebar");
    keywordBox(root).blur();

    await keyDown({ key: "Escape" });
    expect(localStorage.getItem("quorvane:sidebar-open")).toBe("0");
    await click(toggle(root));
    expect(localStorage.getItem("quorvane:sidebar-open")).toBe("1");
  });

  // Focus in a field that takes typed text keeps both keys for the field; any other focus lets them act.
  it.each([
    ["the keyword box", false, (root: HTMLElement) => keywordBox(root)],
    ["a review-row check box", true, (root: HTMLElement) => root.querySelector<HTMLInputElement>(".row input")!],
    ["a category switch", true, (root: HTMLElement) => root.querySelector<HTMLInputElement>(".switch input")!],
    ["the Scan button", true, (root: HTMLElement) => button(root, "Scan for sensitive info")],
  ])("with the focus on %s, Ctrl+\\ and Escape act on the sidebar: %s", async (_name, acts, target) => {
    const bridge = new FakeBridge().on("detect_pii", () => detectResult([finding("email", "ann@example.com")]));
    const { root } = await openedApp(bridge);
    await scan(root);
    target(root).focus();
    await keyDown({ key: "\\", ctrlKey: true });
    expect(toggle(root).getAttribute("aria-label")).toBe(acts ? "Expand sidebar" : "Collapse sidebar");
    await keyDown({ key: "\\", ctrlKey: true });
    if (acts) target(root).focus();
    await keyDown({ key: "Escape" });
    expect(localStorage.getItem("quorvane:sidebar-open")).toBe(acts ? "0" : null);
  });

  it("starts open with no stored value and survives a storage that throws", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    const { root } = await openedApp();
    expect(toggle(root).getAttribute("aria-label")).toBe("Collapse sidebar");
    expect(text(root)).toContain("— 4 of 6 turned on");
    await click(toggle(root));
    expect(toggle(root).getAttribute("aria-label")).toBe("Expand sidebar");
  });

  it("has no sidebar and one column without a document", async () => {
    const root = await mountApp(new FakeBridge());
    expect(root.querySelector(".sidebar")).toBeNull();
    expect(root.querySelector(".content.single")).not.toBeNull();
    expect(maybeButton(root, "Scan for sensitive info")).toBeUndefined();
  });
});
