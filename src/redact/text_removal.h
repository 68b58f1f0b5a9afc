// Removal of the text that carries findings on a page that keeps its text
// layer: the finding's own glyphs are cut out of their text objects (and out
// of form objects), a black box is drawn over each line of the finding, and
// whatever the cut could not take goes with its whole text object. Under
// the boxes of OCR findings the glyphs whose centres lie in a box are cut
// the same way, so the words of a text layer outside the boxes stay.
#pragma once

#include "detect/detect.h"
#include "pdfium/fpdf_api.h"
#include "pdfium/matcher.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// Characters [start, end) of one text object.
struct CharRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const CharRange&) const = default;
};

// Text-object ordinal (position among the page's text objects only, as the
// page-text model numbers them) to its merged character ranges.
using ObjectRangeMap = std::map<std::uint64_t, std::vector<CharRange>>;

// One page's findings split by whether their location carries OCR
// rectangles (an empty list counts); both keep the input order.
struct PartitionedFindings {
  std::vector<Detection> ocr;
  std::vector<Detection> text;
};

PartitionedFindings partition_findings(std::span<const Detection> page_findings);

// The spans of the text findings, empty ones left out, each object's ranges
// sorted by start and merged where they overlap or touch.
ObjectRangeMap build_object_range_map(std::span<const Detection> text_findings);

// `rect` with each pair of sides swapped when reversed.
RectPt normalized(RectPt rect);

// Whether the rectangle has positive width and height.
bool has_area(const RectPt& rect);

// Whether the loaded library cuts single glyphs out of text objects. Without
// it a text finding takes its whole text objects.
bool glyph_removal_available();

// Whether the finding's glyphs can be cut: the library can, and the finding
// names characters of the page text.
bool has_glyph_range(const Detection& text_finding);

// The pages below `page_count`, ascending, holding a text finding that
// neither a span nor a glyph cut can remove: its text is drawn inside a form
// object, which other pages may share and which holds other text, so
// without glyph removal such a page is redacted as a picture instead.
std::vector<std::uint32_t> pages_with_unremovable_text(std::span<const Detection> findings, std::uint32_t page_count);

// Every OCR rectangle of the findings, normalised, in order.
std::vector<RectPt> ocr_box_list(std::span<const Detection> ocr_findings);

// What is read from a text object before it is deleted.
struct ObjectState {
  // Index among all the page's objects, which removal takes.
  std::uint64_t page_object_index = 0;
  std::string text;
  FS_MATRIX matrix{};
  // The axis-aligned hull of the rotated bounds, when PDFium reports them.
  std::optional<RectPt> bounds;
  std::vector<CharRange> ranges;
};

// Takes the object at `page_object_index` out of the page and releases it.
// The type is not checked: callers pass text objects only.
std::expected<void, std::string> remove_text_object_at_index(FPDF_PAGE page, std::uint64_t page_object_index);

// Adds a filled, unstroked, opaque black rectangle above the page's other
// objects. The failure is PDFium's error text.
std::expected<void, std::string> add_black_box(FPDF_PAGE page, const RectPt& rect);

// A box along a line of text that is neither horizontal nor vertical: its
// corners in order around it, in page space.
struct TurnedBox {
  float x[4] = {};
  float y[4] = {};
  bool operator==(const TurnedBox&) const = default;
};

// The black box of a turned line: the same filled, unstroked, opaque black
// path as add_black_box, through the four corners.
std::expected<void, std::string> add_black_turned_box(FPDF_PAGE page, const TurnedBox& box);

// The box over one line of a finding: `square` when the line runs along an
// axis of the page, otherwise the turned box along it.
struct LineBox {
  std::optional<RectPt> square;
  TurnedBox turned;
  bool operator==(const LineBox&) const = default;
};

// Each rectangle as a square box, in order.
std::vector<LineBox> square_boxes(std::span<const RectPt> rects);

// The axis-aligned rectangle around the box.
RectPt hull_of(const LineBox& box);

// Draws the box: add_black_box for a square one, add_black_turned_box otherwise.
std::expected<void, std::string> add_black_line_box(FPDF_PAGE page, const LineBox& box);

// The boxes of the text findings on the open page, in finding order: one per
// line of each finding's characters, along the text, as the text-object step
// draws them; a finding whose characters are not on the page gets its
// rectangle, when that has area. Without the page's text every finding gets
// its rectangle.
std::vector<LineBox> finding_line_boxes(FPDF_PAGE page, std::span<const Detection> text_findings);

// Deletes every text object named by the map and boxes its bounds; when
// there are OCR boxes, deletes every remaining text object as well and boxes
// the OCR rectangles; then regenerates the page content. The page stays
// open; the edit reaches a file when the document is saved.
std::expected<void, std::string> redact_text_objects(FPDF_PAGE page, std::uint64_t page_index,
                                                     const ObjectRangeMap& object_ranges,
                                                     std::span<const RectPt> ocr_boxes);

// A picture inside a form that the glyph cut kept out of its areas by moving
// it off the page (its matrix's e and f both set to `marker`): PDFium writes
// the page's copy of the form while the cut runs, so the saved file draws the
// picture there until finish_form_cuts_in_file puts it back at (e, f).
struct MovedFormPicture {
  float marker = 0;
  float e = 0;
  float f = 0;
  bool operator==(const MovedFormPicture&) const = default;
};

// Every picture the cuts of one save moved; each gets a marker of its own.
struct FormPictureMoves {
  std::vector<MovedFormPicture> moved;
  // The next marker: far off any page and exact as a float; none once they run out.
  std::optional<float> next_marker() const;
};

// The text-object step. Cuts the glyphs of every text finding out of the
// page in one call (form objects included), keeping pictures out of the cut;
// drops an ActualText that holds a finding instead of cutting the glyphs it
// stands for; cuts a glyph without a character box by its object's bounds;
// reads the page again and deletes, on the page or inside a form, the whole
// text object of any finding that still reads there or of which a letter or
// digit still stands where it stood (with a diagnostic line); takes out text objects the
// cut left empty; draws one box per line of each finding. Findings whose
// glyphs cannot be cut go as redact_text_objects takes them. Under OCR boxes the glyphs are cut as the module comment
// says; without glyph removal OCR findings go as redact_text_objects takes them. Regenerates the page content.
// Returns the text findings' boxes as finding_line_boxes read them before
// the cut; pictures inside forms that the cut kept out are recorded in `moves`.
// Text findings from `boxed_findings` on are cut without boxes of their own
// (their value shows elsewhere, under other boxes).
std::expected<std::vector<LineBox>, std::string> redact_text_findings(FPDF_PAGE page, std::uint64_t page_index,
                                                                      std::span<const Detection> text_findings,
                                                                      std::span<const RectPt> ocr_boxes,
                                                                      FormPictureMoves& moves,
                                                                      std::size_t boxed_findings = SIZE_MAX);

}  // namespace quorvane
