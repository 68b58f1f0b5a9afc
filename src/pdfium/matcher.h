// The page-text model: the text of one page as one UTF-8 string, with a
// rectangle per character and the link from each character to the text
// object that draws it, and the substring matcher over it.
#pragma once

#include "core/json_util.h"
#include "pdfium/fpdf_api.h"
#include "text/needles.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
  // Per character of `joined`: whether PDFium made it up (the spaces and
  // line breaks it puts between words) instead of the page drawing it. Empty
  // when the source cannot tell (OCR words).
  std::vector<bool> char_generated;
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
  // The hit as it reads on the page: without the line break of a value
  // wrapped after a hyphen or "@", a hyphen marker as "-", a tab, a line
  // break or a space PDFium made up as one space, and what a keyword left out (the
  // made-up spaces of a letter-spaced word, a line-end hyphen) left out.
  std::string reading;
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

// The characters of whole_page_text as a page-text model without text
// objects: each with its rectangle and whether PDFium made it up, so that
// the text can be read for matching.
PageText whole_page_characters(FPDF_TEXTPAGE text_page);

// One entry per byte offset of `text` plus one: at the offset where a
// character starts, that character's ordinal; at the end, the character
// count; 0 at the inner bytes of multi-byte characters.
std::vector<std::uint64_t> build_char_start_table(std::string_view text);

// One unit of a text as matching reads it: a character, or a run of white
// space read as one space.
struct TextUnit {
  enum Kind : std::uint8_t {
    letter,  // any character that is not white space; `code` is the character
    space,  // a run of white space (tabs, line breaks, spaces PDFium made up); a space the page draws among
            // others like it is a unit of its own
    join,  // the line break after a hyphen or "@" that wraps one value onto the next line
  };
  char32_t code = U' ';  // a hyphen marker reads as "-", a run of white space as " "
  Kind kind = letter;
  // Matching a keyword may leave the unit out: a space PDFium made up inside a
  // letter-spaced word, a hyphen at a line end or marked as one, a join.
  bool optional = false;
  // The characters [first_char, end_char) of the text the unit stands for.
  // A letter composed of several characters stands for all of them, and
  // each character of a composed or folded form for the same ones.
  std::uint64_t first_char = 0;
  std::uint64_t end_char = 0;
  // The line breaks of a white-space run (CR LF counts once).
  std::uint8_t line_breaks = 0;
  bool operator==(const TextUnit&) const = default;
};

// The units of a plain text (a keyword, a needle, an annotation string):
// white-space runs (but each space of a run of plain spaces), U+0002 and soft
// hyphens as hyphen markers, and line breaks after a hyphen or "@" as joins.
// A letter and the marks it composes with read as their canonical
// composition, and the apostrophes, dashes and spaces that print alike as
// one (text/reading.h).
std::vector<TextUnit> text_units(std::u32string_view text);

// The units with every letter replaced by its full Unicode case folding
// (one letter may fold to several, each standing for the same characters).
std::vector<TextUnit> case_folded_units(std::span<const TextUnit> units);

// A page read for matching, built once and searched for every pattern and
// keyword of the page.
struct MatchText {
  // The units of the page's characters. A space PDFium made up is optional
  // only where it splits a letter-spaced word: the gap it stands for is no
  // wider than the gaps between the letters around it.
  std::vector<TextUnit> units;
  // What the patterns search: the units' codes without the joins, so a value
  // wrapped after a hyphen or "@" reads as one.
  std::string pattern_text;
  // Per byte of `pattern_text` (plus one at the end): the unit it belongs to.
  std::vector<std::uint64_t> pattern_unit;
  // Per character of `joined` (plus one at the end): its byte offset.
  std::vector<std::uint64_t> char_byte;
  // The units case-folded, for keywords searched whatever their case.
  std::vector<TextUnit> folded_units;
  // Where `pattern_text` goes to the next line: the byte offset of the
  // space a white-space run with line breaks reads as, and how many it holds.
  struct LineEnd {
    std::uint64_t at = 0;
    std::uint8_t line_breaks = 0;
  };
  std::vector<LineEnd> line_ends;
};

MatchText read_for_matching(const PageText& page);

// The unit range [first, end) as a hit on the page: the characters it
// stands for, their byte range in `joined` and the text objects that draw
// them. Nothing when none of the characters has a rectangle.
std::optional<Match> match_units(const PageText& page, const MatchText& text, std::uint64_t first_unit,
                                 std::uint64_t end_unit);

// The hit of the pattern bytes [start, end) of `text.pattern_text`.
std::optional<Match> match_pattern_bytes(const PageText& page, const MatchText& text, std::uint64_t start,
                                         std::uint64_t end);

// Where `needle` (as units) starts at `haystack[first]`: the end of the
// haystack units it covers, or nothing. A white-space run of one side
// matches one of the other, and an optional unit of either side may be left
// out; a match never begins by leaving a haystack unit out.
std::optional<std::size_t> units_match_at(std::span<const TextUnit> haystack, std::size_t first,
                                          std::span<const TextUnit> needle);

// Whether `needle` occurs anywhere in `haystack`, read as units.
bool units_contain(std::span<const TextUnit> haystack, std::span<const TextUnit> needle);

// A prepared needle as units, case-folded, for texts read as units.
struct NeedleUnits {
  std::vector<TextUnit> text;
  // Its digits alone, for a number (empty otherwise).
  std::vector<TextUnit> digits;
  bool whole_word = false;
  bool country_code = false;
};

NeedleUnits needle_units(const Needle& needle);

// Where the needle stands at `folded[first]` by its rule (text/needles.h):
// the end of its text, as a whole word when it must be one, or of its
// digits as a number of their own; nothing when it does not stand there.
std::optional<std::size_t> needle_place_at(std::span<const TextUnit> folded, std::size_t first,
                                           const NeedleUnits& needle);

// The non-overlapping places [first, end) where the needle stands in the
// case-folded units by its rule.
std::vector<std::pair<std::size_t, std::size_t>> needle_places(std::span<const TextUnit> folded,
                                                               const NeedleUnits& needle);

// Non-overlapping hits of `needle` in increasing start order, read as units:
// "Emeka Ashdown" finds "Emeka\tAshdown", "Wilhelmina" finds "Wil\u0002helmina"
// and "Zuzana" a letter-spaced "Zuz ana"; "Müller" finds a decomposed
// "Mu\u0308ller" and "O'Brien" finds "O\u2019Brien". A hit none of whose
// characters has a rectangle is left out. `case_insensitive` compares by
// full Unicode case folding ("Strauß" finds "STRAUSS"); the hit's byte
// offsets and its reading are those of the page's own characters.
std::vector<Match> search(const PageText& page, std::string_view needle, bool case_insensitive);
std::vector<Match> search(const PageText& page, const MatchText& text, std::string_view needle, bool case_insensitive);

// The union of the rectangles of the hit's characters, or nothing when the
// hit lies outside the text, is empty, or none of its characters has one.
std::optional<RectPt> match_bounds_pt(const PageText& page, const Match& match);

// The wire form for word picking. Where matching reads two parts as one word
// (a space PDFium made up inside a letter-spaced word, a hyphen marker, the
// line break after a line-end hyphen), `joined` carries a soft hyphen
// (U+00AD) instead, so the word under the pointer is the whole word; the
// picker leaves soft hyphens out of the word it adds.
PageTextWire page_text_wire_from(const PageText& page);

}  // namespace quorvane
