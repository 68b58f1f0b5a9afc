import type { AutoKind, Category, Detection } from "../types";

export function identityKey(d: Detection): string {
  const base = `${d.page_index}:${d.match_info.start}:${d.match_info.end}:${d.category.kind}`;
  return d.category.kind === "keyword" ? `${base}:${d.category.term}` : base;
}

export type Marks = Record<string, boolean>;

/** Findings that go into a save: those whose mark is explicitly on. */
export function markedFindings(findings: Detection[], marks: Marks): Detection[] {
  return findings.filter((d) => marks[identityKey(d)] === true);
}

/** Findings the user left unticked: a save keeps what they show where they are. */
export function unmarkedFindings(findings: Detection[], marks: Marks): Detection[] {
  return findings.filter((d) => marks[identityKey(d)] !== true);
}

export function markAll(findings: Detection[], on: boolean): Marks {
  const marks: Marks = {};
  for (const d of findings) marks[identityKey(d)] = on;
  return marks;
}

export const AUTO_KINDS: readonly AutoKind[] = ["email", "phone_us", "ssn", "credit_card", "zip_us", "date"];

export const SWITCH_LABELS: Record<AutoKind, string> = {
  email: "Email addresses",
  phone_us: "Phone numbers",
  ssn: "Social Security numbers",
  credit_card: "Credit card numbers",
  zip_us: "ZIP codes",
  date: "Dates",
};

export type CategorySwitches = Record<AutoKind, boolean>;

export const DEFAULT_SWITCHES: CategorySwitches = {
  email: true,
  phone_us: true,
  ssn: true,
  credit_card: true,
  zip_us: false,
  date: false,
};

/** Reads the stored switches: each boolean key is taken, anything else falls back to its default. */
export function parseSwitches(stored: string | null): CategorySwitches {
  if (stored === null) return { ...DEFAULT_SWITCHES };
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return { ...DEFAULT_SWITCHES };
  }
  const source = parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
  const switches = { ...DEFAULT_SWITCHES };
  for (const kind of AUTO_KINDS) {
    const value = source[kind];
    if (typeof value === "boolean") switches[kind] = value;
  }
  return switches;
}

export function serializeSwitches(switches: CategorySwitches): string {
  const out: Record<string, boolean> = {};
  for (const kind of AUTO_KINDS) out[kind] = switches[kind];
  return JSON.stringify(out);
}

export function switchesSummary(switches: CategorySwitches): string {
  const on = AUTO_KINDS.filter((k) => switches[k]).length;
  return on === 0 ? "— none turned on" : `— ${on} of 6 turned on`;
}

/** Keeps every keyword finding and every finding whose category switch is on. */
export function keptFindings(detections: Detection[], switches: CategorySwitches): Detection[] {
  return detections.filter((d) => d.category.kind === "keyword" || switches[d.category.kind]);
}

const GROUP_LABELS: Record<AutoKind, string> = {
  email: "email",
  phone_us: "phone",
  ssn: "SSN",
  credit_card: "card",
  zip_us: "ZIP",
  date: "date",
};

export function groupKey(category: Category): string {
  return category.kind === "keyword" ? `keyword:${category.term}` : category.kind;
}

export function groupLabel(category: Category): string {
  return category.kind === "keyword" ? `keyword: ${category.term}` : GROUP_LABELS[category.kind];
}

export function shortLabel(category: Category): string {
  return category.kind === "keyword" ? `kw: ${category.term}` : GROUP_LABELS[category.kind];
}

export interface FindingGroup {
  key: string;
  label: string;
  category: Category;
  findings: Detection[];
}

/** Review-list groups: automatic kinds in their fixed order, then keyword groups in locale order. */
export function groupFindings(findings: Detection[], collator: Intl.Collator = new Intl.Collator()): FindingGroup[] {
  const groups = new Map<string, FindingGroup>();
  for (const d of findings) {
    const key = groupKey(d.category);
    let group = groups.get(key);
    if (!group) {
      group = { key, label: groupLabel(d.category), category: d.category, findings: [] };
      groups.set(key, group);
    }
    group.findings.push(d);
  }
  for (const group of groups.values()) {
    group.findings.sort((a, b) => a.page_index - b.page_index || a.match_info.start - b.match_info.start);
  }
  const all = [...groups.values()];
  const automatic = AUTO_KINDS.flatMap((kind) => all.filter((g) => g.category.kind === kind));
  const keywords = all.filter((g) => g.category.kind === "keyword").sort((a, b) => collator.compare(a.label, b.label));
  return [...automatic, ...keywords];
}

/** Merges one run's per-page OCR recall into what the document has gathered so far. */
export function gatherOcrRecall(
  recall: Record<number, number>,
  pages: number[],
  perPage: [number, number][],
): { recall: Record<number, number>; pages: number[] } {
  const nextRecall = { ...recall };
  const nextPages = [...pages];
  for (const [page, value] of perPage) {
    nextRecall[page] = value;
    if (!nextPages.includes(page)) nextPages.push(page);
  }
  return { recall: nextRecall, pages: nextPages };
}

/** Pages a run with the cap lifted asks for: the OCR'd pages, then the remaining ones, each once. */
export function overridePages(ocrPages: number[], remaining: number[]): number[] {
  return [...new Set([...ocrPages, ...remaining])];
}

/** The pages a run with the cap lifted reads that the last run left: OCR pages and pages not cross-checked, each once. */
export function pagesLeftByTheCaps(ocrRemaining: number[], crosscheckRemaining: number[]): number[] {
  return [...new Set([...ocrRemaining, ...crosscheckRemaining])];
}

/** Pages that no run of the document read from their image: not cross-checked last time, nor ever recognized. */
export function pagesNotReadFromTheImage(crosscheckRemaining: number[], ocrPages: number[]): number[] {
  return crosscheckRemaining.filter((page) => !ocrPages.includes(page)).sort((a, b) => a - b);
}

/** What a detection run looked for: the keywords it was given and the switches it kept findings by. */
export interface ScanInputs {
  keywords: string[];
  switches: CategorySwitches;
}

/**
 * Whether the findings of a run made with `scanned` no longer answer what the sidebar asks now:
 * a keyword or a switch changed since. Without a run nothing is out of date.
 */
export function findingsOutOfDate(scanned: ScanInputs | null, now: ScanInputs): boolean {
  if (scanned === null) return false;
  if (AUTO_KINDS.some((kind) => scanned.switches[kind] !== now.switches[kind])) return true;
  return (
    scanned.keywords.length !== now.keywords.length || scanned.keywords.some((k, i) => k !== now.keywords[i])
  );
}
