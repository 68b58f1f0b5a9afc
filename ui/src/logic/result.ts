import type { Category, Detection, LeakCategory, LeakItem, LeakSummary, PicturedPage, PictureReason } from "../types";

/** The text after the last "/" or "\". */
export function lastPathComponent(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

const PDF_SUFFIX = /\.pdf$/i;

export function defaultSaveName(chosenPath: string): string {
  return `${lastPathComponent(chosenPath).replace(PDF_SUFFIX, "")}-redacted.pdf`;
}

/** The default name in the folder of the user's file, where the save dialog starts. */
export function defaultSavePath(chosenPath: string): string {
  const cut = Math.max(chosenPath.lastIndexOf("/"), chosenPath.lastIndexOf("\\"));
  return chosenPath.slice(0, cut + 1) + defaultSaveName(chosenPath);
}

export function unredactedName(outputName: string): string {
  return `${outputName.replace(PDF_SUFFIX, "")}.UNREDACTED.pdf`;
}

interface LeakWording {
  headline: string;
  where: (page: number | null) => string;
  explanation: string;
}

export const LEAK_WORDING: Record<LeakCategory, LeakWording> = {
  over_redaction: {
    headline: "The saved file may be unusable — much more text was removed than you asked for.",
    where: () => "across the file",
    explanation:
      "Your redaction removed substantially more text than you marked. This usually means the PDF uses fonts our redactor can't safely edit (bank statements, some medical reports, and PDFs with custom typefaces are common examples). The file has been saved but is likely unusable — review it carefully before sharing. We're working on supporting PDFs like this; check back in a week or two.",
  },
  body_text: {
    headline: "The redaction didn't fully take.",
    where: (page) => (page === null ? "still readable in the saved file" : `still readable on page ${page}`),
    explanation:
      "Anyone reading this file with software like Adobe Acrobat or ChatGPT can copy out the word directly. This is a known limitation with how some PDFs store their text — nothing wrong with your file, and the rest of your redactions look fine.",
  },
  raw_bytes: {
    headline: "A copy of the word is still hidden in the file.",
    where: () => "buried in the file",
    explanation:
      "We removed it from where it shows on the page — but a copy survived in the file's raw data. ChatGPT, search engines, and forensics tools can still find it even though the page looks clean.",
  },
  annotation: {
    headline: "A copy of the word is still in a comment on the file.",
    where: (page) => (page === null ? "in a comment in the file" : `in a sticky-note or link on page ${page}`),
    explanation:
      "Sticky notes and clickable links sit next to the page but aren't part of it. Anyone hovering over them — or any AI tool that reads the file — can read the text.",
  },
  info_dict: {
    headline: "A copy of the word is in the file's properties.",
    where: () => "in the file's properties",
    explanation:
      "These properties travel with the file even when you share it. Click File → Get Info on the saved file and you'd see it; ChatGPT reads this section when summarising a PDF.",
  },
  pixels: {
    headline: "The redaction didn't fully take.",
    where: (page) => (page === null ? "still visible in the saved file" : `still visible on page ${page}`),
    explanation:
      "It no longer sits in the page's text, but the page's picture still shows it: anyone looking at the page, or running text recognition on it, can read it.",
  },
  xmp: {
    headline: "A copy of the word is in a hidden info block.",
    where: () => "in a hidden info block",
    explanation:
      "Some design apps and PDF editors leave a second 'about this file' note embedded in the file. Not visible on the page; specialised software can read it.",
  },
};

const ASIDE_PHRASES: Record<string, string> = {
  email: "an email address",
  phone_us: "a phone number",
  ssn: "an SSN",
  credit_card: "a credit card number",
  zip_us: "a ZIP code",
  date: "a date",
};

const KIND_GROUP_LABELS: Record<string, string> = {
  email: "email addresses",
  phone_us: "phone numbers",
  ssn: "SSNs",
  credit_card: "credit card numbers",
  zip_us: "ZIP codes",
  date: "dates",
};

function kindGroupLabel(category: Category): string {
  return category.kind === "keyword" ? `keyword "${category.term}"` : KIND_GROUP_LABELS[category.kind];
}

export type Styled = { text: string; style?: "bold" | "italic" };

export const LEAK_BODY_OPENING = "We saved your file, then re-opened it to check our work.";

/** The leak panel's body for its primary item, as runs of plain, bold and italic text. */
export function leakBody(primary: LeakItem): Styled[] {
  const wording = LEAK_WORDING[primary.category];
  const runs: Styled[] = [{ text: `${LEAK_BODY_OPENING} ` }];
  if (primary.category === "over_redaction" || primary.needle === "") {
    runs.push({ text: wording.explanation });
    return runs;
  }
  runs.push({ text: `"${primary.needle}"`, style: "bold" });
  const detected = primary.detect_category;
  if (detected && detected.kind !== "keyword") {
    runs.push({ text: " " }, { text: `(detected as ${ASIDE_PHRASES[detected.kind]})`, style: "italic" });
  }
  runs.push({ text: " " }, { text: `is ${wording.where(primary.page)}`, style: "bold" });
  runs.push({ text: `. ${wording.explanation}` });
  return runs;
}

function sameCategory(a?: Category, b?: Category): boolean {
  if (!a || !b) return a === b;
  return groupKeyOf(a) === groupKeyOf(b);
}

const groupKeyOf = (c: Category) => (c.kind === "keyword" ? `keyword:${c.term}` : c.kind);

function sameItem(a: LeakItem, b: LeakItem): boolean {
  return (
    a.category === b.category &&
    a.needle === b.needle &&
    (a.page ?? null) === (b.page ?? null) &&
    a.found_in === b.found_in &&
    sameCategory(a.detect_category, b.detect_category)
  );
}

/** " Plus … other places …" naming the two kinds most of the other leak places belong to. */
export function leakTail(summary: LeakSummary): string {
  const others = summary.total - 1;
  if (others <= 0) return "";
  const rest = [...summary.items];
  const primaryAt = rest.findIndex((item) => sameItem(item, summary.primary));
  if (primaryAt >= 0) rest.splice(primaryAt, 1);
  const counts = new Map<string, { label: string; count: number }>();
  for (const item of rest) {
    if (!item.detect_category) continue;
    const key = groupKeyOf(item.detect_category);
    const entry = counts.get(key) ?? { label: kindGroupLabel(item.detect_category), count: 0 };
    entry.count++;
    counts.set(key, entry);
  }
  // Array.prototype.sort is stable, so equal counts keep their first-seen order.
  const named = [...counts.values()].sort((a, b) => b.count - a.count).slice(0, 2);
  const noun = others === 1 ? "place" : "places";
  if (named.length === 0) return ` Plus ${others} other ${noun} where this came up.`;
  return ` Plus ${others} other ${noun}, mostly ${named.map((g) => `${g.label} (${g.count})`).join(" and ")}.`;
}

const FRIENDLY_NOT_CHECKED: Record<string, string> = {
  "optional content layers": "alternate-view layers (some PDFs swap content depending on print vs. screen)",
  "signed-document signature payloads": "the cryptographic signature on digitally-signed documents",
  "embedded thumbnails": "small preview images embedded in the file",
};

export function friendlyNotChecked(entry: string): string {
  return Object.prototype.hasOwnProperty.call(FRIENDLY_NOT_CHECKED, entry) ? FRIENDLY_NOT_CHECKED[entry] : entry;
}

/** "a", "a and b", "a, b, and c". */
export function listWording(entries: string[]): string {
  if (entries.length <= 1) return entries.join("");
  if (entries.length === 2) return `${entries[0]} and ${entries[1]}`;
  return `${entries.slice(0, -1).join(", ")}, and ${entries[entries.length - 1]}`;
}

export function allClearSentence(outputName: string, autoRetrySucceeded: boolean): string {
  return autoRetrySucceeded
    ? `We found a leftover scrap in ${outputName}'s file properties, cleaned it up, and re-checked. The text you marked is gone.`
    : `We double-checked ${outputName} — the text you marked is gone.`;
}

/** What the result says once the user kept a leaking file ("Save anyway"): never that it is clean. */
export function keptWithLeaksSentence(outputName: string, summary: LeakSummary): string {
  const places = summary.items.filter((item) => item.category !== "over_redaction").length;
  const overRedacted = summary.items.length > places;
  const sentences = [`You kept ${outputName} as it is.`];
  if (places > 0) {
    sentences.push(
      `The text you marked is still in it (${places} ${places === 1 ? "place" : "places"}) — don't share it as a redacted copy.`,
    );
  }
  if (overRedacted) sentences.push("It may be unusable — much more text was removed than you asked for.");
  return sentences.join(" ");
}

export function ocrUsedSentence(pages: number): string {
  return `We used OCR on ${pages} ${pages === 1 ? "page" : "pages"} because the text in your file was unreadable.`;
}

const PICTURE_REASONS: Record<PictureReason, string> = {
  no_text_layer: "no text layer",
  untrusted_text_layer: "a text layer that could not be trusted",
  uneditable_text: "text that could not be edited",
};

/** 1-based page numbers, runs of three or more written as a range: "1, 3–5, and 9". */
function pageNumbers(pages: number[]): string {
  const parts: string[] = [];
  for (let i = 0; i < pages.length; ) {
    let j = i;
    while (j + 1 < pages.length && pages[j + 1] === pages[j] + 1) j++;
    if (j - i >= 2) parts.push(`${pages[i] + 1}–${pages[j] + 1}`);
    else for (let k = i; k <= j; k++) parts.push(String(pages[k] + 1));
    i = j + 1;
  }
  return listWording(parts);
}

/**
 * The pages saved as pictures, grouped by the reason the report gives for each, in the order of
 * their first page: "Saved as pictures: page 1 (no text layer); pages 2 and 3 (…)." Null for none.
 */
export function picturedPagesLine(pictured: PicturedPage[]): string | null {
  const groups = new Map<PictureReason, number[]>();
  for (const { page, reason } of [...pictured].sort((a, b) => a.page - b.page)) {
    if (!Object.prototype.hasOwnProperty.call(PICTURE_REASONS, reason)) continue;
    const pages = groups.get(reason) ?? [];
    if (!pages.includes(page)) pages.push(page);
    groups.set(reason, pages);
  }
  if (groups.size === 0) return null;
  const parts = [...groups].map(
    ([reason, pages]) => `${pages.length === 1 ? "page" : "pages"} ${pageNumbers(pages)} (${PICTURE_REASONS[reason]})`,
  );
  return `Saved as pictures: ${parts.join("; ")}.`;
}

/**
 * The pages the "All clear." view names as never read from their image: "Pages 51–60 were not
 * checked against their image; "Scan remaining" checks them." Null for none.
 */
export function notReadFromImageLine(pages: number[]): string | null {
  if (pages.length === 0) return null;
  const sorted = [...new Set(pages)].sort((a, b) => a - b);
  const subject = sorted.length === 1 ? `Page ${pageNumbers(sorted)} was` : `Pages ${pageNumbers(sorted)} were`;
  return `${subject} not checked against ${sorted.length === 1 ? "its" : "their"} image; "Scan remaining" checks them.`;
}

/** What the save kept because the user left it unticked: "Kept as you chose: 2 values on pages 1 and 3." Null for none. */
export function keptValuesLine(kept: Detection[]): string | null {
  if (kept.length === 0) return null;
  const pages = [...new Set(kept.map((d) => d.page_index))].sort((a, b) => a - b);
  const values = `${kept.length} ${kept.length === 1 ? "value" : "values"}`;
  return `Kept as you chose: ${values} on ${pages.length === 1 ? "page" : "pages"} ${pageNumbers(pages)}.`;
}

/** Recall below which an OCR'd page is worth a second look. */
export const OCR_RECALL_ADVISORY = 0.85;

/** 0-based pages whose OCR recall is below the advisory line, ascending. */
export function pagesWorthALook(recall: Record<number, number>): number[] {
  return Object.entries(recall)
    .filter(([, value]) => value < OCR_RECALL_ADVISORY)
    .map(([page]) => Number(page))
    .sort((a, b) => a - b);
}

/** The finding behind a leaked needle: an equal text first, else one that contains it. */
export function findingForNeedle(findings: Detection[], needle: string): Detection | undefined {
  const wanted = needle.toLowerCase();
  // An empty needle (an over-redaction item) names no finding; it would "contain" every one.
  if (wanted === "") return undefined;
  return (
    findings.find((d) => d.matched_text.toLowerCase() === wanted) ??
    findings.find((d) => d.matched_text.toLowerCase().includes(wanted))
  );
}
