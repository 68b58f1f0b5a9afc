import type { Category, Detection } from "../../src/types";

/** A finding with a one-box location; only what the interface reads is filled in. */
export function finding(
  category: Category | Category["kind"],
  text: string,
  page = 0,
  start = 0,
  rect = { left: 72, bottom: 700, right: 144, top: 712 },
): Detection {
  const cat = (typeof category === "string" ? { kind: category } : category) as Category;
  return {
    category: cat,
    page_index: page,
    matched_text: text,
    match_info: { start, end: start + new TextEncoder().encode(text).length, spans: [], rect_pt: rect },
  };
}

export const keyword = (term: string): Category => ({ kind: "keyword", term });
