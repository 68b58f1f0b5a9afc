/*
 * Pulls a page's characters out of PDFium, turns them into match units, finds needles in those
 * units and maps each hit back to rectangles and text-object spans. extract_page_text records each
 * valid character's UTF-8 text, box, made-up flag and owning object. read_for_matching decodes
 * that into units through build_units, which folds white space, hyphens and composed letters.
 * search and needle_places walk the units with match_from, where optional units may be skipped.
 * match_chars then unions the hit's boxes and lists the object characters it covers, and
 * HitReading rebuilds how the hit reads on the page.
 */
#include "pdfium/matcher.h"

#include "pdfium/handles.h"
#include "text/reading.h"
#include "text/utf.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

namespace quorvane {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx and every other byte starts a character, so "é"
// (C3 A9) counts once.
bool is_char_start(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Counts code points, not bytes: "né" is 3 bytes but 2 characters.
std::uint64_t count_chars(std::string_view text) {
  return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), is_char_start));
}

// The quad may be rotated; its axis-aligned box takes the minimum and maximum of the four corners.
std::optional<TextRect> rotated_bounds(FPDF_PAGEOBJECT object) {
  FS_QUADPOINTSF quad{};
  if (!pdfium::api().FPDFPageObj_GetRotatedBounds(object, &quad)) return std::nullopt;
  return TextRect{
      .bottom = std::min({quad.y1, quad.y2, quad.y3, quad.y4}),
      .left = std::min({quad.x1, quad.x2, quad.x3, quad.x4}),
      .top = std::max({quad.y1, quad.y2, quad.y3, quad.y4}),
      .right = std::max({quad.x1, quad.x2, quad.x3, quad.x4}),
  };
}

// PDFium may report sides in either order, so each pair is sorted before the box is built.
std::optional<TextRect> char_box(FPDF_TEXTPAGE text_page, int index) {
  double left = 0, right = 0, bottom = 0, top = 0;
  if (!pdfium::api().FPDFText_GetCharBox(text_page, index, &left, &right, &bottom, &top)) return std::nullopt;
  const auto l = static_cast<float>(left), r = static_cast<float>(right);
  const auto b = static_cast<float>(bottom), t = static_cast<float>(top);
  TextRect rect{.bottom = std::min(b, t), .left = std::min(l, r), .top = std::max(b, t), .right = std::max(l, r)};
  // A box needs some height or some width; a point-sized box, or one with NaN sides, fails both
  // comparisons and yields nullopt.
  if (rect.bottom < rect.top || rect.left < rect.right) return rect;
  return std::nullopt;
}

bool is_text_object(FPDF_PAGEOBJECT object) {
  return object != nullptr && pdfium::api().FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_TEXT;
}

// fmin/fmax keep the other side when one side is NaN.
void widen(std::optional<TextRect>& acc, const TextRect& rect) {
  // The first rectangle starts the union unchanged.
  if (!acc) {
    acc = rect;
    return;
  }
  acc->bottom = std::fmin(acc->bottom, rect.bottom);
  acc->left = std::fmin(acc->left, rect.left);
  acc->top = std::fmax(acc->top, rect.top);
  acc->right = std::fmax(acc->right, rect.right);
}

// Characters without a box are skipped, and last is clamped to the number of recorded boxes. The
// result is nullopt when no character in the range has a box.
std::optional<TextRect> union_of_chars(const PageText& page, std::uint64_t first, std::uint64_t last) {
  std::optional<TextRect> box;
  last = std::min<std::uint64_t>(last, page.char_bounds.size());
  for (std::uint64_t c = first; c < last; ++c) {
    if (page.char_bounds[c]) widen(box, *page.char_bounds[c]);
  }
  return box;
}

// The comparisons are inclusive, so rectangles whose edges merely meet count as touching.
bool touches(const TextRect& object, const TextRect& box) {
  return object.right >= box.left && object.left <= box.right && object.top >= box.bottom && object.bottom <= box.top;
}

constexpr char32_t kHyphenMarker = 0x02;  // PDFium's mark for a hyphen at a line end
constexpr char32_t kSoftHyphen = 0xAD;

// A lone CR counts here; build_units treats CR LF as a single break.
bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A null flag vector, or one too short for x, means the character was not made up.
bool generated_at(const std::vector<bool>* generated, std::size_t x) {
  return generated != nullptr && x < generated->size() && (*generated)[x];
}

