// Records exchanged with the back-end, in the shapes its commands write them.

export type AutoKind = "email" | "phone_us" | "ssn" | "credit_card" | "zip_us" | "date";

export type Category = { kind: AutoKind } | { kind: "keyword"; term: string };

export interface RectPt {
  left: number;
  bottom: number;
  right: number;
  top: number;
}

export interface TextObjectSpanWire {
  object_index: number;
  start_char: number;
  end_char: number;
}

export interface MatchWire {
  start: number;
  end: number;
  spans: TextObjectSpanWire[];
  rect_pt: RectPt;
  ocr_rects_pt?: RectPt[];
  /** Set for a finding in what an annotation draws: its place in the page's annotations. */
  annotation?: number;
}

export interface Detection {
  category: Category;
  page_index: number;
  matched_text: string;
  match_info: MatchWire;
}

/** Where in the file, besides its pages, a text stands. */
export type FilePlace = "bookmarks" | "notes" | "links" | "page_labels" | "layers" | "scripts" | "alt_texts" | "trailer";

/** A value found in one of the file's own texts outside its pages. */
export interface FileTextFinding {
  place: FilePlace;
  category: Category;
  matched_text: string;
}

export interface DetectResult {
  detections: Detection[];
  ocr_recall_per_page: [number, number][];
  ocr_pages_remaining: number[];
  pdfium_blind_pages?: number[] | null;
  crosscheck_pages_remaining?: number[] | null;
  file_texts?: FileTextFinding[];
}

export interface OcrProgress {
  page: number;
  total: number;
  elapsed_ms: number;
}

export interface OpenedPdf {
  file_name: string;
  page_count: number;
  first_page_png_base64: string;
  width_pt: number;
  height_pt: number;
  px_width: number;
  px_height: number;
  scale: number;
  /** The preview's scale: `scale`, or less for a page too large for a picture at `scale`. */
  scale_used?: number;
  garbage_text_rate: number;
  ocr_pages_pending: number[];
  ocr_write_test_pages: number[];
  page0_hidden_ink_rate: number;
  page0_ocr_text_chars: number;
  page0_pdf_text_chars: number;
  ocr_diag_status: string;
  flattened_path: string | null;
  /** Page 0's turn in degrees clockwise and its visible box in page space. */
  rotation?: number;
  visible_box?: RectPt;
}

export type OpenError =
  | { kind: "fillable_form" }
  | { kind: "xfa_form" }
  | { kind: "signed_form" }
  | { kind: "flatten_failed"; detail?: string }
  | { kind: "message"; data?: string };

export interface RenderedPageWire {
  png_data_url: string;
  px_width: number;
  px_height: number;
  pt_width: number;
  pt_height: number;
  page_number: number;
  total_pages: number;
  scale: number;
  /** The scale the picture was drawn at: `scale`, or less for a page too large for a picture at `scale`. */
  scale_used?: number;
  rotation?: number;
  visible_box?: RectPt;
}

export interface CharRectWire {
  left: number;
  bottom: number;
  right: number;
  top: number;
}

export interface PageTextWire {
  joined: string;
  char_bounds: (CharRectWire | null)[];
}

export interface LeakHit {
  needle: string;
  found_in: string;
}

export interface VerifyReport {
  body_text_leaks: LeakHit[];
  raw_byte_leaks: LeakHit[];
  info_dict_leaks: LeakHit[];
  xmp_leaks: LeakHit[];
  annotation_leaks: LeakHit[];
  over_redaction_leaks: LeakHit[];
  not_checked: string[];
  needles_checked: number;
}

export type LeakCategory =
  | "over_redaction"
  | "body_text"
  | "raw_bytes"
  | "info_dict"
  | "xmp"
  | "annotation"
  | "pixels";

export interface LeakItem {
  category: LeakCategory;
  detect_category?: Category;
  needle: string;
  page: number | null;
  found_in: string;
}

export interface LeakSummary {
  primary: LeakItem;
  items: LeakItem[];
  total: number;
}

export type PictureReason = "no_text_layer" | "untrusted_text_layer" | "uneditable_text";

export interface PicturedPage {
  page: number;
  reason: PictureReason;
}

export interface RedactionReport {
  redactions_applied: number;
  output_path: string;
  bytes_written: number;
  verify: VerifyReport;
  leak_summary: LeakSummary | null;
  auto_retry_succeeded: boolean;
  write_fallback_count: number;
  pictured_pages?: PicturedPage[];
  /** Per place of the file's own texts with findings, how many went. */
  file_texts_removed?: { place: FilePlace; removed: number }[];
}

export interface BuildInfo {
  version: string;
  build_unix_ts: number;
}

/** A position on the page box as fractions of its width and height, from the top-left corner. */
export interface Fraction {
  x: number;
  y: number;
}
