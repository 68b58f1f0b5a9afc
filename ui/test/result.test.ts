import { describe, expect, it } from "vitest";
import {
  LEAK_BODY_OPENING,
  LEAK_WORDING,
  allClearSentence,
  defaultSaveName,
  defaultSavePath,
  findingForNeedle,
  friendlyNotChecked,
  keptValuesLine,
  keptWithLeaksSentence,
  lastPathComponent,
  leakBody,
  leakTail,
  listWording,
  notReadFromImageLine,
  ocrUsedSentence,
  pagesWorthALook,
  unredactedName,
} from "../src/logic/result";
import type { LeakItem, LeakSummary } from "../src/types";
import { finding, keyword } from "./support/fixtures";

const item = (patch: Partial<LeakItem>): LeakItem => ({
  category: "raw_bytes",
  needle: "x",
  page: null,
  found_in: "object 12",
  ...patch,
});

const plain = (item: LeakItem) =>
  leakBody(item)
    .map((r) => r.text)
    .join("");

describe("file names", () => {
  it.each([
    ["/home/ann/Report.PDF", "Report-redacted.pdf"],
    ["/home/ann/report.pdf", "report-redacted.pdf"],
    ["C:\\Users\\ann\\scan", "scan-redacted.pdf"],
    ["/x/a.pdf.Pdf", "a.pdf-redacted.pdf"],
    ["/x/notes.pdfx", "notes.pdfx-redacted.pdf"],
  ])("proposes for %j the name %j", (chosen, proposed) => {
    expect(defaultSaveName(chosen)).toBe(proposed);
  });

  it.each([
    ["/home/ann/Report.PDF", "/home/ann/Report-redacted.pdf"],
    ["C:\\Users\\ann\\scan", "C:\\Users\\ann\\scan-redacted.pdf"],
    ["report.pdf", "report-redacted.pdf"],
  ])("starts the save dialog for %j at %j, in the folder of the user's file", (chosen, proposed) => {
    expect(defaultSavePath(chosen)).toBe(proposed);
  });

  it("takes the text after the last slash or backslash", () => {
    expect(lastPathComponent("/a/b\\c.pdf")).toBe("c.pdf");
    expect(lastPathComponent("c.pdf")).toBe("c.pdf");
  });

  it.each([
    ["out-redacted.pdf", "out-redacted.UNREDACTED.pdf"],
    ["OUT.PDF", "OUT.UNREDACTED.pdf"],
    ["scan", "scan.UNREDACTED.pdf"],
  ])("warns with %j becoming %j", (name, renamed) => {
    expect(unredactedName(name)).toBe(renamed);
  });
});

describe("leak panel body", () => {
  it("explains an over-redaction without quoting the needle, whatever it is", () => {
    const text = plain(item({ category: "over_redaction", needle: "Acme", detect_category: keyword("Acme") }));
    expect(text).toBe(`${LEAK_BODY_OPENING} ${LEAK_WORDING.over_redaction.explanation}`);
    expect(text).not.toContain('"Acme"');
  });

  it("explains a leak with an empty needle without a quoted word", () => {
    expect(plain(item({ category: "body_text", needle: "" }))).toBe(
      `${LEAK_BODY_OPENING} ${LEAK_WORDING.body_text.explanation}`,
    );
  });

  it("quotes an e-mail needle on page 3 with its aside, where text and explanation", () => {
    const runs = leakBody(item({ category: "body_text", needle: "ann@example.com", page: 3, detect_category: { kind: "email" } }));
    expect(runs.map((r) => r.text).join("")).toBe(
      `We saved your file, then re-opened it to check our work. "ann@example.com" (detected as an email address) is still readable on page 3. ${LEAK_WORDING.body_text.explanation}`,
    );
    expect(runs.filter((r) => r.style === "bold").map((r) => r.text)).toEqual([
      '"ann@example.com"',
      "is still readable on page 3",
    ]);
    expect(runs.filter((r) => r.style === "italic").map((r) => r.text)).toEqual(["(detected as an email address)"]);
  });

  it("says a value the page's picture still shows is visible on its page", () => {
    expect(plain(item({ category: "pixels", needle: "123-45-6789", page: 2, detect_category: { kind: "ssn" } }))).toBe(
      `${LEAK_BODY_OPENING} "123-45-6789" (detected as an SSN) is still visible on page 2. ${LEAK_WORDING.pixels.explanation}`,
    );
  });

  it("shows no aside for a keyword or an unknown category", () => {
    expect(plain(item({ needle: "Acme", detect_category: keyword("Acme") }))).toBe(
      `${LEAK_BODY_OPENING} "Acme" is buried in the file. ${LEAK_WORDING.raw_bytes.explanation}`,
    );
    expect(plain(item({ needle: "Acme" }))).not.toContain("detected as");
  });

  it.each([
    ["body_text", null, "still readable in the saved file"],
    ["annotation", 2, "in a sticky-note or link on page 2"],
    ["annotation", null, "in a comment in the file"],
    ["info_dict", 4, "in the file's properties"],
    ["xmp", null, "in a hidden info block"],
    ["over_redaction", null, "across the file"],
  ] as const)("says %s with page %s is %j", (category, page, where) => {
    expect(LEAK_WORDING[category].where(page)).toBe(where);
  });
});