// White-space runs become one space unit; a single line break right after a
// hyphen or "@" becomes a join, and the hyphen before it optional. `skippable`
// tells whether a run without line breaks [first, end) splits a word.
template <typename Skippable>
std::vector<TextUnit> build_units(std::u32string_view codes, const std::vector<bool>* generated,
                                  Skippable&& skippable) {
  // Each unit keeps a half-open range [first_char, end_char) into codes, which match_chars and
  // HitReading use to get back to the page's characters.
  std::vector<TextUnit> units;
  units.reserve(codes.size());
  std::size_t i = 0;
  while (i < codes.size()) {
    // A character PDFium made up counts as blank even when it is not white space.
    const auto blank = [&](std::size_t x) { return text::is_white_space(codes[x]) || generated_at(generated, x); };
    if (blank(i)) {
      std::size_t end = i;
      std::uint8_t line_breaks = 0;
      bool typed = true;  // only spaces the page draws
      for (; end < codes.size() && blank(end); ++end) {
        // CR LF is one line break.
        const bool crlf = codes[end] == U'\r' && end + 1 < codes.size() && codes[end + 1] == U'\n';
        // Example: "\r\n\n" counts two breaks, because the CR is skipped when an LF follows it.
        // Counting stops at 255 so the uint8_t never wraps.
        if (is_line_break(codes[end]) && !crlf && line_breaks < UINT8_MAX) ++line_breaks;
        // typed stays true only when every blank in the run is a U+0020 that the page draws.
        typed = typed && codes[end] == U' ' && !generated_at(generated, end);
      }
      const bool breaks = line_breaks > 0;
      if (typed) {
        // Spaces typed one after the other stay as many: "Acme  Corp" is not "Acme Corp".
        for (; i < end; ++i) {
          units.push_back(
              {.code = U' ', .kind = TextUnit::space, .optional = false, .first_char = i, .end_char = i + 1});
        }
        continue;
      }
      TextUnit run{.code = U' ',
                   .kind = TextUnit::space,
                   .optional = false,
                   .first_char = i,
                   .end_char = end,
                   .line_breaks = line_breaks};
      // The previous unit is changed before run is pushed, because push_back may move the vector's
      // storage.
      TextUnit* before = units.empty() ? nullptr : &units.back();
      // Example: "co-\noperate" gives the letters c, o, an optional "-" and an optional join. The
      // needle "cooperate" matches by skipping both, and "co-operate" matches by skipping the
      // join. A needle space can also pair with the join, since non-letters match each other.
      if (line_breaks == 1 && before != nullptr && before->kind == TextUnit::letter &&
          (before->code == U'-' || before->code == U'@')) {
        run.kind = TextUnit::join;
        run.optional = true;
        if (before->code == U'-') before->optional = true;
      } else if (!breaks && skippable(i, end)) {
        run.optional = true;
      }
      units.push_back(run);
      i = end;
      continue;
    }
    // Both marks become an optional "-" letter, so a needle may include or leave out the hyphen.
    if (codes[i] == kHyphenMarker || codes[i] == kSoftHyphen) {
      units.push_back({.code = U'-', .kind = TextUnit::letter, .optional = true, .first_char = i, .end_char = i + 1});
      ++i;
      continue;
    }
    // A letter with the marks that compose with it reads as its composed
    // form; each character of that form is linked to all of them.
    std::size_t end = i + 1;
    // Each following mark that composes with the previous character joins the cluster; a blank or
    // a hyphen mark ends it.
    while (end < codes.size() && !blank(end) && codes[end] != kHyphenMarker && codes[end] != kSoftHyphen &&
           text::composes_with_previous(codes[end])) {
      ++end;
    }
    std::u32string cluster(codes.substr(i, end - i));
    // look_alike is applied to each code before the cluster is composed.
    for (char32_t& c : cluster) c = text::look_alike(c);
    // A lone code gives one unit. A cluster gives one unit per code of its composed form, and
    // every unit spans the whole cluster [i, end).
    for (const char32_t c : end == i + 1 ? cluster : text::composed(cluster)) {
      units.push_back({.code = c, .kind = TextUnit::letter, .optional = false, .first_char = i, .end_char = end});
    }
    i = end;
  }
  return units;
}

// A character the page draws, with a rectangle.
bool drawn(const PageText& page, std::u32string_view codes, std::size_t x) {
  // The character also needs a recorded box, which guards the dereferences made by callers.
  return x < codes.size() && !text::is_white_space(codes[x]) && !generated_at(&page.char_generated, x) &&
         x < page.char_bounds.size() && page.char_bounds[x].has_value();
}

// The vertical ranges must overlap strictly; boxes that only meet at an edge are on different
// lines.
bool same_line(const TextRect& a, const TextRect& b) { return a.bottom < b.top && b.bottom < a.top; }

// The gaps between neighbouring letters of the word around `from`, walking
// in `step` direction over at most a few letters: between letters drawn side
// by side (`direct`), and across a space PDFium made up (`hops`).
struct LetterGaps {
  std::vector<float> direct;
  std::vector<float> hops;
};

