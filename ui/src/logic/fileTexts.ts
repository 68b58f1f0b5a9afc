import type { Detection, FilePlace, FileTextFinding } from "../types";
import { groupKey, type CategorySwitches, type Marks } from "./findings";
import { listWording } from "./result";

/** The places in the order the back-end reads them, with their group labels. */
export const PLACE_LABELS: Record<FilePlace, string> = {
  bookmarks: "In the bookmarks",
  notes: "In notes",
  links: "In link targets",
  page_labels: "In page labels",
  layers: "In layer names",
  scripts: "In scripts",
  alt_texts: "In alternate texts",
  trailer: "In the file's trailer",
};

const PLACES = Object.keys(PLACE_LABELS) as FilePlace[];

/** A file-text finding's mark key; it never collides with a page finding's, which starts with a page number. */
export function fileTextKey(f: FileTextFinding): string {
  return `file:${f.place}:${groupKey(f.category)}:${f.matched_text}`;
}

export function markedFileTexts(findings: FileTextFinding[], marks: Marks): FileTextFinding[] {
  return findings.filter((f) => marks[fileTextKey(f)] === true);
}

export function markAllFileTexts(findings: FileTextFinding[], on: boolean): Marks {
  const marks: Marks = {};
  for (const f of findings) marks[fileTextKey(f)] = on;
  return marks;
}

/** Keeps every keyword finding and every finding whose category switch is on, as for page findings. */
export function keptFileTexts(findings: FileTextFinding[], switches: CategorySwitches): FileTextFinding[] {
  return findings.filter((f) => f.category.kind === "keyword" || switches[f.category.kind]);
}

export interface PlaceGroup {
  place: FilePlace;
  label: string;
  findings: FileTextFinding[];
}

/** One group per place that has findings, in the back-end's place order. */
export function groupByPlace(findings: FileTextFinding[]): PlaceGroup[] {
  return PLACES.map((place) => ({ place, label: PLACE_LABELS[place], findings: findings.filter((f) => f.place === place) })).filter(
    (g) => g.findings.length > 0,
  );
}

/** The keywords of a run that no finding, on a page or in the file's own texts, answers. */
export function keywordsNotFound(keywords: string[], detections: Detection[], fileTexts: FileTextFinding[]): string[] {
  const found = new Set<string>();
  for (const c of [...detections.map((d) => d.category), ...fileTexts.map((f) => f.category)]) {
    if (c.kind === "keyword") found.add(c.term);
  }
  return [...new Set(keywords.filter((k) => !found.has(k)))];
}

/**
 * What the save took from the file's own texts, place by place: "Also gone from the file's own
 * texts: 2 in the bookmarks and 1 in notes." Null when nothing went from there.
 */
export function fileTextsRemovedLine(removed: { place: FilePlace; removed: number }[]): string | null {
  const parts = removed.filter((r) => r.removed > 0).map((r) => `${r.removed} ${PLACE_LABELS[r.place].replace(/^In/, "in")}`);
  return parts.length === 0 ? null : `Also gone from the file's own texts: ${listWording(parts)}.`;
}
