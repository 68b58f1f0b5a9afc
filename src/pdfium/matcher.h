// The page-text model: the text of one page as one UTF-8 string, with a
// rectangle per character and the link from each character to the text
// object that draws it, and the substring matcher over it.
#pragma once

#include "core/json_util.h"
#include "pdfium/fpdf_api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A rectangle in PDF points, origin at the lower left. Rectangles built here
// are normalised (bottom <= top, left <= right).
struct TextRect {
  float bottom = 0;
  float left = 0;
  float top = 0;
  float right = 0;
  bool operator==(const TextRect&) const = default;
};

// The rectangle shared with the detection records and the redaction boxes;
// the same sides as TextRect in the order the user interface reads them.
// Its JSON form lives with the detection records.
struct RectPt {
  float left = 0;
  float bottom = 0;
  float right = 0;
  float top = 0;
  bool operator==(const RectPt&) const = default;
};

struct PageText {
  // Every character of the page in PDFium's text-page order.
  std::string joined;
  // One entry per character (Unicode scalar value) of `joined`.
  std::vector<std::optional<TextRect>> char_bounds;
  // Per text object of the page, in page-object order.
  std::vector<std::string> object_texts;
  // Index among all page objects (of every kind) of each text object.
  std::vector<std::uint64_t> object_page_index;
  std::vector<std::optional<TextRect>> object_bounds;
  // Per character of `joined`: index into `object_texts` of its text object.
  std::vector<std::optional<std::uint64_t>> char_object;
  // Per character of `joined`: its position among its object's characters.
  std::vector<std::optional<std::uint64_t>> char_in_object;
  bool operator==(const PageText&) const = default;
};

// The characters [start_char, end_char) of text object `object_index` (an
// index into PageText::object_texts).
struct MatchSpan {
  std::uint64_t object_index = 0;
  std::uint64_t start_char = 0;
  std::uint64_t end_char = 0;
  bool operator==(const MatchSpan&) const = default;
};

// One hit of `search`: the text objects it touches and its byte range
// [start, end) in PageText::joined. `spans` is empty when no top-level text
// object draws the hit (text inside a form object).
struct Match {
  std::vector<MatchSpan> spans;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Match&) const = default;
};

struct CharRectWire {
  float left = 0;
  float bottom = 0;
  float right = 0;
  float top = 0;
  bool operator==(const CharRectWire&) const = default;
};

// The page-text command's reply: the joined text and one rectangle or null
// per character.
struct PageTextWire {
  std::string joined;
  std::vector<std::optional<CharRectWire>> char_bounds;
  bool operator==(const PageTextWire&) const = default;
};

void to_json(Json& json, const CharRectWire& rect);
void to_json(Json& json, const PageTextWire& wire);

// Builds the model of an open page. Never fails: what PDFium cannot report is
// left out or absent. The caller owns the page and holds the PDF lock.
PageText extract_page_text(FPDF_PAGE page);

// The text of one text object as UTF-8, unpaired surrogates as U+FFFD.
std::string text_object_text(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE text_page);

// Every character of a text page in PDFium's order, wherever it lies: on a
// turned page, outside a crop box or beyond the page's own width and height
// alike, since anyone can copy it from there. A value that is not a Unicode
// scalar value becomes U+FFFD; NUL (a glyph without a code) is left out, as
// PDFium's own text extraction leaves it out.
std::u32string whole_page_text(FPDF_TEXTPAGE text_page);

// One entry per byte offset of `text` plus one: at the offset where a
// character starts, that character's ordinal; at the end, the character
// count; 0 at the inner bytes of multi-byte characters.
std::vector<std::uint64_t> build_char_start_table(std::string_view text);

// Non-overlapping hits of `needle` in increasing start order; a hit none of
// whose characters has a rectangle is left out. Folding, when asked, covers
// the ASCII letters only, so byte offsets stay those of `page.joined`.
std::vector<Match> search(const PageText& page, std::string_view needle, bool case_insensitive);

// The union of the rectangles of the hit's characters, or nothing when the
// hit lies outside the text, is empty, or none of its characters has one.
std::optional<RectPt> match_bounds_pt(const PageText& page, const Match& match);

PageTextWire page_text_wire_from(const PageText& page);

}  // namespace quorvane