void collect_letter_gaps(const PageText& page, std::u32string_view codes, std::size_t from, int step,
                         LetterGaps& gaps) {
  // The walk takes at most six steps away from `from`.
  constexpr int kLetters = 6;
  const auto next = [&](std::size_t x, std::size_t& y) {
    // Stops at either end of the text, so the unsigned index never wraps below 0.
    if ((step < 0 && x == 0) || (step > 0 && x + 1 >= codes.size())) return false;
    y = step < 0 ? x - 1 : x + 1;
    return true;
  };
  const auto gap = [&](std::size_t x, std::size_t y, std::vector<float>& into) {
    // The gap runs from the lower-indexed character's right edge to the higher one's left edge, so
    // it is the same in both walking directions. It is negative when the glyphs overlap.
    const TextRect& left = *page.char_bounds[std::min(x, y)];
    const TextRect& right = *page.char_bounds[std::max(x, y)];
    if (!same_line(left, right)) return false;
    into.push_back(right.left - left.right);
    return true;
  };
  std::size_t x = from;
  // The walk ends early at a change of line, or at a character that is neither drawn nor a single
  // made-up space with a drawn letter beyond it.
  for (int seen = 0; seen < kLetters; ++seen) {
    std::size_t y = 0;
    if (!next(x, y)) return;
    if (drawn(page, codes, y)) {
      if (!gap(x, y, gaps.direct)) return;
      x = y;
      continue;
    }
    // Over one space PDFium made up, to the letter beyond it.
    std::size_t z = 0;
    // Only one made-up space is hopped at a time; a line break, a drawn space or an undrawn
    // character beyond it ends the word.
    if (!generated_at(&page.char_generated, y) || !text::is_white_space(codes[y]) || is_line_break(codes[y]) ||
        !next(y, z) || !drawn(page, codes, z) || !gap(x, z, gaps.hops)) {
      return;
    }
    x = z;
  }
}

// Reorders values in place and takes the upper middle for even sizes: {1, 2, 3, 4} gives 3. The
// vector must not be empty; each caller checks for at least two values.
float median_of(std::vector<float>& values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Whether the made-up spaces [first, end) stand for a gap no wider than the
// gaps between the letters around it: letter-spacing, not a word space.
bool splits_letter_spaced_word(const PageText& page, std::u32string_view codes, std::size_t first, std::size_t end) {
  // Any character in the run that the page draws makes it a real space rather than letter-spacing.
  for (std::size_t x = first; x < end; ++x) {
    if (!generated_at(&page.char_generated, x)) return false;
  }
  // Both neighbours of the run must be drawn and have boxes.
  if (first == 0 || !drawn(page, codes, first - 1) || !drawn(page, codes, end)) return false;
  const TextRect& before = *page.char_bounds[first - 1];
  const TextRect& after = *page.char_bounds[end];
  if (!same_line(before, after)) return false;
  const float gap = after.left - before.right;
  LetterGaps gaps;
  // Gaps are collected from up to six steps on each side of the run into one pool.
  collect_letter_gaps(page, codes, first - 1, -1, gaps);
  collect_letter_gaps(page, codes, end, +1, gaps);
  if (gaps.direct.size() >= 2) {
    // Letters drawn side by side nearby: a word space is far wider than their gaps.
    constexpr float kSlackPt = 0.5F;
    const float median = median_of(gaps.direct);
    // Example: direct gaps {0.2, 0.3, 0.4} have a median of 0.3, so the limit is max(0.6, 0.8) =
    // 0.8. A 0.7 pt gap is then letter-spacing, while a 3 pt gap is a word space.
    return gap <= std::max(2 * median, median + kSlackPt);
  }
  // Every letter around stands alone between made-up spaces (spacing set per
  // glyph): a gap like theirs is one more of them.
  if (gaps.hops.size() >= 2) return gap <= 1.5F * median_of(gaps.hops);
  // With fewer than two neighbouring gaps there is nothing to compare with, so the space is kept.
  return false;
}

// `taken` (when given) collects, last first, the haystack units the needle
// matched, leaving out those it left out.
std::optional<std::size_t> match_from(std::span<const TextUnit> haystack, std::size_t i,
                                      std::span<const TextUnit> needle, std::size_t k, bool consumed,
                                      std::vector<std::size_t>* taken) {
  // The result is the haystack index one past the hit. consumed requires at least one haystack
  // unit to be used, so a needle made only of optional units never matches an empty place.
  if (k == needle.size()) return consumed ? std::optional<std::size_t>(i) : std::nullopt;
  if (i < haystack.size()) {
    const TextUnit& h = haystack[i];
    const TextUnit& n = needle[k];
    const bool h_letter = h.kind == TextUnit::letter, n_letter = n.kind == TextUnit::letter;
    // Letters match on equal codes, and any space or join matches any space or join.
    if (h_letter == n_letter && (!h_letter || h.code == n.code)) {
      // Tries in this order: take both units, then skip an optional haystack unit, then skip an
      // optional needle unit. Indices are added after the deeper call succeeds, which is why taken
      // fills last first.
      if (auto end = match_from(haystack, i + 1, needle, k + 1, true, taken)) {
        if (taken != nullptr) taken->push_back(i);
        return end;
      }
    }
    // An optional haystack unit may be skipped only after the hit has started, so a hit never
    // begins on a skipped hyphen or space.
    if (h.optional && consumed) {
      if (auto end = match_from(haystack, i + 1, needle, k, true, taken)) return end;
    }
  }
  // An optional needle unit, such as a hyphen, may match nothing.
  if (needle[k].optional) return match_from(haystack, i, needle, k + 1, consumed, taken);
  return std::nullopt;
}

// How the units of a hit read on the page: a letter as the page's own
// characters (a hyphen marker as "-"; the units of one composed or folded
// letter once), white space the page draws on one line as drawn, a tab, a
// line break or a space PDFium made up as one space, a join as nothing.
class HitReading {
 public:
  HitReading(const PageText& page, const MatchText& text) : page_(page), text_(text) {}

  void add(const TextUnit& unit) {
    // Units of one cluster, or of one case-folded letter such as "ß" folded to "ss", share an
    // end_char, so read_until_ lets only the first of them be read.
    if (unit.kind == TextUnit::join || unit.end_char <= read_until_) return;
    read_until_ = unit.end_char;
    // char_byte maps a character index to its byte offset in joined.
    const char32_t first = text::decode_utf8_at(page_.joined, text_.char_byte[unit.first_char]).code;
    if (unit.kind == TextUnit::letter && (first == kHyphenMarker || first == kSoftHyphen)) {
      out_ += '-';
      return;
    }
    if (unit.kind == TextUnit::space) {
      // One made-up character, line break or tab anywhere in the run makes the whole run read as a
      // single space; otherwise the drawn spaces are copied as they are.
      for (std::uint64_t c = unit.first_char; c < unit.end_char; ++c) {
        const char32_t code = text::decode_utf8_at(page_.joined, text_.char_byte[c]).code;
        if (generated_at(&page_.char_generated, c) || is_line_break(code) || code == U'\t') {
          out_ += ' ';
          return;
        }
      }
    }
    // Copies the page's own bytes for the unit's characters rather than its folded or look-alike
    // code.
    const std::uint64_t from = text_.char_byte[unit.first_char];
    out_.append(page_.joined, from, text_.char_byte[unit.end_char] - from);
  }

  std::string take() { return std::move(out_); }

 private:
  const PageText& page_;
  const MatchText& text_;
  std::uint64_t read_until_ = 0;
  std::string out_;
};

// The hit over the characters [a, b) of the page, without its reading.
std::optional<Match> match_chars(const PageText& page, const MatchText& text, std::uint64_t a, std::uint64_t b);

}  // namespace

