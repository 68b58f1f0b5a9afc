#include "redact/text_removal.h"

#include "core/diagnostics.h"
#include "core/errors.h"
#include "pdfium/drawn_objects.h"
#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "redact/failure_text.h"
#include "text/needles.h"
#include "text/utf.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <set>
#include <unordered_map>
#include <utility>

namespace quorvane {
namespace {

using redact_text::fill;
using redact_text::last_error_or;

bool is_text_object(FPDF_PAGEOBJECT object) {
  return object != nullptr && pdfium::api().FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_TEXT;
}

std::expected<pdfium::TextPage, std::string> open_text_page(FPDF_PAGE page) {
  pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page));
  if (!text_page) {
    return std::unexpected(
        fill("Couldn't open page text iterator for redaction: {} (this should never happen on a normal PDF)",
             pdfium::last_error_text()));
  }
  return text_page;
}

std::optional<RectPt> hull_of_rotated_bounds(FPDF_PAGEOBJECT object) {
  FS_QUADPOINTSF quad{};
  if (!pdfium::api().FPDFPageObj_GetRotatedBounds(object, &quad)) return std::nullopt;
  return RectPt{
      .left = std::min({quad.x1, quad.x2, quad.x3, quad.x4}),
      .bottom = std::min({quad.y1, quad.y2, quad.y3, quad.y4}),
      .right = std::max({quad.x1, quad.x2, quad.x3, quad.x4}),
      .top = std::max({quad.y1, quad.y2, quad.y3, quad.y4}),
  };
}

// The states of the text objects the map names, in ascending page-object order.
std::expected<std::vector<ObjectState>, std::string> capture_object_states(FPDF_PAGE page,
                                                                           const ObjectRangeMap& object_ranges) {
  const auto& pdf = pdfium::api();
  auto text_page = TRY(open_text_page(page));
  std::vector<ObjectState> states;
  const int object_count = pdf.FPDFPage_CountObjects(page);
  std::uint64_t ordinal = 0;
  for (int i = 0; i < object_count; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (!is_text_object(object)) continue;
    if (auto named = object_ranges.find(ordinal); named != object_ranges.end()) {
      ObjectState state{.page_object_index = static_cast<std::uint64_t>(i)};
      state.text = text_object_text(object, text_page.get());
      if (!pdf.FPDFPageObj_GetMatrix(object, &state.matrix)) {
        return std::unexpected(fill("Couldn't capture text-object state at index {} (font/matrix read failed)", i));
      }
      state.bounds = hull_of_rotated_bounds(object);
      state.ranges = named->second;
      states.push_back(std::move(state));
    }
    ++ordinal;
  }
  return states;
}

}  // namespace

PartitionedFindings partition_findings(std::span<const Detection> page_findings) {
  PartitionedFindings parts;
  for (const Detection& finding : page_findings) {
    (finding.match_info.ocr_rects_pt ? parts.ocr : parts.text).push_back(finding);
  }
  return parts;
}

ObjectRangeMap build_object_range_map(std::span<const Detection> text_findings) {
  ObjectRangeMap map;
  for (const Detection& finding : text_findings) {
    for (const TextObjectSpanWire& span : finding.match_info.spans) {
      if (span.start_char < span.end_char) map[span.object_index].push_back({span.start_char, span.end_char});
    }
  }
  for (auto& [object, ranges] : map) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CharRange& a, const CharRange& b) { return a.start < b.start; });
    std::vector<CharRange> merged;
    for (const CharRange& range : ranges) {
      if (!merged.empty() && range.start <= merged.back().end) {
        merged.back().end = std::max(merged.back().end, range.end);
      } else {
        merged.push_back(range);
      }
    }
    ranges = std::move(merged);
  }
  return map;
}