describe("leak panel tail", () => {
  const primary = item({ category: "body_text", needle: "Acme", page: 1, detect_category: keyword("Acme") });
  const summary = (items: LeakItem[], total = items.length): LeakSummary => ({ primary, items, total });

  it("is empty for a single place", () => {
    expect(leakTail(summary([primary]))).toBe("");
    expect(leakTail(summary([primary], 0))).toBe("");
  });

  it("names a keyword term counted twice", () => {
    const other = item({ needle: "acme", detect_category: keyword("Acme") });
    expect(leakTail(summary([primary, other, { ...other, found_in: "object 13" }]))).toBe(
      ' Plus 2 other places, mostly keyword "Acme" (2).',
    );
  });

  it("names nothing when the other places have no detection category", () => {
    expect(leakTail(summary([primary, item({}), item({ found_in: "XMP packet" })]))).toBe(
      " Plus 2 other places where this came up.",
    );
    expect(leakTail(summary([primary, item({})]))).toBe(" Plus 1 other place where this came up.");
  });

  it("never counts the primary item itself, even when others share its kind", () => {
    const twin = item({ category: "raw_bytes", needle: "Acme", detect_category: keyword("Acme") });
    expect(leakTail(summary([primary, twin]))).toBe(' Plus 1 other place, mostly keyword "Acme" (1).');
    // A second copy equal to the primary is another place and counts.
    expect(leakTail(summary([primary, { ...primary }]))).toBe(' Plus 1 other place, mostly keyword "Acme" (1).');
  });

  it("keeps the two largest groups, equal counts in order of first appearance", () => {
    const email = item({ detect_category: { kind: "email" } });
    const phone = item({ detect_category: { kind: "phone_us" } });
    const ssn = item({ detect_category: { kind: "ssn" } });
    expect(leakTail(summary([email, phone, primary, ssn, ssn, phone]))).toBe(
      " Plus 5 other places, mostly phone numbers (2) and SSNs (2).",
    );
    expect(leakTail(summary([primary, email, phone, ssn]))).toBe(
      " Plus 3 other places, mostly email addresses (1) and phone numbers (1).",
    );
  });

  it("uses total, not the item count, for the number of other places", () => {
    expect(leakTail(summary([primary, item({ detect_category: { kind: "date" } })], 9))).toBe(
      " Plus 8 other places, mostly dates (1).",
    );
  });
});

describe("kept-with-leaks wording", () => {
  const overRedaction = item({ category: "over_redaction", needle: "", found_in: "expected ~3 chars removed" });
  const body = item({ category: "body_text", page: 2, found_in: "page 2 body text" });
  it.each([
    ["one place", [body], "The text you marked is still in it (1 place) — don't share it as a redacted copy."],
    ["two places", [body, item({})], "The text you marked is still in it (2 places) — don't share it as a redacted copy."],
    ["only too much removed", [overRedaction], "It may be unusable — much more text was removed than you asked for."],
    [
      "too much removed and a place",
      [overRedaction, body],
      "The text you marked is still in it (1 place) — don't share it as a redacted copy. It may be unusable — much more text was removed than you asked for.",
    ],
  ])("%s", (_name, items, rest) => {
    const summary: LeakSummary = { primary: items[0], items, total: items.length };
    expect(keptWithLeaksSentence("a.UNREDACTED.pdf", summary)).toBe(`You kept a.UNREDACTED.pdf as it is. ${rest}`);
  });
});