// Calls PDFium twice: once for the length, then to fill a buffer of that size.
std::string text_object_text(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  // The length is in bytes and counts the terminating NUL.
  const unsigned long bytes = pdf.FPDFTextObj_GetText(object, text_page, nullptr, 0);
  // Fewer bytes than one character plus the terminator means the text is empty.
  if (bytes < 2 * sizeof(FPDF_WCHAR)) return {};
  std::vector<FPDF_WCHAR> buffer(bytes / sizeof(FPDF_WCHAR));
  const unsigned long written = pdf.FPDFTextObj_GetText(object, text_page, buffer.data(), bytes);
  if (written < sizeof(FPDF_WCHAR)) return {};
  // Keeps only the part PDFium wrote; trailing NULs are then dropped.
  buffer.resize(std::min<size_t>(buffer.size(), written / sizeof(FPDF_WCHAR)));
  while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
  return text::utf16_to_utf8(std::u16string(buffer.begin(), buffer.end()));
}

// The text objects are listed even when the text page fails to load, so the object fields are
// filled while the character fields stay empty.
PageText extract_page_text(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  PageText result;
  pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page));

  // Index into `object_texts` of each text object's handle, so that each
  // character's owner is asked for once rather than once per text object.
  std::unordered_map<FPDF_PAGEOBJECT, std::uint64_t> object_index;
  const int object_count = pdf.FPDFPage_CountObjects(page);
  for (int i = 0; i < object_count; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (!is_text_object(object)) continue;
    // object_texts, object_page_index and object_bounds grow together, so this slot indexes all
    // three.
    object_index[object] = result.object_texts.size();
    result.object_texts.push_back(text_object_text(object, text_page.get()));
    result.object_page_index.push_back(static_cast<std::uint64_t>(i));
    result.object_bounds.push_back(rotated_bounds(object));
  }
  if (!text_page) return result;

  // A character's position in its object counts the object's valid
  // characters before it in text-page order; an invalid one is left out of
  // the model, so it needs no owner and takes no position.
  std::vector<std::uint64_t> next_position(result.object_texts.size(), 0);
  // A negative count from PDFium becomes zero.
  const int char_count = std::max(0, pdf.FPDFText_CountChars(text_page.get()));
  for (int x = 0; x < char_count; ++x) {
    const unsigned int code = pdf.FPDFText_GetUnicode(text_page.get(), x);
    // A code failing is_scalar_value is left out of joined and of every per-character vector, so
    // they stay aligned index for index.
    if (!text::is_scalar_value(code)) continue;
    text::append_utf8(result.joined, static_cast<char32_t>(code));
    result.char_bounds.push_back(char_box(text_page.get(), x));
    result.char_generated.push_back(pdf.FPDFText_IsGenerated(text_page.get(), x) == 1);
    // A character whose owner is not one of the listed text objects gets nullopt for both its
    // owner and its position.
    const auto owner = object_index.find(pdf.FPDFText_GetTextObject(text_page.get(), x));
    if (owner == object_index.end()) {
      result.char_object.push_back(std::nullopt);
      result.char_in_object.push_back(std::nullopt);
    } else {
      result.char_object.push_back(owner->second);
      // Example: if object 3's characters come at page characters 10, 11 and 15, they get
      // positions 0, 1 and 2.
      result.char_in_object.push_back(next_position[owner->second]++);
    }
  }
  return result;
}

