// What annotations draw on their pages, searched like the pages' text: the
// text objects of every appearance state of every annotation (hidden ones
// too, as the file still holds them), read through their fonts. A finding
// there names its annotation, which leaves the page when the finding is
// saved; nothing of the page's own content is cut for it.
#pragma once

#include "detect/detect.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// One annotation that draws text.
struct DrawnAnnotation {
  // Its position in its page's /Annots.
  std::uint64_t index = 0;
  // Its /Rect in page space.
  RectPt rect;
  // The text objects its appearances draw, each once, in the order read.
  std::vector<std::string> texts;
  bool operator==(const DrawnAnnotation&) const = default;
};

// The annotations of each page of the file that draw text, one entry per
// page of `page_count`. A file the object model cannot read, or a page it
// numbers beyond the count, gives no entry's annotations.
std::vector<std::vector<DrawnAnnotation>> read_drawn_annotations(const std::filesystem::path& path,
                                                                 std::size_t page_count);

// The findings of the rules and keywords in what each annotation draws, in
// annotation order: each with its annotation's rectangle and index, no
// spans, and bytes counted on from `text_end` (the end of the page's own
// text), every annotation's texts after the one before, so no two findings
// of a page share a place. The failure is detect_in_page's.
std::expected<std::vector<Detection>, std::string> detect_in_annotations(std::span<const DrawnAnnotation> annotations,
                                                                         std::uint64_t page_index,
                                                                         std::uint64_t text_end,
                                                                         const std::vector<std::string>& keywords,
                                                                         bool case_insensitive);

// Appends to the run's `findings` those of detect_in_annotations on the
// page, and drops the page's OCR findings that one of these annotations
// draws (drawn_by_annotation): a page read by OCR sees the annotations too.
std::expected<void, std::string> add_annotation_findings(std::vector<Detection>& findings,
                                                         std::span<const DrawnAnnotation> annotations,
                                                         std::uint64_t page_index, std::uint64_t text_end,
                                                         const std::vector<std::string>& keywords,
                                                         bool case_insensitive);

// Whether an annotation of the page with a finding of its own draws what
// the OCR finding `seen` reads, at its place: the annotation leaves the page
// with that finding, and everything it draws with it, so `seen` is the
// same secret.
bool drawn_by_annotation(std::span<const Detection> findings, std::span<const DrawnAnnotation> annotations,
                         const Detection& seen);

}  // namespace quorvane