describe("all-clear wording", () => {
  it.each([
    [[], ""],
    [["a"], "a"],
    [["a", "b"], "a and b"],
    [["a", "b", "c"], "a, b, and c"],
    [["a", "b", "c", "d"], "a, b, c, and d"],
  ])("lists %j as %j", (entries, text) => {
    expect(listWording(entries)).toBe(text);
  });

  it("lists the three standard unchecked places by their friendly names", () => {
    const entries = ["optional content layers", "signed-document signature payloads", "embedded thumbnails"];
    expect(listWording(entries.map(friendlyNotChecked))).toBe(
      "alternate-view layers (some PDFs swap content depending on print vs. screen), the cryptographic signature on digitally-signed documents, and small preview images embedded in the file",
    );
    expect(friendlyNotChecked("portfolio covers")).toBe("portfolio covers");
    expect(friendlyNotChecked("toString")).toBe("toString");
  });

  it("writes the success sentence with or without the retry", () => {
    expect(allClearSentence("out.pdf", false)).toBe("We double-checked out.pdf — the text you marked is gone.");
    expect(allClearSentence("out.pdf", true)).toBe(
      "We found a leftover scrap in out.pdf's file properties, cleaned it up, and re-checked. The text you marked is gone.",
    );
    expect(ocrUsedSentence(1)).toBe("We used OCR on 1 page because the text in your file was unreadable.");
    expect(ocrUsedSentence(3)).toBe("We used OCR on 3 pages because the text in your file was unreadable.");
  });

  it.each([
    ["nothing kept", [], null],
    ["one value", [finding("phone_us", "415-555-0132", 0)], "Kept as you chose: 1 value on page 1."],
    [
      "values on three pages in a row and one more",
      [
        finding("phone_us", "415-555-0132", 4),
        finding("email", "ann@example.com", 0),
        finding("phone_us", "415-555-0132", 1),
        finding("phone_us", "415-555-0132", 2),
        finding("email", "ann@example.com", 2),
      ],
      "Kept as you chose: 5 values on pages 1–3 and 5.",
    ],
  ])("says what the save kept: %s", (_name, kept, line) => {
    expect(keptValuesLine(kept)).toBe(line);
  });

  it("flags pages whose OCR recall is below 0.85, ascending", () => {
    expect(pagesWorthALook({ 4: 0.84 })).toEqual([4]);
    expect(pagesWorthALook({ 4: 0.85 })).toEqual([]);
    expect(pagesWorthALook({ 12: 0.1, 4: 0.84, 7: 0.99, 2: 0 })).toEqual([2, 4, 12]);
  });
});

describe("finding behind a needle", () => {
  const contains = finding(keyword("ann"), "Joanna", 1, 0);
  const equal = finding("email", "ANN", 3, 0);

  it("prefers an equal text over one that contains the needle, ignoring case", () => {
    expect(findingForNeedle([contains, equal], "Ann")).toBe(equal);
    expect(findingForNeedle([contains], "ANN")).toBe(contains);
    expect(findingForNeedle([contains, equal], "bob")).toBeUndefined();
  });

  it("finds nothing for an empty needle", () => {
    expect(findingForNeedle([contains, equal], "")).toBeUndefined();
  });
});

describe("pages not read from their image", () => {
  it.each([
    [[], null],
    [[55], 'Page 56 was not checked against its image; "Scan remaining" checks them.'],
    [[59, 50, 51, 52, 53, 54, 55, 56, 57, 58], 'Pages 51–60 were not checked against their image; "Scan remaining" checks them.'],
    [[70, 50, 51, 50], 'Pages 51, 52, and 71 were not checked against their image; "Scan remaining" checks them.'],
  ])("%j gives %j", (pages, line) => {
    expect(notReadFromImageLine(pages)).toBe(line);
  });
});