// Unlike extract_page_text, NUL codes are dropped and codes failing is_scalar_value become U+FFFD
// rather than being left out.
std::u32string whole_page_text(FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  std::u32string text;
  if (text_page == nullptr) return text;
  const int char_count = std::max(0, pdf.FPDFText_CountChars(text_page));
  text.reserve(static_cast<size_t>(char_count));
  for (int x = 0; x < char_count; ++x) {
    const unsigned int code = pdf.FPDFText_GetUnicode(text_page, x);
    if (code == 0) continue;
    text += text::is_scalar_value(code) ? static_cast<char32_t>(code) : U'\uFFFD';
  }
  return text;
}

// Filters like whole_page_text and keeps boxes and made-up flags but no owners, so match_chars
// finds no owned ranges for these characters.
PageText whole_page_characters(FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  PageText page;
  if (text_page == nullptr) return page;
  const int char_count = std::max(0, pdf.FPDFText_CountChars(text_page));
  for (int x = 0; x < char_count; ++x) {
    const unsigned int code = pdf.FPDFText_GetUnicode(text_page, x);
    if (code == 0) continue;
    text::append_utf8(page.joined, text::is_scalar_value(code) ? static_cast<char32_t>(code) : U'\uFFFD');
    page.char_bounds.push_back(char_box(text_page, x));
    page.char_generated.push_back(pdf.FPDFText_IsGenerated(text_page, x) == 1);
    page.char_object.push_back(std::nullopt);
    page.char_in_object.push_back(std::nullopt);
  }
  return page;
}

// Maps each byte offset that starts a character to its ordinal, and text.size() to the character
// count; continuation bytes stay 0. Example: "aé" (61 C3 A9) gives {0, 1, 0, 2}.
std::vector<std::uint64_t> build_char_start_table(std::string_view text) {
  std::vector<std::uint64_t> table(text.size() + 1, 0);
  std::uint64_t ordinal = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_char_start(text[i])) table[i] = ordinal++;
  }
  table[text.size()] = ordinal;
  return table;
}

std::vector<TextUnit> text_units(std::u32string_view text) {
  // With no made-up flags and no skippable runs, a needle's spaces are never optional; a hyphen
  // before a single line break still becomes a join.
  return build_units(text, nullptr, [](std::size_t, std::size_t) { return false; });
}

// One letter may fold into several letters, and each copy keeps the original character range, so
// folded and unfolded unit indexes differ. Non-letters are copied unchanged.
std::vector<TextUnit> case_folded_units(std::span<const TextUnit> units) {
  std::vector<TextUnit> folded;
  folded.reserve(units.size());
  for (const TextUnit& unit : units) {
    if (unit.kind != TextUnit::letter) {
      folded.push_back(unit);
      continue;
    }
    const char32_t code = unit.code;
    for (const char32_t c : text::case_folded(std::u32string_view(&code, 1))) {
      TextUnit letter = unit;
      letter.code = c;
      folded.push_back(letter);
    }
  }
  return folded;
}