std::vector<std::uint32_t> pages_with_unremovable_text(std::span<const Detection> findings, std::uint32_t page_count) {
  std::vector<std::uint32_t> pages;
  for (const Detection& finding : findings) {
    if (finding.match_info.ocr_rects_pt || finding.page_index >= page_count) continue;
    if (build_object_range_map(std::span(&finding, 1)).empty() && !has_glyph_range(finding)) {
      pages.push_back(static_cast<std::uint32_t>(finding.page_index));
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

RectPt normalized(RectPt rect) {
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.bottom > rect.top) std::swap(rect.bottom, rect.top);
  return rect;
}

bool has_area(const RectPt& rect) { return rect.right - rect.left > 0 && rect.top - rect.bottom > 0; }

std::vector<RectPt> ocr_box_list(std::span<const Detection> ocr_findings) {
  std::vector<RectPt> boxes;
  for (const Detection& finding : ocr_findings) {
    if (!finding.match_info.ocr_rects_pt) continue;
    for (const RectPt& rect : *finding.match_info.ocr_rects_pt) boxes.push_back(normalized(rect));
  }
  return boxes;
}

std::expected<void, std::string> remove_text_object_at_index(FPDF_PAGE page, std::uint64_t page_object_index) {
  const auto& pdf = pdfium::api();
  FPDF_PAGEOBJECT object =
      page_object_index <= INT_MAX ? pdf.FPDFPage_GetObject(page, static_cast<int>(page_object_index)) : nullptr;
  if (object == nullptr) {
    return std::unexpected(fill("Couldn't fetch object at index {}: {}", page_object_index, pdfium::last_error_text()));
  }
  if (!pdf.FPDFPage_RemoveObject(page, object)) {
    return std::unexpected(fill("Couldn't remove text object: {}", last_error_or("FPDFPage_RemoveObject")));
  }
  // Once removed, the page no longer owns the object.
  pdfium::OwnedPageObject removed(object);
  return {};
}

std::expected<void, std::string> add_black_box(FPDF_PAGE page, const RectPt& rect) {
  return add_black_turned_box(page, TurnedBox{.x = {rect.left, rect.right, rect.right, rect.left},
                                              .y = {rect.bottom, rect.bottom, rect.top, rect.top}});
}

std::expected<void, std::string> redact_text_objects(FPDF_PAGE page, std::uint64_t page_index,
                                                     const ObjectRangeMap& object_ranges,
                                                     std::span<const RectPt> ocr_boxes) {
  const auto& pdf = pdfium::api();
  if (!object_ranges.empty()) {
    auto states = TRY(capture_object_states(page, object_ranges));
    // From the highest index down, so each removal leaves the lower indices valid.
    std::vector<RectPt> boxes;
    for (auto state = states.rbegin(); state != states.rend(); ++state) {
      if (state->bounds && has_area(*state->bounds)) {
        boxes.push_back(*state->bounds);
      }
      if (auto removed = remove_text_object_at_index(page, state->page_object_index); !removed) return removed;
    }
    for (const RectPt& box : boxes) {
      if (auto drawn = add_black_box(page, box); !drawn) {
        return std::unexpected(fill("Couldn't draw redaction rectangle: {}", drawn.error()));
      }
    }
  }
  if (!ocr_boxes.empty()) {
    // OCR boxes cannot tell which text object drew a word: every one goes.
    for (int i = pdf.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
      if (!is_text_object(pdf.FPDFPage_GetObject(page, i))) continue;
      if (auto removed = remove_text_object_at_index(page, static_cast<std::uint64_t>(i)); !removed) return removed;
    }
    for (const RectPt& box : ocr_boxes) {
      if (!has_area(box)) continue;
      if (auto drawn = add_black_box(page, box); !drawn) {
        return std::unexpected(fill("Couldn't draw OCR redaction rectangle: {}", drawn.error()));
      }
    }
  }
  if (!pdf.FPDFPage_GenerateContent(page)) {
    return std::unexpected(
        fill("Couldn't regenerate content on page {}: {}", page_index, last_error_or("FPDFPage_GenerateContent")));
  }
  return {};
}


bool glyph_removal_available() { return pdfium::is_bound() && pdfium::has_glyph_removal(pdfium::api()); }

bool has_glyph_range(const Detection& text_finding) {
  return !text_finding.match_info.ocr_rects_pt && text_finding.match_info.start < text_finding.match_info.end &&
         glyph_removal_available();
}

std::expected<void, std::string> add_black_turned_box(FPDF_PAGE page, const TurnedBox& box) {
  const auto& pdf = pdfium::api();
  pdfium::OwnedPageObject path(pdf.FPDFPageObj_CreateNewPath(box.x[0], box.y[0]));
  if (!path) return std::unexpected(last_error_or("FPDFPageObj_CreateNewPath"));
  for (int corner = 1; corner < 4; ++corner) {
    if (!pdf.FPDFPath_LineTo(path.get(), box.x[corner], box.y[corner])) {
      return std::unexpected(last_error_or("FPDFPath_LineTo"));
    }
  }
  if (!pdf.FPDFPath_Close(path.get())) return std::unexpected(last_error_or("FPDFPath_Close"));
  if (!pdf.FPDFPageObj_SetFillColor(path.get(), 0, 0, 0, 255)) {
    return std::unexpected(last_error_or("FPDFPageObj_SetFillColor"));
  }
  if (!pdf.FPDFPath_SetDrawMode(path.get(), FPDF_FILLMODE_WINDING, 0)) {
    return std::unexpected(last_error_or("FPDFPath_SetDrawMode"));
  }
  pdf.FPDFPage_InsertObject(page, path.release());
  return {};
}

namespace {

// One character of a text page, as the glyph step reads it.
struct GlyphChar {
  int index = 0;  // in the text page
  char32_t code = 0;
  std::optional<TextRect> box;
  FPDF_PAGEOBJECT object = nullptr;
};

// A text page's characters that the page-text model keeps, in its order, so
// that positions in `joined` are those findings carry.
struct GlyphText {
  std::string joined;
  std::vector<GlyphChar> chars;
};

std::optional<TextRect> char_box(FPDF_TEXTPAGE text_page, int index) {
  double left = 0, right = 0, bottom = 0, top = 0;
  if (!pdfium::api().FPDFText_GetCharBox(text_page, index, &left, &right, &bottom, &top)) return std::nullopt;
  const auto l = static_cast<float>(std::min(left, right)), r = static_cast<float>(std::max(left, right));
  const auto b = static_cast<float>(std::min(bottom, top)), t = static_cast<float>(std::max(bottom, top));
  if (!(r > l) || !(t > b)) return std::nullopt;
  return TextRect{.bottom = b, .left = l, .top = t, .right = r};
}

GlyphText read_glyphs(FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  GlyphText text;
  const int count = std::max(0, pdf.FPDFText_CountChars(text_page));
  text.chars.reserve(static_cast<size_t>(count));
  for (int x = 0; x < count; ++x) {
    const unsigned int code = pdf.FPDFText_GetUnicode(text_page, x);
    if (!text::is_scalar_value(code)) continue;
    text::append_utf8(text.joined, static_cast<char32_t>(code));
    GlyphChar glyph{.index = x, .code = static_cast<char32_t>(code)};
    // Characters PDFium made up (a space between words, a line break) have
    // no glyph to cut and no place on the line.
    if (pdf.FPDFText_IsGenerated(text_page, x) != 1 && !text::is_white_space(glyph.code)) {
      glyph.box = char_box(text_page, x);
      glyph.object = pdf.FPDFText_GetTextObject(text_page, x);
    }
    text.chars.push_back(glyph);
  }
  return text;
}

bool boxes_meet(const TextRect& a, const RectPt& b) {
  return a.left <= b.right && a.right >= b.left && a.bottom <= b.top && a.top >= b.bottom;
}

// The text's letters and digits, ASCII letters folded, each with its
// position among the characters: how a value is found again however the page
// spaced, wrapped or hyphenated it (a finding's text reads a wrapped value as
// one, where the page holds a line-end hyphen or a break marker).
struct SqueezedText {
  std::u32string text;
  std::vector<size_t> position;
};

char32_t folded(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

SqueezedText squeezed(const GlyphText& text) {
  SqueezedText out;
  for (size_t k = 0; k < text.chars.size(); ++k) {
    if (!u_isalnum(static_cast<UChar32>(text.chars[k].code))) continue;
    out.text += folded(text.chars[k].code);
    out.position.push_back(k);
  }
  return out;
}

std::u32string squeezed(std::string_view utf8) {
  std::u32string out;
  for (size_t at = 0; at < utf8.size();) {
    const text::Utf8Char c = text::decode_utf8_at(utf8, at);
    at = c.end;
    if (u_isalnum(static_cast<UChar32>(c.code))) out += folded(c.code);
  }
  return out;
}

// The characters [first, last) of every occurrence of `needle` whose glyphs
// meet `region`.
std::vector<std::pair<size_t, size_t>> occurrences_in(const GlyphText& text, const SqueezedText& squeezed_text,
                                                      const std::u32string& needle, const RectPt& region) {
  std::vector<std::pair<size_t, size_t>> found;
  if (needle.empty()) return found;
  for (size_t at = squeezed_text.text.find(needle); at != std::u32string::npos;
       at = squeezed_text.text.find(needle, at + needle.size())) {
    const size_t first = squeezed_text.position[at];
    const size_t last = squeezed_text.position[at + needle.size() - 1] + 1;
    for (size_t k = first; k < last; ++k) {
      if (text.chars[k].box && boxes_meet(*text.chars[k].box, region)) {
        found.emplace_back(first, last);
        break;
      }
    }
  }
  return found;
}

// The characters of the finding on the page as it is now: its own range when
// that still reads as its text, otherwise the occurrence of its text over
// its rectangle (the page changed since it was found, e.g. a form shared
// with a page edited before), otherwise none.
std::optional<std::pair<size_t, size_t>> locate(const GlyphText& text, const std::vector<std::uint64_t>& starts,
                                                const Detection& finding) {
  const MatchWire& where = finding.match_info;
  const std::u32string wanted = squeezed(text::trim_white_space(finding.matched_text));
  if (wanted.empty()) return std::nullopt;
  if (where.end <= text.joined.size() && where.start < where.end &&
      squeezed(std::string_view(text.joined).substr(where.start, where.end - where.start)) == wanted) {
    return std::pair<size_t, size_t>(starts[where.start], starts[where.end]);
  }
  if (!has_area(where.rect_pt)) return std::nullopt;
  const auto found = occurrences_in(text, squeezed(text), wanted, where.rect_pt);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// A glyph in its own frame: centre, the direction its line runs (u) and the
// one its letters stand (v), its width along u and its height along v.
struct GlyphShape {
  double cx = 0, cy = 0;
  double ux = 1, uy = 0;
  double width = 0, height = 0;
  bool square = true;  // u along an axis of the page
};

GlyphShape shape_of(FPDF_TEXTPAGE text_page, const GlyphChar& glyph) {
  const TextRect& box = *glyph.box;
  GlyphShape shape{.cx = (box.left + box.right) / 2.0, .cy = (box.bottom + box.top) / 2.0};
  double angle = 0;
  FS_MATRIX m{};
  if (pdfium::api().FPDFText_GetMatrix(text_page, glyph.index, &m) && (m.a != 0 || m.b != 0)) {
    angle = std::atan2(static_cast<double>(m.b), static_cast<double>(m.a));
  }
  // Within half a degree of an axis counts as on it.
  const double quarter = std::numbers::pi / 2;
  const double nearest = std::round(angle / quarter) * quarter;
  if (std::abs(angle - nearest) < std::numbers::pi / 360) angle = nearest;
  shape.ux = std::cos(angle);
  shape.uy = std::sin(angle);
  if (std::abs(angle - nearest) < 1e-12) {
    shape.ux = std::round(shape.ux);
    shape.uy = std::round(shape.uy);
  }
  // PDFium's character box holds the turned glyph; the glyph's own sides
  // follow from it (W = w|cos| + h|sin|, H = w|sin| + h|cos|), or, near 45°
  // where that has no single answer, from a square glyph.
  const double w_box = box.right - box.left, h_box = box.top - box.bottom;
  const double c = std::abs(shape.ux), s = std::abs(shape.uy);
  shape.square = c < 1e-9 || s < 1e-9;
  const double det = c * c - s * s;
  double width = 0, height = 0;
  if (std::abs(det) > 0.2) {
    width = (w_box * c - h_box * s) / det;
    height = (h_box * c - w_box * s) / det;
  }
  if (!(width > 0) || !(height > 0)) width = height = std::min(w_box, h_box) / (c + s);
  shape.width = width;
  shape.height = height;
  return shape;
}

// The corner of the glyph's frame at (`along`, `across`) from its centre.
std::pair<double, double> corner(const GlyphShape& g, double along, double across) {
  return {g.cx + along * g.ux - across * g.uy, g.cy + along * g.uy + across * g.ux};
}

// The area that cuts the glyph: its box shrunk by a quarter on each side, so
// that a neighbour whose box touches it keeps its own glyph. Corners as text
// markup lists them: upper left, upper right, lower left, lower right.
FS_QUADPOINTSF cut_area(const GlyphShape& g) {
  const double a = g.width / 4, b = g.height / 4;
  const auto [x1, y1] = corner(g, -a, b);
  const auto [x2, y2] = corner(g, a, b);
  const auto [x3, y3] = corner(g, -a, -b);
  const auto [x4, y4] = corner(g, a, -b);
  return {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2),
          static_cast<float>(x3), static_cast<float>(y3), static_cast<float>(x4), static_cast<float>(y4)};
}

// Whether `next` carries on the line that `last` is on: the same direction,
// and after it along the line or under it in a column.
bool same_line(const GlyphShape& last, const GlyphShape& next) {
  if (std::abs(last.ux * next.uy - last.uy * next.ux) > 0.1 || last.ux * next.ux + last.uy * next.uy < 0) return false;
  const double dx = next.cx - last.cx, dy = next.cy - last.cy;
  const double along = dx * last.ux + dy * last.uy;
  const double across = -dx * last.uy + dy * last.ux;
  const double height = std::max(last.height, next.height), width = std::max(last.width, next.width);
  const bool in_row = std::abs(across) <= height / 2 && along > -width;
  const bool in_column = std::abs(along) <= width / 2 && across < 0 && -across <= 2 * height;
  return in_row || in_column;
}

// The box over one line of glyphs, along the line's direction.
LineBox line_box(std::span<const GlyphShape> line) {
  const GlyphShape& frame = line.front();
  double s0 = INFINITY, s1 = -INFINITY, t0 = INFINITY, t1 = -INFINITY;
  for (const GlyphShape& g : line) {
    for (const double along : {-g.width / 2, g.width / 2}) {
      for (const double across : {-g.height / 2, g.height / 2}) {
        const auto [x, y] = corner(g, along, across);
        const double s = x * frame.ux + y * frame.uy, t = -x * frame.uy + y * frame.ux;
        s0 = std::min(s0, s), s1 = std::max(s1, s), t0 = std::min(t0, t), t1 = std::max(t1, t);
      }
    }
  }
  LineBox box;
  const double cs[4][2] = {{s0, t0}, {s1, t0}, {s1, t1}, {s0, t1}};
  float l = INFINITY, b = INFINITY, r = -INFINITY, t = -INFINITY;
  for (int k = 0; k < 4; ++k) {
    box.turned.x[k] = static_cast<float>(cs[k][0] * frame.ux - cs[k][1] * frame.uy);
    box.turned.y[k] = static_cast<float>(cs[k][0] * frame.uy + cs[k][1] * frame.ux);
    l = std::min(l, box.turned.x[k]), r = std::max(r, box.turned.x[k]);
    b = std::min(b, box.turned.y[k]), t = std::max(t, box.turned.y[k]);
  }
  if (frame.square) box.square = RectPt{l, b, r, t};
  return box;
}

// The shapes of the characters [first, last) that have a box, in order.
std::vector<GlyphShape> shapes_of(FPDF_TEXTPAGE text_page, const GlyphText& text, std::pair<size_t, size_t> range) {
  std::vector<GlyphShape> shapes;
  for (size_t k = range.first; k < range.second; ++k) {
    if (text.chars[k].box) shapes.push_back(shape_of(text_page, text.chars[k]));
  }
  return shapes;
}

// One box per line of the finding's glyphs, along the text.
std::vector<LineBox> boxes_of(std::span<const GlyphShape> glyphs, const Detection& finding) {
  std::vector<LineBox> boxes;
  size_t first = 0;
  for (size_t k = 1; k <= glyphs.size(); ++k) {
    if (k == glyphs.size() || !same_line(glyphs[k - 1], glyphs[k])) {
      boxes.push_back(line_box(glyphs.subspan(first, k - first)));
      first = k;
    }
  }
  if (boxes.empty() && has_area(finding.match_info.rect_pt)) {
    // Nothing of it on the page now (a shared form lost it with an earlier
    // page): the box still goes where it was found.
    boxes.push_back(LineBox{.square = finding.match_info.rect_pt});
  }
  return boxes;
}

// The finding's boxes on the page as `text` reads it (`starts` maps its
// bytes to characters), as finding_line_boxes gives them.
std::vector<LineBox> line_boxes_on(FPDF_TEXTPAGE text_page, const GlyphText& text,
                                   const std::vector<std::uint64_t>& starts, const Detection& finding) {
  const auto range = locate(text, starts, finding);
  return boxes_of(range ? shapes_of(text_page, text, *range) : std::vector<GlyphShape>{}, finding);
}

// The ActualText of the object's marked content, as UTF-8, with its mark.
std::vector<std::pair<FPDF_PAGEOBJECTMARK, std::string>> actual_texts(FPDF_PAGEOBJECT object) {
  const auto& pdf = pdfium::api();
  std::vector<std::pair<FPDF_PAGEOBJECTMARK, std::string>> found;
  const int marks = pdf.FPDFPageObj_CountMarks(object);
  for (int i = 0; i < marks; ++i) {
    FPDF_PAGEOBJECTMARK mark = pdf.FPDFPageObj_GetMark(object, static_cast<unsigned long>(i));
    unsigned long bytes = 0;
    if (mark == nullptr || !pdf.FPDFPageObjMark_GetParamStringValue(mark, "ActualText", nullptr, 0, &bytes)) continue;
    std::vector<FPDF_WCHAR> buffer(bytes / sizeof(FPDF_WCHAR) + 1, 0);
    if (!pdf.FPDFPageObjMark_GetParamStringValue(mark, "ActualText", buffer.data(), buffer.size() * sizeof(FPDF_WCHAR),
                                                 &bytes)) {
      continue;
    }
    buffer.resize(std::min(buffer.size(), bytes / sizeof(FPDF_WCHAR)));
    while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
    found.emplace_back(mark, text::utf16_to_utf8(std::u16string(buffer.begin(), buffer.end())));
  }
  return found;
}

// Drops every ActualText of the object's marked content that holds the
// needle (lowercased); whether one was dropped. The glyphs under it are not
// the value, so they stay.
bool drop_actual_text_holding(FPDF_PAGEOBJECT object, std::string_view needle_lower) {
  bool dropped = false;
  for (const auto& [mark, text] : actual_texts(object)) {
    if (lowercase_full(text).find(needle_lower) == std::string::npos) continue;
    dropped = pdfium::api().FPDFPageObjMark_RemoveParam(object, mark, "ActualText") || dropped;
  }
  return dropped;
}

bool quad_meets(const FS_QUADPOINTSF& q, float left, float bottom, float right, float top) {
  return std::min({q.x1, q.x2, q.x3, q.x4}) <= right && std::max({q.x1, q.x2, q.x3, q.x4}) >= left &&
         std::min({q.y1, q.y2, q.y3, q.y4}) <= top && std::max({q.y1, q.y2, q.y3, q.y4}) >= bottom;
}

// The remover rewrites the pixels of every picture an area touches, and
// re-encodes it: a picture shared with other pages or placements would
// change there too, and a scan would grow and lose its colour space. So the
// pictures the areas touch are kept out of the cut: one on the page is taken
// off and put back afterwards at its place; one inside a form, where no
// object can be put back at its place, is moved off the page to a marker
// and back (see MovedFormPicture). Either way its stream is untouched.
struct KeptPicture {
  FPDF_PAGEOBJECT object = nullptr;
  bool on_page = true;
  int index = 0;  // on the page
  FS_MATRIX matrix{};  // in its form
};

std::vector<KeptPicture> keep_pictures_out(FPDF_PAGE page, std::span<const FS_QUADPOINTSF> areas,
                                           FormPictureMoves& moves) {
  const auto& pdf = pdfium::api();
  std::vector<KeptPicture> kept;
  const auto touched = [&](FPDF_PAGEOBJECT object, const FS_MATRIX& to_page) {
    const std::optional<FS_RECTF> b = pdfium::page_bounds(object, to_page);
    return b && std::any_of(areas.begin(), areas.end(), [&](const FS_QUADPOINTSF& q) {
             return quad_meets(q, b->left, b->bottom, b->right, b->top);
           });
  };
  std::vector<FPDF_PAGEOBJECT> in_forms;
  pdfium::visit_drawn_objects(page, [&](FPDF_PAGEOBJECT object, FPDF_PAGEOBJECT container, const FS_MATRIX& to_page) {
    if (container != nullptr && pdf.FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_IMAGE && touched(object, to_page)) {
      in_forms.push_back(object);
    }
  });
  for (FPDF_PAGEOBJECT object : in_forms) {
    KeptPicture picture{.object = object, .on_page = false};
    const std::optional<float> marker = moves.next_marker();
    if (!marker || !pdf.FPDFPageObj_GetMatrix(object, &picture.matrix)) continue;
    FS_MATRIX away = picture.matrix;
    away.e = away.f = *marker;
    if (!pdf.FPDFPageObj_SetMatrix(object, &away)) continue;
    kept.push_back(picture);
    moves.moved.push_back({.marker = *marker, .e = picture.matrix.e, .f = picture.matrix.f});
  }
  // Highest index first, so each removal leaves the lower indices valid.
  for (int i = pdf.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (object == nullptr || pdf.FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_IMAGE) continue;
    if (touched(object, pdfium::kIdentity) && pdf.FPDFPage_RemoveObject(page, object)) {
      kept.push_back({.object = object, .index = i});
    }
  }
  return kept;
}

std::expected<void, std::string> put_pictures_back(FPDF_PAGE page, std::vector<KeptPicture>& kept,
                                                   std::uint64_t page_index) {
  const auto& pdf = pdfium::api();
  std::optional<std::string> failure;
  // Lowest page index first, so every index is where the picture was.
  while (!kept.empty()) {
    const KeptPicture picture = kept.back();
    kept.pop_back();
    if (!picture.on_page) {
      if (!pdf.FPDFPageObj_SetMatrix(picture.object, &picture.matrix) && !failure) {
        failure =
            fill("Couldn't put a picture back on page {}: {}", page_index, last_error_or("FPDFPageObj_SetMatrix"));
      }
      continue;
    }
    if (failure || !pdf.FPDFPage_InsertObjectAtIndex(page, picture.object, static_cast<size_t>(picture.index))) {
      pdfium::OwnedPageObject lost(picture.object);
      if (!failure) {
        failure = fill("Couldn't put a picture back on page {}: {}", page_index,
                       last_error_or("FPDFPage_InsertObjectAtIndex"));
      }
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

bool rects_meet(const RectPt& a, const RectPt& b) {
  return a.left <= b.right && a.right >= b.left && a.bottom <= b.top && a.top >= b.bottom;
}

// The page-space bounds of every text object the page draws, those inside
// its forms included.
std::unordered_map<FPDF_PAGEOBJECT, RectPt> drawn_text_bounds(FPDF_PAGE page) {
  std::unordered_map<FPDF_PAGEOBJECT, RectPt> bounds;
  pdfium::visit_drawn_objects(page, [&](FPDF_PAGEOBJECT object, FPDF_PAGEOBJECT, const FS_MATRIX& to_page) {
    if (!is_text_object(object)) return;
    if (const std::optional<FS_RECTF> b = pdfium::page_bounds(object, to_page)) {
      bounds.emplace(object, RectPt{b->left, b->bottom, b->right, b->top});
    }
  });
  return bounds;
}

// The rectangle as a cut area, corners ordered as cut_area orders them.
FS_QUADPOINTSF quad_of(const RectPt& r) {
  return {r.left, r.top, r.right, r.top, r.left, r.bottom, r.right, r.bottom};
}

// Where one of a finding's letters or digits stood before the cut: its box,
// or, for a glyph without one, the bounds of the object that drew it.
struct GlyphPlace {
  char32_t code = 0;  // ASCII letters folded
  std::optional<TextRect> box;
  RectPt object_bounds;
};

// Whether `glyph`, read after the cut with its object's bounds in
// `bounds`, is the letter of `place` still standing there.
bool still_at(const GlyphPlace& place, const GlyphChar& glyph,
              const std::unordered_map<FPDF_PAGEOBJECT, RectPt>& bounds) {
  if (folded(glyph.code) != place.code) return false;
  if (place.box) {
    if (!glyph.box) return false;
    const float x = (glyph.box->left + glyph.box->right) / 2, y = (glyph.box->bottom + glyph.box->top) / 2;
    return x >= place.box->left && x <= place.box->right && y >= place.box->bottom && y <= place.box->top;
  }
  const auto drawn = bounds.find(glyph.object);
  return !glyph.box && drawn != bounds.end() && rects_meet(drawn->second, place.object_bounds);
}

// What the glyph step knows of one text finding.
struct FindingCut {
  // Where its characters were: the hull of their boxes, or its rectangle.
  RectPt region;
  std::u32string needle;
  std::vector<LineBox> boxes;
  // Its letters and digits as the cut found them; none under an ActualText,
  // whose glyphs are not the value.
  std::vector<GlyphPlace> places;
};

bool centre_in(const TextRect& glyph, std::span<const RectPt> boxes) {
  const float x = (glyph.left + glyph.right) / 2, y = (glyph.bottom + glyph.top) / 2;
  return std::any_of(boxes.begin(), boxes.end(),
                     [&](const RectPt& b) { return x > b.left && x < b.right && y > b.bottom && y < b.top; });
}

// OCR boxes say where a word is shown, not which text object drew it: the
// glyphs whose centres lie in a box are cut, pictures kept out of the cut,
// so the words of a text layer outside the boxes stay. A glyph the cut left
// takes its whole object; an object the cut emptied goes. Each box is drawn.
std::expected<void, std::string> cut_text_under_ocr_boxes(FPDF_PAGE page, std::uint64_t page_index,
                                                          std::span<const RectPt> ocr_boxes, FormPictureMoves& moves) {
  const auto& pdf = pdfium::api();
  std::vector<RectPt> boxes;
  for (const RectPt& box : ocr_boxes) {
    if (has_area(box)) boxes.push_back(box);
  }
  if (boxes.empty()) return {};
  const auto glyphs_under_boxes = [&]() -> std::expected<std::pair<GlyphText, std::vector<size_t>>, std::string> {
    auto text_page = TRY(open_text_page(page));
    GlyphText text = read_glyphs(text_page.get());
    std::vector<size_t> under;
    for (size_t k = 0; k < text.chars.size(); ++k) {
      if (text.chars[k].box && centre_in(*text.chars[k].box, boxes)) under.push_back(k);
    }
    std::vector<FS_QUADPOINTSF> areas;
    for (size_t k : under) areas.push_back(cut_area(shape_of(text_page.get(), text.chars[k])));
    if (!areas.empty()) {
      std::vector<KeptPicture> pictures = keep_pictures_out(page, areas, moves);
      pdf.EPDFText_RedactInQuads(page, areas.data(), areas.size(), 1, 0);
      TRY(put_pictures_back(page, pictures, page_index));
    }
    return std::pair{std::move(text), std::move(under)};
  };
  auto [before, under] = TRY(glyphs_under_boxes());
  if (under.empty()) {
    for (const RectPt& box : boxes) {
      if (auto drawn = add_black_box(page, box); !drawn) {
        return std::unexpected(fill("Couldn't draw OCR redaction rectangle: {}", drawn.error()));
      }
    }
    return {};
  }
  std::unordered_map<FPDF_PAGEOBJECT, int> drew;
  for (const GlyphChar& glyph : before.chars) ++drew[glyph.object];

  std::set<FPDF_PAGEOBJECT> doomed;
  {
    auto text_page = TRY(open_text_page(page));
    const GlyphText after = read_glyphs(text_page.get());
    std::unordered_map<FPDF_PAGEOBJECT, int> draws;
    for (const GlyphChar& glyph : after.chars) {
      ++draws[glyph.object];
      if (glyph.object != nullptr && glyph.box && centre_in(*glyph.box, boxes)) doomed.insert(glyph.object);
    }
    for (const auto& [object, count] : drew) {
      if (object != nullptr && count > 0 && !draws.contains(object)) doomed.insert(object);
    }
  }
  for (int i = pdf.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (!is_text_object(object) || !doomed.contains(object)) continue;
    if (auto removed = remove_text_object_at_index(page, static_cast<std::uint64_t>(i)); !removed) return removed;
  }
  for (const RectPt& box : boxes) {
    if (auto drawn = add_black_box(page, box); !drawn) {
      return std::unexpected(fill("Couldn't draw OCR redaction rectangle: {}", drawn.error()));
    }
  }
  return {};
}

}  // namespace

std::optional<float> FormPictureMoves::next_marker() const {
  // From 2^23 on every whole number up to 2^24 is exact in a float and far beyond any page.
  constexpr float kFirst = 8388608.0f;
  constexpr size_t kCount = 8388608;
  if (moved.size() >= kCount) return std::nullopt;
  return kFirst + static_cast<float>(moved.size());
}

std::vector<LineBox> square_boxes(std::span<const RectPt> rects) {
  std::vector<LineBox> boxes;
  for (const RectPt& rect : rects) boxes.push_back(LineBox{.square = rect});
  return boxes;
}

RectPt hull_of(const LineBox& box) {
  if (box.square) return *box.square;
  const auto [left, right] = std::minmax({box.turned.x[0], box.turned.x[1], box.turned.x[2], box.turned.x[3]});
  const auto [bottom, top] = std::minmax({box.turned.y[0], box.turned.y[1], box.turned.y[2], box.turned.y[3]});
  return RectPt{left, bottom, right, top};
}

std::expected<void, std::string> add_black_line_box(FPDF_PAGE page, const LineBox& box) {
  return box.square ? add_black_box(page, *box.square) : add_black_turned_box(page, box.turned);
}

std::vector<LineBox> finding_line_boxes(FPDF_PAGE page, std::span<const Detection> text_findings) {
  // Without the page's text no finding is found on it.
  auto text_page = open_text_page(page);
  const GlyphText text = text_page ? read_glyphs(text_page->get()) : GlyphText{};
  const std::vector<std::uint64_t> starts = build_char_start_table(text.joined);
  std::vector<LineBox> boxes;
  for (const Detection& finding : text_findings) {
    const std::vector<LineBox> found = line_boxes_on(text_page ? text_page->get() : nullptr, text, starts, finding);
    boxes.insert(boxes.end(), found.begin(), found.end());
  }
  return boxes;
}

std::expected<std::vector<LineBox>, std::string> redact_text_findings(FPDF_PAGE page, std::uint64_t page_index,
                                                                      std::span<const Detection> text_findings,
                                                                      std::span<const RectPt> ocr_boxes,
                                                                      FormPictureMoves& moves,
                                                                      std::size_t boxed_findings) {
  if (!glyph_removal_available()) {
    std::vector<LineBox> boxes = finding_line_boxes(page, text_findings);
    TRY(redact_text_objects(page, page_index, build_object_range_map(text_findings), ocr_boxes));
    return boxes;
  }
  const auto& pdf = pdfium::api();
  // In finding order, as they are read.
  std::vector<LineBox> finding_boxes;
  const auto keep_boxes = [&finding_boxes](std::span<const LineBox> boxes) {
    finding_boxes.insert(finding_boxes.end(), boxes.begin(), boxes.end());
  };
  std::vector<Detection> whole_object_findings;
  std::vector<FindingCut> cuts;
  std::vector<FS_QUADPOINTSF> areas;
  // Read only when a finding has a glyph without a box.
  std::optional<std::unordered_map<FPDF_PAGEOBJECT, RectPt>> bounds_before;
  // Text-page characters each top-level text object drew before the cut.
  std::unordered_map<FPDF_PAGEOBJECT, int> page_text_objects;
  for (int i = 0, n = pdf.FPDFPage_CountObjects(page); i < n; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (is_text_object(object)) page_text_objects.emplace(object, 0);
  }

  {
    auto text_page = TRY(open_text_page(page));
    const GlyphText before = read_glyphs(text_page.get());
    for (const GlyphChar& glyph : before.chars) {
      if (auto owner = page_text_objects.find(glyph.object); owner != page_text_objects.end()) ++owner->second;
    }
    const std::vector<std::uint64_t> starts = build_char_start_table(before.joined);
    for (std::size_t f = 0; f < text_findings.size(); ++f) {
      const Detection& finding = text_findings[f];
      FindingCut cut{.region = finding.match_info.rect_pt,
                     .needle = squeezed(text::trim_white_space(finding.matched_text))};
      // Glyphs that cannot be cut, or nothing a reading of the page could
      // find again: its objects go whole.
      if (!has_glyph_range(finding) || cut.needle.empty()) {
        keep_boxes(line_boxes_on(text_page.get(), before, starts, finding));
        whole_object_findings.push_back(finding);
        continue;
      }
      const auto range = locate(before, starts, finding);
      std::vector<GlyphShape> shapes;
      if (range) {
        const std::string needle_lower = lowercase_full(text::trim_white_space(finding.matched_text));
        std::set<FPDF_PAGEOBJECT> objects;
        for (size_t k = range->first; k < range->second; ++k) {
          if (before.chars[k].object != nullptr) objects.insert(before.chars[k].object);
        }
        bool in_actual_text = false;
        for (FPDF_PAGEOBJECT object : objects)
          in_actual_text = drop_actual_text_holding(object, needle_lower) || in_actual_text;

        shapes = shapes_of(text_page.get(), before, *range);
        if (!in_actual_text) {
          for (const GlyphShape& shape : shapes) areas.push_back(cut_area(shape));
          for (size_t k = range->first; k < range->second; ++k) {
            const GlyphChar& glyph = before.chars[k];
            if (!u_isalnum(static_cast<UChar32>(glyph.code))) continue;
            GlyphPlace place{.code = folded(glyph.code), .box = glyph.box};
            if (!glyph.box) {
              // No box to cut by: the glyph goes with whatever its object covers.
              if (!bounds_before) bounds_before = drawn_text_bounds(page);
              const auto drawn = bounds_before->find(glyph.object);
              if (drawn == bounds_before->end()) continue;
              place.object_bounds = drawn->second;
              areas.push_back(quad_of(drawn->second));
            }
            cut.places.push_back(place);
          }
        }
        std::optional<TextRect> hull;
        for (size_t k = range->first; k < range->second; ++k) {
          if (!before.chars[k].box) continue;
          const TextRect& b = *before.chars[k].box;
          hull = hull ? TextRect{std::min(hull->bottom, b.bottom), std::min(hull->left, b.left),
                                 std::max(hull->top, b.top), std::max(hull->right, b.right)}
                      : b;
        }
        if (hull) cut.region = RectPt{hull->left, hull->bottom, hull->right, hull->top};
      }
      if (f < boxed_findings) cut.boxes = boxes_of(shapes, finding);
      keep_boxes(cut.boxes);
      cuts.push_back(std::move(cut));
    }
  }

  if (!areas.empty()) {
    std::vector<KeptPicture> pictures = keep_pictures_out(page, areas, moves);
    pdf.EPDFText_RedactInQuads(page, areas.data(), areas.size(), 1, 0);
    TRY(put_pictures_back(page, pictures, page_index));
  }

  // Read the page again: a finding is gone only when none of its letters
  // and digits stands where it stood; whatever is left goes with its whole
  // object, on the page or inside a form.
  std::set<FPDF_PAGEOBJECT> doomed;
  std::set<FPDF_PAGEOBJECT> boxed;
  size_t left_behind = 0;
  if (!cuts.empty()) {
    auto text_page = TRY(open_text_page(page));
    const GlyphText after = read_glyphs(text_page.get());
    const SqueezedText searchable = squeezed(after);
    const std::unordered_map<FPDF_PAGEOBJECT, RectPt> bounds_after = drawn_text_bounds(page);
    std::unordered_map<FPDF_PAGEOBJECT, int> drawn;
    for (const GlyphChar& glyph : after.chars) ++drawn[glyph.object];
    for (const FindingCut& cut : cuts) {
      std::set<FPDF_PAGEOBJECT> left;
      for (const auto& [first, last] : occurrences_in(after, searchable, cut.needle, cut.region)) {
        for (size_t k = first; k < last; ++k) left.insert(after.chars[k].object);
      }
      for (const GlyphChar& glyph : after.chars) {
        if (std::any_of(cut.places.begin(), cut.places.end(),
                        [&](const GlyphPlace& place) { return still_at(place, glyph, bounds_after); })) {
          left.insert(glyph.object);
        }
      }
      left.erase(nullptr);
      if (left.empty()) continue;
      ++left_behind;
      doomed.insert(left.begin(), left.end());
      boxed.insert(left.begin(), left.end());
    }
    // An object the cut emptied goes too, so no empty text object stays.
    for (const auto& [object, chars] : page_text_objects) {
      if (chars > 0 && !drawn.contains(object)) doomed.insert(object);
    }
  }
  // Findings the cut cannot reach take their whole objects, as named by their spans.
  if (!whole_object_findings.empty()) {
    const ObjectRangeMap named = build_object_range_map(whole_object_findings);
    std::uint64_t ordinal = 0;
    for (int i = 0, n = pdf.FPDFPage_CountObjects(page); i < n; ++i) {
      FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
      if (!is_text_object(object)) continue;
      if (named.contains(ordinal++)) doomed.insert(object), boxed.insert(object);
    }
  }
  if (left_behind > 0) {
    diagnostic(fill("[PLAN_101]   apply_redactions: page {} \u2192 {} findings still in the page text after the "
                    "glyph cut; removing their whole text objects",
                    page_index, left_behind));
  }

  std::vector<RectPt> object_boxes;
  std::optional<std::string> form_failure;
  pdfium::visit_drawn_objects(page, [&](FPDF_PAGEOBJECT object, FPDF_PAGEOBJECT form, const FS_MATRIX& to_page) {
    if (form == nullptr || form_failure || !doomed.contains(object)) return;
    const std::optional<FS_RECTF> bounds = pdfium::page_bounds(object, to_page);
    if (!pdf.FPDFFormObj_RemoveObject(form, object)) {
      form_failure = fill("Couldn't remove text object: {}", last_error_or("FPDFFormObj_RemoveObject"));
      return;
    }
    pdfium::OwnedPageObject removed(object);
    const RectPt box = bounds ? RectPt{bounds->left, bounds->bottom, bounds->right, bounds->top} : RectPt{};
    if (boxed.contains(object) && has_area(box)) object_boxes.push_back(box);
  });
  if (form_failure) return std::unexpected(std::move(*form_failure));
  for (int i = pdf.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (object == nullptr || !doomed.contains(object)) continue;
    if (boxed.contains(object)) {
      if (auto bounds = hull_of_rotated_bounds(object); bounds && has_area(*bounds)) object_boxes.push_back(*bounds);
    }
    TRY(remove_text_object_at_index(page, static_cast<std::uint64_t>(i)));
  }

  for (const FindingCut& cut : cuts) {
    for (const LineBox& box : cut.boxes) {
      if (auto drawn = add_black_line_box(page, box); !drawn) {
        return std::unexpected(fill("Couldn't draw redaction rectangle: {}", drawn.error()));
      }
    }
  }
  for (const RectPt& box : object_boxes) {
    if (auto drawn = add_black_box(page, box); !drawn) {
      return std::unexpected(fill("Couldn't draw redaction rectangle: {}", drawn.error()));
    }
  }
  TRY(cut_text_under_ocr_boxes(page, page_index, ocr_boxes, moves));
  TRY(redact_text_objects(page, page_index, {}, {}));
  return finding_boxes;
}

}  // namespace quorvane