// char_byte gets one more entry than there are characters, the end offset, so char_byte[end_char]
// is valid for every unit.
MatchText read_for_matching(const PageText& page) {
  MatchText reading;
  std::u32string codes;
  codes.reserve(page.char_bounds.size());
  std::vector<bool> ill_formed;
  for (const text::Utf8Char& c : text::decode_utf8(page.joined)) {
    reading.char_byte.push_back(c.begin);
    codes.push_back(c.code);
    ill_formed.push_back(!c.well_formed);
  }
  reading.char_byte.push_back(page.joined.size());
  // The made-up flags make those characters blank, and made-up spaces across a narrow gap become
  // optional.
  reading.units = build_units(codes, &page.char_generated, [&](std::size_t first, std::size_t end) {
    return splits_letter_spaced_word(page, codes, first, end);
  });
  // Builds pattern_text, a UTF-8 string for byte-level pattern search, and pattern_unit, the unit
  // behind each of its bytes. Joins add no bytes.
  for (std::uint64_t u = 0; u < reading.units.size(); ++u) {
    if (reading.units[u].kind == TextUnit::join) continue;
    const std::size_t before = reading.pattern_text.size();
    const TextUnit& unit = reading.units[u];
    if (unit.kind == TextUnit::letter && ill_formed[unit.first_char]) {
      // Kept as it is, so that a pattern search reports text that is not UTF-8.
      const std::uint64_t from = reading.char_byte[unit.first_char];
      reading.pattern_text.append(page.joined, from, reading.char_byte[unit.end_char] - from);
    } else {
      text::append_utf8(reading.pattern_text, unit.code);
    }
    // One entry per byte written: a letter encoded in two bytes adds two copies of u.
    reading.pattern_unit.insert(reading.pattern_unit.end(), reading.pattern_text.size() - before, u);
    // Records the byte offset where a breaking space starts, along with its break count.
    if (unit.kind == TextUnit::space && unit.line_breaks > 0) reading.line_ends.push_back({before, unit.line_breaks});
  }
  reading.pattern_unit.push_back(reading.units.size());
  // folded_units has its own indexes; it is walked only by code that carries character ranges
  // forward, not unit indexes.
  reading.folded_units = case_folded_units(reading.units);
  return reading;
}

std::optional<Match> match_units(const PageText& page, const MatchText& text, std::uint64_t first_unit,
                                 std::uint64_t end_unit) {
  // An empty or out-of-range unit range gives no match.
  if (first_unit >= end_unit || end_unit > text.units.size()) return std::nullopt;
  // The character range runs from the first unit's first character to the last unit's end, so any
  // joins or optional units between them are covered.
  std::optional<Match> match =
      match_chars(page, text, text.units[first_unit].first_char, text.units[end_unit - 1].end_char);
  if (!match) return match;
  HitReading reading(page, text);
  // Unlike search, every unit in the range is read, including optional ones.
  for (std::uint64_t u = first_unit; u < end_unit; ++u) reading.add(text.units[u]);
  match->reading = reading.take();
  return match;
}

namespace {

// a and b are character indices into the reading; b may equal the character count, the last index
// of char_byte.
std::optional<Match> match_chars(const PageText& page, const MatchText& text, std::uint64_t a, std::uint64_t b) {
  if (a >= b || b >= text.char_byte.size()) return std::nullopt;
  const std::optional<TextRect> box = union_of_chars(page, a, b);
  if (!box) return std::nullopt;

  // For each owning object, the half-open range of positions covered by the hit's characters.
  // Example: positions 4, 5 and 7 of object 2 give [4, 8), so 6 is included too.
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::uint64_t c = a; c < b && c < page.char_object.size() && c < page.char_in_object.size(); ++c) {
    if (!page.char_object[c] || !page.char_in_object[c]) continue;
    const std::uint64_t p = *page.char_in_object[c];
    auto [it, inserted] = ranges.try_emplace(*page.char_object[c], p, p + 1);
    if (!inserted) {
      it->second.first = std::min(it->second.first, p);
      it->second.second = std::max(it->second.second, p + 1);
    }
  }
  // Objects that own at least one character anywhere on the page.
  std::vector<bool> owns_chars(page.object_texts.size(), false);
  for (const auto& object : page.char_object) {
    if (object && *object < owns_chars.size()) owns_chars[*object] = true;
  }

  Match match{.spans = {}, .start = text.char_byte[a], .end = text.char_byte[b], .reading = {}};
  const size_t object_count = std::min(page.object_texts.size(), page.object_bounds.size());
  // For each object whose bounds touch the hit's box: an object owning hit characters gets its
  // range; one owning characters only elsewhere is left alone; one owning no characters at all is
  // taken whole.
  for (std::uint64_t j = 0; j < object_count; ++j) {
    const auto& bounds = page.object_bounds[j];
    if (!bounds || !touches(*bounds, *box)) continue;
    const std::uint64_t m = count_chars(page.object_texts[j]);
    // An object with empty text that owns characters falls through to the check below and is
    // skipped.
    if (auto range = ranges.find(j); range != ranges.end() && m > 0) {
      // Positions are clamped to m, the character count of the object's own text.
      match.spans.push_back({j, std::min(range->second.first, m), std::min(range->second.second, m)});
    } else if (owns_chars[j]) {
      continue;
    } else {
      match.spans.push_back({j, 0, m});
    }
  }
  // A hit without spans is kept: its characters are drawn where no
  // top-level text object can be removed (inside a form object), and the
  // redaction turns such a page into a picture with the box painted in.
  return match;
}

}  // namespace

std::optional<Match> match_pattern_bytes(const PageText& page, const MatchText& text, std::uint64_t start,
                                         std::uint64_t end) {
  if (start >= end || end > text.pattern_text.size()) return std::nullopt;
  // pattern_unit[end - 1] is the unit of the last byte, and +1 makes the range exclusive, so a
  // byte range that cuts into a multi-byte letter still covers the whole unit.
  return match_units(page, text, text.pattern_unit[start], text.pattern_unit[end - 1] + 1);
}

std::optional<std::size_t> units_match_at(std::span<const TextUnit> haystack, std::size_t first,
                                          std::span<const TextUnit> needle) {
  // Starts with consumed false, so at least one haystack unit must be taken.
  return match_from(haystack, first, needle, 0, false, nullptr);
}

bool units_contain(std::span<const TextUnit> haystack, std::span<const TextUnit> needle) {
  for (std::size_t i = 0; i < haystack.size(); ++i) {
    if (units_match_at(haystack, i, needle)) return true;
  }
  return false;
}

namespace {

std::vector<TextUnit> folded_text_units(std::string_view utf8) {
  std::u32string codes;
  for (const text::Utf8Char& c : text::decode_utf8(utf8)) codes.push_back(c.code);
  return case_folded_units(text_units(codes));
}

bool word_letter(std::span<const TextUnit> units, std::size_t at) {
  return at < units.size() && units[at].kind == TextUnit::letter && text::is_word_char(units[at].code);
}

bool digit_unit(std::span<const TextUnit> units, std::size_t at) {
  return at < units.size() && units[at].kind == TextUnit::letter && units[at].code >= U'0' && units[at].code <= U'9';
}

// Whether the place [first, end) stands free: no word letter (for digits,
// no digit, or only the country code 1 before them) right before or after.
bool stands_free(std::span<const TextUnit> units, std::size_t first, std::size_t end, bool digits,
                 bool country_code) {
  const auto joins = [&](std::size_t at) { return digits ? digit_unit(units, at) : word_letter(units, at); };
  if (joins(end)) return false;
  if (first == 0 || !joins(first - 1)) return true;
  // Example with country_code: for the digits "5551234" in "15551234", the unit before is "1" and
  // no digit precedes it, so the place stands free; in "215551234" it does not.
  return digits && country_code && units[first - 1].code == U'1' && (first == 1 || !digit_unit(units, first - 2));
}

}  // namespace

// Both forms are case-folded units; an empty string gives no units, and needle_place_at then skips
// that form.
NeedleUnits needle_units(const Needle& needle) {
  NeedleUnits units{.text = folded_text_units(needle.given),
                    .digits = folded_text_units(needle.digits),
                    .whole_word = needle.whole_word,
                    .country_code = needle.country_code};
  return units;
}

std::optional<std::size_t> needle_place_at(std::span<const TextUnit> folded, std::size_t first,
                                           const NeedleUnits& needle) {
  // The text form is tried first; the digit form is tried only when the text form finds no free
  // place.
  std::optional<std::size_t> end;
  if (!needle.text.empty()) {
    end = units_match_at(folded, first, needle.text);
    if (end && needle.whole_word && !stands_free(folded, first, *end, false, false)) end.reset();
  }
  if (!end && !needle.digits.empty()) {
    end = units_match_at(folded, first, needle.digits);
    // Digit places must always stand free from other digits, whatever whole_word says.
    if (end && !stands_free(folded, first, *end, true, needle.country_code)) end.reset();
  }
  return end;
}

std::vector<std::pair<std::size_t, std::size_t>> needle_places(std::span<const TextUnit> folded,
                                                               const NeedleUnits& needle) {
  std::vector<std::pair<std::size_t, std::size_t>> places;
  std::size_t i = 0;
  while (i < folded.size()) {
    const std::optional<std::size_t> end = needle_place_at(folded, i, needle);
    if (!end) {
      ++i;
      continue;
    }
    places.emplace_back(i, *end);
    // Scanning resumes at the end of a place, so places never overlap.
    i = *end;
  }
  return places;
}

std::vector<Match> search(const PageText& page, std::string_view needle, bool case_insensitive) {
  // Builds the reading on each call; a caller searching several needles on one page can build it
  // once and use the overload below.
  if (needle.empty()) return {};
  return search(page, read_for_matching(page), needle, case_insensitive);
}

std::vector<Match> search(const PageText& page, const MatchText& text, std::string_view needle, bool case_insensitive) {
  std::vector<Match> matches;
  if (needle.empty()) return matches;
  std::u32string codes;
  for (const text::Utf8Char& c : text::decode_utf8(needle)) codes.push_back(c.code);
  std::vector<TextUnit> wanted = text_units(codes);
  if (case_insensitive) wanted = case_folded_units(wanted);
  if (wanted.empty()) return matches;

  // The page units and the needle are either both case-folded or both left as they are.
  const std::span<const TextUnit> units = case_insensitive ? text.folded_units : text.units;
  std::size_t i = 0;
  std::vector<std::size_t> taken;
  // Example: with case folding, "ß" becomes two "s" units over one character. A hit on "s" that
  // ends after the first makes the scan skip the second, so one letter is not hit twice.
  while (i < units.size()) {
    taken.clear();
    const std::optional<std::size_t> end = match_from(units, i, wanted, 0, false, &taken);
    if (!end) {
      ++i;
      continue;
    }
    // The next scan starts past this hit whether or not it can be placed.
    if (auto match = match_chars(page, text, units[i].first_char, units[*end - 1].end_char)) {
      HitReading reading(page, text);
      // taken is last first, so it is read backwards; optional units skipped inside the hit are
      // not read.
      for (auto u = taken.rbegin(); u != taken.rend(); ++u) reading.add(units[*u]);
      match->reading = reading.take();
      matches.push_back(std::move(*match));
    }
    // A hit ends where a letter ends: the rest of one folded letter is not a
    // place to start again.
    i = *end;
    while (i < units.size() && units[i].first_char < units[*end - 1].end_char) ++i;
  }
  return matches;
}

std::optional<RectPt> match_bounds_pt(const PageText& page, const Match& match) {
  // match.start and match.end are byte offsets in joined; the table turns them into character
  // indices, so they are expected to fall on character starts or at the end.
  const std::vector<std::uint64_t> table = build_char_start_table(page.joined);
  if (match.end > page.joined.size() || match.start > page.joined.size()) return std::nullopt;
  const std::uint64_t a = table[match.start], b = table[match.end];
  if (a >= b) return std::nullopt;
  const std::optional<TextRect> box = union_of_chars(page, a, b);
  if (!box) return std::nullopt;
  return RectPt{.left = box->left, .bottom = box->bottom, .right = box->right, .top = box->top};
}

// Characters in optional spaces, in a join that follows a hyphen, and hyphen markers are written
// as soft hyphens (U+00AD), so the receiver can see where a word continues. Every other character
// keeps its bytes.
PageTextWire page_text_wire_from(const PageText& page) {
  PageTextWire wire;
  const MatchText reading = read_for_matching(page);
  // Indexed by character ordinal; char_byte has one extra slot, so the size covers every
  // character.
  std::vector<bool> joins_word(reading.char_byte.size(), false);
  for (std::size_t u = 0; u < reading.units.size(); ++u) {
    const TextUnit& unit = reading.units[u];
    // Joins come only after "-" or "@", and only those after "-" are marked: in "name@\nhost" the
    // line break is kept.
    const bool after_hyphen = u > 0 && reading.units[u - 1].code == U'-';
    if ((unit.kind == TextUnit::space && unit.optional) || (unit.kind == TextUnit::join && after_hyphen)) {
      for (std::uint64_t c = unit.first_char; c < unit.end_char; ++c) joins_word[c] = true;
    }
  }
  std::uint64_t ordinal = 0;
  for (const text::Utf8Char& c : text::decode_utf8(page.joined)) {
    // The ordinal counts decoded characters, the same indexes the units' character ranges use.
    if (joins_word[ordinal++] || c.code == kHyphenMarker) {
      text::append_utf8(wire.joined, kSoftHyphen);
    } else {
      wire.joined.append(page.joined, c.begin, c.end - c.begin);
    }
  }
  wire.char_bounds.reserve(page.char_bounds.size());
  // One entry per character, with nullopt where there is no box, so the entry indexes match
  // joined's characters.
  for (const auto& rect : page.char_bounds) {
    if (rect) {
      wire.char_bounds.push_back(
          CharRectWire{.left = rect->left, .bottom = rect->bottom, .right = rect->right, .top = rect->top});
    } else {
      wire.char_bounds.push_back(std::nullopt);
    }
  }
  return wire;
}

// The field names here are the JSON keys of the wire format.
void to_json(Json& json, const CharRectWire& rect) {
  json = Json::object();
  json["left"] = rect.left;
  json["bottom"] = rect.bottom;
  json["right"] = rect.right;
  json["top"] = rect.top;
}

void to_json(Json& json, const PageTextWire& wire) {
  json = Json::object();
  json["joined"] = wire.joined;
  Json bounds = Json::array();
  // Each entry goes through json_or_null, which keeps one slot per character.
  for (const auto& rect : wire.char_bounds) bounds.push_back(json_or_null(rect));
  json["char_bounds"] = std::move(bounds);
}

}  // namespace quorvane
