/*
 * Tests for the text model of a PDF page and the matcher that searches it. Hand-built `PageText`
 * values from `PageBuilder` drive `search`, `build_char_start_table`, `read_for_matching`,
 * `match_pattern_bytes`, `match_bounds_pt` and `page_text_wire_from` with exact expected byte
 * offsets, spans and boxes. The `ExtractPageText` fixture writes generated PDFs, runs
 * `extract_page_text` on them and compares the result field by field with `reference_page_text`, a
 * slow construction made directly from PDFium calls. `expect_invariants` checks the rules between
 * the model's parallel vectors that every extracted page must keep, on fixtures and on corpus
 * pages alike.
 */
#include "pdfium/matcher.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

// A NaN side placed into character bounds, to check that a rectangle union takes the other
// rectangle's side instead.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts UTF-8 code points by skipping continuation bytes (top bits 10). For example "é" is the
// bytes C3 A9, and only C3 counts, so the result is 1. The per-character vectors of a model must
// have this length.
size_t char_count(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Builds page models by hand: characters laid out left to right, 10 pt wide
// and 10 pt high, each optionally owned by a text object.
class PageBuilder {
 public:
  // A text object whose bounds are those of the characters added for it
  // afterwards (or `bounds` when given).
  PageBuilder& object(const std::string& text, std::optional<TextRect> bounds = std::nullopt) {
    page_.object_texts.push_back(text);
    // Each hand-built object's page-object index equals its order, as if the page held no objects
    // other than text objects.
    page_.object_page_index.push_back(page_.object_page_index.size());
    page_.object_bounds.push_back(bounds);
    // Remembers whether the caller fixed the bounds, so that `chars` widens only the bounds it
    // derived itself.
    fixed_bounds_.push_back(bounds.has_value());
    return *this;
  }
  // `text`'s characters, owned by `object` from position `first` on.
  PageBuilder& chars(const std::string& text, std::optional<std::uint64_t> object, std::uint64_t first = 0,
                     bool with_boxes = true) {
    // Positions inside the object start at `first`, so one object's numbering can run on across
    // several calls; the letter-spaced page continues at 4, 10 and 13.
    std::uint64_t position = first;
    // Steps over whole UTF-8 sequences: `length` grows over continuation bytes, so each code point
    // gets exactly one entry in every per-character vector, as `char_count` expects.
    for (size_t i = 0; i < text.size();) {
      size_t length = 1;
      while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
      page_.joined += text.substr(i, length);
      i += length;
      // Each character is a 10 by 10 box at the pen position, and the pen then moves 10 pt right.
      // It moves even when `with_boxes` is false, so characters without boxes still take room.
      const TextRect box{.bottom = y_, .left = x_, .top = y_ + 10, .right = x_ + 10};
      x_ += 10;
      page_.char_bounds.push_back(with_boxes ? std::optional(box) : std::nullopt);
      page_.char_generated.push_back(false);
      page_.char_object.push_back(object);
      // Only owned characters get a position, and only they advance it, so owner and position are
      // present together, as `expect_invariants` requires.
      page_.char_in_object.push_back(object ? std::optional(position++) : std::nullopt);
      // Fixed bounds are left alone. Derived bounds start as the first character's box and widen
      // only at the bottom and the right, so left and top stay those of the object's first
      // character. For example, "ab" at x 0 and 10 gives {bottom 0, left 0, top 10, right 20}.
      if (object && !fixed_bounds_[*object]) {
        auto& bounds = page_.object_bounds[*object];
        if (!bounds) {
          bounds = box;
        } else {
          bounds->bottom = std::min(bounds->bottom, box.bottom);
          bounds->right = std::max(bounds->right, box.right);
        }
      }
    }
    return *this;
  }
  // Characters PDFium made up: no box, no owner, taking no room.
  PageBuilder& generated(const std::string& text) {
    // Iterates over bytes, one entry per byte, so it suits only ASCII such as " " or "\r\n". The
    // pen does not move, so the next drawn character touches the previous one.
    for (char c : text) {
      page_.joined += c;
      page_.char_bounds.push_back(std::nullopt);
      page_.char_generated.push_back(true);
      page_.char_object.push_back(std::nullopt);
      page_.char_in_object.push_back(std::nullopt);
    }
    return *this;
  }
  // Empty room before the next character.
  PageBuilder& gap(float points) {
    // Leaves room without adding a character. The word-spaces page uses a 4 pt gap after a made-up
    // space to mark it as a word break.
    x_ += points;
    return *this;
  }
  // The next characters on a new line, 20 pt lower, from the left.
  PageBuilder& new_line() {
    // Lines are 20 pt apart from baseline to baseline, which leaves 10 pt of empty space between
    // 10 pt high boxes.
    x_ = 0;
    y_ -= 20;
    return *this;
  }
  // Returns a copy, so the builder can still be extended afterwards.
  PageText build() const { return page_; }

 private:
  PageText page_;
  // Parallel to the object list: true where `object` was given explicit bounds.
  std::vector<bool> fixed_bounds_;
  float x_ = 0;
  float y_ = 0;
};

}  // namespace

// Defined in `quorvane` so that googletest finds it by argument-dependent lookup and prints spans
// in failure messages as (object, first character, end character).
void PrintTo(const MatchSpan& span, std::ostream* out) {
  *out << "(" << span.object_index << ", " << span.start_char << ", " << span.end_char << ")";
}

namespace {

// The parts of a `Match` that the hand-built cases check; `reading` is checked by separate tests.
struct Hit {
  std::uint64_t start;
  std::uint64_t end;
  std::vector<MatchSpan> spans;
};

std::vector<Hit> hits_of(const std::vector<Match>& matches) {
  std::vector<Hit> hits;
  for (const Match& m : matches) hits.push_back({m.start, m.end, m.spans});
  return hits;
}

// Asserts the hit count first, so that the loop over `expected` stays in range. A failed ASSERT
// returns only from this helper, so later cases in the caller still run.
void expect_hits(const std::vector<Match>& matches, const std::vector<Hit>& expected, const std::string& label) {
  const auto hits = hits_of(matches);
  ASSERT_EQ(hits.size(), expected.size()) << label;
  for (size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].start, expected[i].start) << label << " hit " << i;
    EXPECT_EQ(hits[i].end, expected[i].end) << label << " hit " << i;
    EXPECT_EQ(hits[i].spans, expected[i].spans) << label << " hit " << i;
  }
}

// One entry per byte plus one at the end. A byte where a character starts holds that character's
// ordinal, a continuation byte holds 0, and the last entry holds the character count. For "aéb": a
// at byte 0 gives 0, é at 1 gives 1, its second byte gives 0, b at 3 gives 2, and the end gives 3.
// An embedded NUL counts as a character.
TEST(CharStartTable, OrdinalsAtCharacterStarts) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> table;
  };
  const std::vector<Case> cases = {
      {"", {0}},
      {"abc", {0, 1, 2, 3}},
      {"é", {0, 0, 1}},
      {"aéb", {0, 1, 0, 2, 3}},
      {"€", {0, 0, 0, 1}},
      {"😀a", {0, 0, 0, 0, 1, 2}},
      {std::string("a\0b", 3), {0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(build_char_start_table(c.text), c.table) << c.text;
}

// `start` and `end` are byte offsets into `joined`. Spans count characters within an object. In
// "école ÉCOLE" each accented letter is two bytes, so "ÉCOLE" occupies bytes 7..13 but characters
// 6..11.
TEST(Search, CasesOverHandBuiltPages) {
  struct Case {
    std::string label;
    PageText page;
    std::string needle;
    bool case_insensitive;
    std::vector<Hit> hits;
  };
  // A single object owns all 14 characters, so each hit has exactly one span on object 0.
  const PageText names = PageBuilder().object("john John JOHN").chars("john John JOHN", 0).build();
  const PageText ecole = PageBuilder().object("école ÉCOLE").chars("école ÉCOLE", 0).build();
  // Traced in the cases below: in "abab" the first "ab" has no boxes and is dropped, and scanning
  // goes on from byte 2. In "aaa" the dropped hit covers bytes 0..2, and the single "a" left after
  // it cannot match. In the clamping case object 0 owns "abcd" but its text has only 2 characters,
  // so its span ends at 2.
  const std::vector<Case> cases = {
      {"empty page", PageText{}, "a", true, {}},
      {"empty needle", names, "", true, {}},
      {"folded needle finds every case",
       names,
       "JOHN",
       true,
       {{0, 4, {{0, 0, 4}}}, {5, 9, {{0, 5, 9}}}, {10, 14, {{0, 10, 14}}}}},
      {"exact without folding", names, "John", false, {{5, 9, {{0, 5, 9}}}}},
      {"non-ASCII letters fold too", ecole, "ÉCOLE", true, {{0, 6, {{0, 0, 5}}}, {7, 13, {{0, 6, 11}}}}},
      {"non-ASCII letters kept without folding", ecole, "ÉCOLE", false, {{7, 13, {{0, 6, 11}}}}},
      {"lowercase non-ASCII needle", ecole, "école", true, {{0, 6, {{0, 0, 5}}}, {7, 13, {{0, 6, 11}}}}},
      {"non-overlapping aa in aaaa",
       PageBuilder().object("aaaa").chars("aaaa", 0).build(),
       "aa",
       false,
       {{0, 2, {{0, 0, 2}}}, {2, 4, {{0, 2, 4}}}}},
      {"hit without rectangles is dropped, scan goes on after it",
       PageBuilder().object("abab").chars("ab", 0, 0, false).chars("ab", 0, 2).build(),
       "ab",
       false,
       {{2, 4, {{0, 2, 4}}}}},
      {"dropped hit is not rescanned one byte later",
       PageBuilder().object("aaa").chars("aa", 0, 0, false).chars("a", 0, 2).build(),
       "aa",
       false,
       {}},
      {"two objects give two spans in object order",
       PageBuilder().object("foo ").object("bar").chars("foo ", 0).chars("bar", 1).build(),
       "o b",
       false,
       {{2, 5, {{0, 2, 4}, {1, 0, 1}}}}},
      {"ranges are clamped to the object's character count",
       PageBuilder().object("ab").object("c").chars("abcd", 0).chars("e", 1).build(),
       "bcde",
       false,
       {{1, 5, {{0, 1, 2}, {1, 0, 1}}}}},
      {"byte offsets count bytes, spans count characters",
       PageBuilder().object("café x").chars("café x", 0).build(),
       "x",
       false,
       {{6, 7, {{0, 5, 6}}}}},
      {"needle with a multi-byte letter",
       PageBuilder().object("café x").chars("café x", 0).build(),
       "fé",
       true,
       {{2, 5, {{0, 2, 4}}}}},
  };
  // Every case runs through `search` with its own folding flag and is compared hit by hit.
  for (const Case& c : cases) expect_hits(search(c.page, c.needle, c.case_insensitive), c.hits, c.label);
}

// What looks the same reads the same: composed and decomposed letters,
// letters in any case by full case folding, and the apostrophes, dashes and
// spaces that print alike. Each hit covers the page's own characters and
// reads as the page does.
TEST(Search, ReadsWhatLooksTheSameAsOne) {
  // `readings` lists the page text of each expected hit, in page order.
  struct Case {
    const char* name;
    std::string page;
    std::string needle;
    bool case_insensitive;
    std::vector<std::string> readings;
  };
  // The needle may be composed while the page is decomposed, or the other way round. Full folding
  // lets "ß" match "SS". Apostrophe-like marks, dashes and special spaces match their plain forms,
  // while a missing mark, a space or a dot in their place does not.
  const std::vector<Case> cases = {
      {"decomposed names", "Zoe\u0308 A\u030Angstro\u0308m, Jose\u0301", "Zoë Ångström", true,
       {"Zoe\u0308 A\u030Angstro\u0308m"}},
      {"a decomposed keyword finds a composed name", "José Müller", "Jose\u0301 Mu\u0308ller", true, {"José Müller"}},
      {"a bare letter is not its accented form", "Muller Mu\u0308ller", "Müller", true, {"Mu\u0308ller"}},
      {"an accented letter is not its bare form", "Muller Mu\u0308ller Müller", "Muller", true, {"Muller"}},
      {"upper-case accented heading", "MAJA MÜLLER, Maja Müller", "Maja Müller", true,
       {"MAJA MÜLLER", "Maja Müller"}},
      {"upper-case decomposed heading", "DR. RENE\u0301E FAU\u0301NDEZ", "Renée Faúndez", true,
       {"RENE\u0301E FAU\u0301NDEZ"}},
      {"sharp s folds to ss", "GÜNTHER STRAUSS and Günther Strauß", "Günther Strauß", true,
       {"GÜNTHER STRAUSS", "Günther Strauß"}},
      {"ss is not one s", "Straße STRASE", "strasse", true, {"Straße"}},
      {"dotted capital I folds with its dot", "İPEK i\u0307pek IPEK", "İpek", true, {"İPEK", "i\u0307pek"}},
      {"no folding without the flag", "MÜLLER Müller", "Müller", false, {"Müller"}},
      {"curly apostrophe", "Siobhan O\u2019Brien", "Siobhan O'Brien", true, {"Siobhan O\u2019Brien"}},
      {"every apostrophe and quotation mark alike",
       "O\u2018Brien O\u02BCBrien O`Brien O\u2032Brien O'Brien OBrien O Brien O\"Brien", "O\u2019Brien", false,
       {"O\u2018Brien", "O\u02BCBrien", "O`Brien", "O\u2032Brien", "O'Brien"}},
      {"dashes read as a hyphen", "Jean\u2011Luc Jean\u2013Luc Jean\u2212Luc Jean Luc JeanLuc Jean.Luc", "Jean-Luc",
       true, {"Jean\u2011Luc", "Jean\u2013Luc", "Jean\u2212Luc"}},
      {"no-break and narrow spaces read as a space", "Acme\u00A0Corp Acme\u202FCorp AcmeCorp", "Acme Corp", true,
       {"Acme\u00A0Corp", "Acme\u202FCorp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole string is one object drawn as one line, so only the reading of each hit is checked
    // here.
    const PageText page = PageBuilder().object(c.page).chars(c.page, 0).build();
    std::vector<std::string> readings;
    for (const Match& hit : search(page, c.needle, c.case_insensitive)) {
      // A hit's reading is exactly the page's bytes from `start` to `end`, never the needle's
      // form.
      EXPECT_EQ(page.joined.substr(hit.start, hit.end - hit.start), hit.reading);
      readings.push_back(hit.reading);
    }
    EXPECT_EQ(readings, c.readings);
  }
  // The hit of a decomposed name spans every character it was composed of.
  const PageText nfd = PageBuilder().object("Dr Mu\u0308ller").chars("Dr Mu\u0308ller", 0).build();
  // Bytes: "Dr " is 0..2, M 3, u 4, the combining mark 5..6, then "ller" 7..10, so the hit ends at
  // byte 11. In characters the mark is character 5 and the final r is character 9, so the span is
  // {0, 3, 10}.
  expect_hits(search(nfd, "MÜLLER", true), {{3, 11, {{0, 3, 10}}}}, "decomposed span");
  ASSERT_TRUE(match_bounds_pt(nfd, search(nfd, "MÜLLER", true).at(0)).has_value());
  // The builder gives the combining mark its own 10 pt box, so the last character of the hit, r at
  // position 9, ends at x 100.
  EXPECT_EQ(match_bounds_pt(nfd, search(nfd, "MÜLLER", true).at(0))->right, 100);
}

// The hit "hello" has the box x 0..50, y 0..10. The overlay owns no characters and overlaps that
// box, so it is taken whole: span 0..7, the character count of its text. "tail" owns the
// characters at x 50..90 and its bounds only touch the box at x 50. "far" lies nowhere near it.
TEST(Search, ObjectsWithoutAttributedCharactersAreTakenWhole) {
  // Object 1 overlaps the first characters but PDFium attributed no character
  // to it; object 2 touches the hit's box at an edge and owns characters
  // elsewhere on the page; object 3 is far away.
  const PageText page = PageBuilder()
                            .object("hello")
                            .object("overlay", TextRect{.bottom = 2, .left = 5, .top = 8, .right = 15})
                            .object("tail", TextRect{.bottom = 0, .left = 50, .top = 10, .right = 90})
                            .object("far", TextRect{.bottom = 500, .left = 500, .top = 510, .right = 510})
                            .chars("hello", 0)
                            .chars("tail", 2)
                            .build();
  // Only object 0, which owns the characters, and the overlay, which is taken whole, appear in the
  // hit's spans.
  expect_hits(search(page, "hello", false), {{0, 5, {{0, 0, 5}, {1, 0, 7}}}}, "hello");
}

// Object 0 owns "ab" at x 0..20 but has fixed bounds at x 300..320, away from any hit box. Object
// 1 owns "cd" at x 20..40 with derived bounds.
TEST(Search, OwningObjectThatDoesNotTouchTheBoxGivesNoSpan) {
  const PageText page = PageBuilder()
                            .object("ab", TextRect{.bottom = 300, .left = 300, .top = 310, .right = 320})
                            .object("cd")
                            .chars("ab", 0)
                            .chars("cd", 1)
                            .build();
  // "abc" keeps only object 1's span, which covers its "c"; the owner of "ab" is out of reach and
  // gives no span.
  expect_hits(search(page, "abc", false), {{0, 3, {{1, 0, 1}}}}, "far owner");
  // With the only owner out of reach and no other object, the hit keeps its
  // place and box without a span.
  expect_hits(search(page, "ab", false), {{0, 2, {}}}, "no span");
}

// The body object's 11 characters sit at x 0..110. The unowned " SSN 123-45-6789" follows at x
// 110..270, and a final unowned "x" has no box.
TEST(Search, HitsNoTopLevelObjectDrawsAreKeptWithoutSpans) {
  // Characters drawn inside a form object have a box but no owner among the
  // page's text objects; the body object owns characters of its own.
  const PageText page = PageBuilder()
                            .object("Dear reader")
                            .chars("Dear reader", 0)
                            .chars(" SSN 123-45-6789", std::nullopt)
                            .chars("x", std::nullopt, 0, false)
                            .build();
  const auto hits = search(page, "123-45-6789", false);
  expect_hits(hits, {{16, 27, {}}}, "form text");
  ASSERT_EQ(hits.size(), 1u);
  // "Dear reader" is 11 bytes and " SSN " is 5 more, so the number starts at byte 16 and ends at
  // 27. With 10 pt per character its box runs from x 160 to 270.
  EXPECT_EQ(match_bounds_pt(page, hits[0]), (RectPt{.left = 160, .bottom = 0, .right = 270, .top = 10}));
  // A hit across the body and the form text keeps the body's span.
  expect_hits(search(page, "reader SSN", false), {{5, 15, {{0, 5, 11}}}}, "body and form");
  // Without a box there is still nothing to show or to paint.
  expect_hits(search(page, "x", false), {}, "no box");
}

// Byte 2 is an unowned space between object 0's "ab" and object 1's "cd".
TEST(Search, UnownedCharactersAndObjectsWithoutBounds) {
  // The page-generated space has no owner; object 1 has no bounds at all.
  PageText page =
      PageBuilder().object("ab").object("cd").chars("ab", 0).chars(" ", std::nullopt).chars("cd", 1).build();
  // Without bounds, object 1 cannot touch any hit box, so it gives no span even for characters it
  // owns.
  page.object_bounds[1] = std::nullopt;
  // The space contributes no span, and object 1's "c" contributes none because its object has no
  // bounds.
  expect_hits(search(page, "b c", false), {{1, 4, {{0, 1, 2}}}}, "gap");
  expect_hits(search(page, "cd", false), {{3, 5, {}}}, "object without bounds");
}

// Character 0 has NaN bottom and top, and the object's bounds are widened to cover both
// characters.
TEST(Search, NaNSidesTakeTheOtherRectangle) {
  PageText page = PageBuilder().object("ab").chars("ab", 0).build();
  page.char_bounds[0] = TextRect{.bottom = kNaN, .left = 0, .top = kNaN, .right = 10};
  page.object_bounds[0] = TextRect{.bottom = 0, .left = 0, .top = 10, .right = 20};
  // Despite the NaN sides, the hit still gets its span on object 0.
  expect_hits(search(page, "ab", false), {{0, 2, {{0, 0, 2}}}}, "nan");
  // Without spans, the box is the union of the character boxes only. Character 0's NaN bottom and
  // top give way to character 1's 0 and 10, while its left of 0 is kept.
  const auto box = match_bounds_pt(page, Match{.spans = {}, .start = 0, .end = 2});
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(*box, (RectPt{.left = 0, .bottom = 0, .right = 20, .top = 10}));
}

// How producers space the words of a page, as PDFium's text reads them, and
// what a keyword finds there.
TEST(Search, FindsKeywordsHoweverTheProducerSpacedThem) {
  // The same search is checked on pages shaped the way different producers lay out words.
  struct Case {
    std::string label;
    PageText page;
    std::string needle;
    std::vector<Hit> hits;
  };
  // wkhtmltopdf: tabs between words.
  const PageText tabs = PageBuilder().object("Emeka\tAshdown").chars("Emeka\tAshdown", 0).build();
  // Words on two lines, the line break made up by PDFium.
  const PageText lines = PageBuilder()
                             .object("Dashiell")
                             .object("Castellanos")
                             .chars("Dashiell", 0)
                             .generated("\r\n")
                             .new_line()
                             .chars("Castellanos", 1)
                             .build();
  // pdfTeX: the hyphen of a hyphenated word marked with U+0002.
  const PageText marked =
      PageBuilder().object("Wil\x02helmina Vaillancourt").chars("Wil\x02helmina Vaillancourt", 0).build();
  // A hyphen at a line end, the line break made up.
  const PageText hyphen_wrap = PageBuilder()
                                   .object("Osric Delacroix-")
                                   .object("Webb")
                                   .chars("Osric Delacroix-", 0)
                                   .generated("\r\n")
                                   .new_line()
                                   .chars("Webb", 1)
                                   .build();
  // Chromium letter-spacing: spaces made up in some of the gaps between letters.
  const PageText letter_spaced = PageBuilder()
                                     .object("Ulrike Moravec")
                                     .chars("Ulri", 0, 0)
                                     .generated(" ")
                                     .chars("ke Mor", 0, 4)
                                     .generated(" ")
                                     .chars("ave", 0, 10)
                                     .generated(" ")
                                     .chars("c", 0, 13)
                                     .build();
  // pdfTeX word spaces are made up too, but wider than the gaps between letters.
  const PageText word_spaces = PageBuilder()
                                   .object("Xiomara")
                                   .object("Everhart")
                                   .chars("Xiomara", 0)
                                   .generated(" ")
                                   .gap(4)
                                   .chars("Everhart", 1)
                                   .build();
  // Byte offsets follow the builder's layout. In `lines`, "Dashiell" is 0..7, the made-up "\r\n"
  // is 8..9 and "Castellanos" is 10..20. In `letter_spaced` the three made-up spaces at bytes 4,
  // 11 and 15 take no room and are passed over, but they still count in the byte range 0..17. The
  // span's characters stay 0..14 because the made-up spaces have no owner.
  const std::vector<Case> cases = {
      {"a space finds a tab", tabs, "Emeka Ashdown", {{0, 13, {{0, 0, 13}}}}},
      {"a space finds a line break", lines, "Dashiell Castellanos", {{0, 21, {{0, 0, 8}, {1, 0, 11}}}}},
      {"a word on its own line", lines, "Castellanos", {{10, 21, {{1, 0, 11}}}}},
      {"a marked hyphen joins the word", marked, "Wilhelmina Vaillancourt", {{0, 24, {{0, 0, 24}}}}},
      {"a marked hyphen reads as a hyphen", marked, "Wil-helmina", {{0, 11, {{0, 0, 11}}}}},
      {"a line-end hyphen is kept", hyphen_wrap, "Delacroix-Webb", {{6, 22, {{0, 6, 16}, {1, 0, 4}}}}},
      {"or joins the word", hyphen_wrap, "Osric DelacroixWebb", {{0, 22, {{0, 0, 16}, {1, 0, 4}}}}},
      {"made-up spaces inside a letter-spaced word", letter_spaced, "Ulrike Moravec", {{0, 17, {{0, 0, 14}}}}},
      {"a made-up word space still parts words", word_spaces, "XiomaraEverhart", {}},
      {"and reads as a space", word_spaces, "Xiomara Everhart", {{0, 16, {{0, 0, 7}, {1, 0, 8}}}}},
      {"a drawn space is no hyphen",
       PageBuilder().object("Wil helmina").chars("Wil helmina", 0).build(),
       "Wilhelmina",
       {}},
      {"a hyphen inside a line stays",
       PageBuilder().object("Wil-helmina").chars("Wil-helmina", 0).build(),
       "Wilhelmina",
       {}},
  };
  // All producer cases fold case.
  for (const Case& c : cases) expect_hits(search(c.page, c.needle, true), c.hits, c.label);

  // A hit reads as the page shows the words, without what the keyword left out.
  const std::vector<std::tuple<PageText, std::string, std::string>> readings = {
      {tabs, "Emeka Ashdown", "Emeka Ashdown"},
      {lines, "Dashiell Castellanos", "Dashiell Castellanos"},
      {marked, "Wilhelmina", "Wilhelmina"},
      {marked, "wil-helmina", "Wil-helmina"},
      {hyphen_wrap, "Delacroix-Webb", "Delacroix-Webb"},
      {hyphen_wrap, "DelacroixWebb", "DelacroixWebb"},
      {letter_spaced, "Ulrike Moravec", "Ulrike Moravec"},
  };
  // The reading keeps the page's own case and words and leaves out what the keyword skipped. For
  // example, "wil-helmina" reads "Wil-helmina", with the marker shown as a hyphen, and the
  // letter-spaced name reads without its made-up spaces.
  for (const auto& [page, needle, reading] : readings) {
    const auto hits = search(page, needle, true);
    // Each needle must give exactly one hit, so that `hits[0]` is safe.
    ASSERT_EQ(hits.size(), 1u) << needle;
    EXPECT_EQ(hits[0].reading, reading) << needle;
  }
}

// `pattern_text` is the page text prepared for pattern matching. Runs of tabs and line breaks
// become one space. A line break after a hyphen or "@" vanishes, any other line break becomes a
// space, and the U+0002 marker reads as '-'.
TEST(ReadForMatching, PatternTextReadsWrappedValuesAsOne) {
  struct Case {
    std::string label;
    PageText page;
    std::string pattern_text;
  };
  // Two objects on two lines with a made-up line break between them, the way PDFium reports a
  // wrapped value.
  const auto two_lines = [](const std::string& first, const std::string& second) {
    return PageBuilder()
        .object(first)
        .object(second)
        .chars(first, 0)
        .generated("\r\n")
        .new_line()
        .chars(second, 1)
        .build();
  };
  const std::vector<Case> cases = {
      {"tabs and line breaks read as one space", PageBuilder().object("a\t\tb\r\nc").chars("a\t\tb\r\nc", 0).build(),
       "a b c"},
      {"a break after a hyphen joins", two_lines("SSN 764-11-", "1137"), "SSN 764-11-1137"},
      {"a break after @ joins", two_lines("tobias.everhart+billing@", "example.com"),
       "tobias.everhart+billing@example.com"},
      {"a break elsewhere is a space", two_lines("(312)", "555-0153"), "(312) 555-0153"},
      {"a marked hyphen reads as a hyphen",
       PageBuilder().object("delacroix\x02webb").chars("delacroix\x02webb", 0).build(), "delacroix-webb"},
  };
  for (const Case& c : cases) {
    const MatchText reading = read_for_matching(c.page);
    EXPECT_EQ(reading.pattern_text, c.pattern_text) << c.label;
    // `pattern_unit` maps each byte of `pattern_text`, plus its end, back to the page, so it is
    // one entry longer.
    EXPECT_EQ(reading.pattern_unit.size(), reading.pattern_text.size() + 1) << c.label;
  }
  // A pattern hit over the joined value covers the characters of both lines.
  const PageText page = two_lines("SSN 764-11-", "1137");
  const MatchText reading = read_for_matching(page);
  // Bytes 4..15 of "SSN 764-11-1137" are the joined number. On the page they map to "764-11-" at
  // bytes 4..10, the line break at 11..12 and "1137" at 13..16, so the hit is 4..17.
  const auto hit = match_pattern_bytes(page, reading, 4, 15);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(page.joined.substr(hit->start, hit->end - hit->start), "764-11-\r\n1137");
  EXPECT_EQ(hit->reading, "764-11-1137");
  // Object 0's span starts at character 4, after "SSN ", and runs to its end at 11; object 1's
  // covers all of "1137".
  EXPECT_EQ(hit->spans, (std::vector<MatchSpan>{{0, 4, 11}, {1, 0, 4}}));
}

// The made-up space inside "Zuzana", the U+0002 marker and the made-up line break after it each
// become U+00AD in the wire text. That is one soft hyphen per character, three of them after
// "Wil", so the number of characters and the boxes stay in step.
TEST(PageTextWire, SoftHyphensJoinWhatMatchingReadsAsOneWord) {
  const PageText page = PageBuilder()
                            .object("Zuzana Wil")
                            .object("helmina")
                            .chars("Zuz", 0)
                            .generated(" ")
                            .chars("ana Wil\x02", 0, 3)
                            .generated("\r\n")
                            .new_line()
                            .chars("helmina", 1)
                            .build();
  const PageTextWire wire = page_text_wire_from(page);
  EXPECT_EQ(wire.joined, "Zuz\u00ADana Wil\u00AD\u00AD\u00ADhelmina");
  // The byte length changes, because U+00AD is two bytes, but the character count does not.
  EXPECT_EQ(wire.char_bounds.size(), page.char_bounds.size());
}

TEST(MatchBounds, CasesOverHandBuiltPages) {
  const PageText page =
      PageBuilder().object("aé").chars("aé", 0).chars("zz", std::nullopt, 0, false).chars("b", std::nullopt).build();
  // Bytes: a=0, é=1..2, z=3, z=4, b=5; byte length 6.
  struct Case {
    std::string label;
    std::uint64_t start;
    std::uint64_t end;
    std::optional<RectPt> box;
  };
  // "zz" have no boxes but still take x 20..40, so "b" lies at x 40..50, and the union over all
  // six bytes ends at 50. Empty, reversed and out-of-range byte ranges give no box.
  const std::vector<Case> cases = {
      {"one character", 0, 1, RectPt{.left = 0, .bottom = 0, .right = 10, .top = 10}},
      {"multi-byte character", 1, 3, RectPt{.left = 10, .bottom = 0, .right = 20, .top = 10}},
      {"union skips missing rectangles", 0, 6, RectPt{.left = 0, .bottom = 0, .right = 50, .top = 10}},
      {"only characters without rectangles", 3, 5, std::nullopt},
      {"empty range", 2, 2, std::nullopt},
      {"reversed range", 3, 1, std::nullopt},
      {"end past the text", 0, 7, std::nullopt},
      {"start past the text", 9, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the byte range matters here, so the match carries no spans.
    EXPECT_EQ(match_bounds_pt(page, Match{.spans = {}, .start = c.start, .end = c.end}), c.box) << c.label;
  }
}

// The wire form orders sides left, bottom, right, top, whereas `TextRect` stores bottom, left,
// top, right.
TEST(PageTextWire, ReordersSidesAndKeepsNulls) {
  PageText page;
  page.joined = "aé\n";
  page.char_bounds = {TextRect{.bottom = 2, .left = 1, .top = 4, .right = 3}, std::nullopt,
                      TextRect{.bottom = 0.5f, .left = 0.1f, .top = 12, .right = 72}};
  const PageTextWire wire = page_text_wire_from(page);
  EXPECT_EQ(wire.joined, page.joined);
  ASSERT_EQ(wire.char_bounds.size(), 3u);
  EXPECT_EQ(wire.char_bounds[0], (CharRectWire{.left = 1, .bottom = 2, .right = 3, .top = 4}));
  EXPECT_FALSE(wire.char_bounds[1].has_value());
  // A character without a box stays in place as JSON null, so indices into `char_bounds` still
  // line up with characters.
  EXPECT_EQ(dump_json(Json(wire)), R"({"joined":"aé\n","char_bounds":[{"left":1,"bottom":2,"right":3,"top":4},null,)"
                                   R"({"left":0.1,"bottom":0.5,"right":72,"top":12}]})");
  // An empty page still writes both keys, with an empty array.
  EXPECT_EQ(dump_json(Json(page_text_wire_from(PageText{}))), R"({"joined":"","char_bounds":[]})");
}

// Rules every model keeps: one entry per code point in each per-character vector, object vectors
// of equal length, an owner exactly when there is a position inside an object, owners within
// range, and no inverted rectangles.
void expect_invariants(const PageText& page, const std::string& label) {
  const size_t chars = char_count(page.joined);
  ASSERT_EQ(page.char_bounds.size(), chars) << label;
  ASSERT_EQ(page.char_object.size(), chars) << label;
  ASSERT_EQ(page.char_in_object.size(), chars) << label;
  ASSERT_EQ(page.object_page_index.size(), page.object_texts.size()) << label;
  ASSERT_EQ(page.object_bounds.size(), page.object_texts.size()) << label;
  for (size_t c = 0; c < chars; ++c) {
    ASSERT_EQ(page.char_object[c].has_value(), page.char_in_object[c].has_value()) << label << " char " << c;
    if (page.char_object[c]) {
      ASSERT_LT(*page.char_object[c], page.object_texts.size()) << label << " char " << c;
    }
    if (const auto& r = page.char_bounds[c]) {
      ASSERT_FALSE(r->bottom > r->top || r->left > r->right) << label << " char " << c;
      // A character box may have zero width or zero height but not both; point boxes are left out,
      // as `ZeroWidthBoxesStayAndPointBoxesGo` shows.
      ASSERT_TRUE(r->bottom < r->top || r->left < r->right) << label << " char " << c;
    }
  }
  // Object bounds are only checked against inversion, so degenerate object bounds pass.
  for (const auto& r : page.object_bounds) {
    if (r) {
      ASSERT_FALSE(r->bottom > r->top || r->left > r->right) << label;
    }
  }
}

// The model built the plain way, as its definition reads: for every text
// object, every text-page character is asked whether it belongs to it. Far
// slower on full pages, and independent of the model's own helpers (ICU does
// the UTF conversions), so it can check every field of the model.
PageText reference_page_text(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  PageText model;
  pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page));
  std::vector<FPDF_PAGEOBJECT> text_objects;
  const int object_count = pdf.FPDFPage_CountObjects(page);
  for (int i = 0; i < object_count; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    // `i` counts every kind of page object, so `object_page_index` keeps indices across paths and
    // images; only text objects enter the model.
    if (object == nullptr || pdf.FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT) continue;
    text_objects.push_back(object);
    // The first call, with no buffer, returns the size in bytes including the terminator; halving
    // it gives UTF-16 units.
    std::u16string units(pdf.FPDFTextObj_GetText(object, text_page.get(), nullptr, 0) / 2, u'\0');
    if (!units.empty()) {
      units.resize(pdf.FPDFTextObj_GetText(object, text_page.get(), reinterpret_cast<FPDF_WCHAR*>(units.data()),
                                           units.size() * 2) /
                   2);
    }
    while (!units.empty() && units.back() == u'\0') units.pop_back();  // the terminator
    std::string text;
    // ICU converts the UTF-16 to UTF-8, independent of the model's own conversion.
    icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(text);
    model.object_texts.push_back(text);
    model.object_page_index.push_back(static_cast<std::uint64_t>(i));
    FS_QUADPOINTSF quad{};
    // The rotated quad is reduced to the axis-aligned rectangle that encloses its four corners.
    if (pdf.FPDFPageObj_GetRotatedBounds(object, &quad)) {
      const auto [left, right] = std::minmax({quad.x1, quad.x2, quad.x3, quad.x4});
      const auto [bottom, top] = std::minmax({quad.y1, quad.y2, quad.y3, quad.y4});
      model.object_bounds.push_back(TextRect{.bottom = bottom, .left = left, .top = top, .right = right});
    } else {
      model.object_bounds.push_back(std::nullopt);
    }
  }
  // If the text page fails to load, the model keeps its objects and has no characters.
  if (!text_page) return model;

  // Accepts only Unicode scalar values: below 0x110000 and outside the surrogate range.
  const auto valid = [](unsigned int code) { return code < 0x110000 && (code < 0xD800 || code > 0xDFFF); };
  // A negative count is read as an empty page.
  const int chars = std::max(0, pdf.FPDFText_CountChars(text_page.get()));
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> owner(static_cast<size_t>(chars));
  // For each text object, every character is asked for its owner: objects times characters calls,
  // the plain construction.
  for (std::uint64_t k = 0; k < text_objects.size(); ++k) {
    std::uint64_t position = 0;
    for (int x = 0; x < chars; ++x) {
      if (pdf.FPDFText_GetTextObject(text_page.get(), x) != text_objects[k]) continue;
      owner[static_cast<size_t>(x)] = std::pair{k, position};
      // Only valid characters advance the position, so an invalid one shares the next valid one's
      // position. With a lone surrogate for "b" in "abc": a is (0,0), b is (0,1), c is (0,1).
      // Dropping b afterwards leaves positions {0,1}.
      if (valid(pdf.FPDFText_GetUnicode(text_page.get(), x))) ++position;
    }
  }

  std::vector<UChar32> codes;
  for (int x = 0; x < chars; ++x) {
    const unsigned int code = pdf.FPDFText_GetUnicode(text_page.get(), x);
    // Invalid code points are dropped from every per-character vector together, keeping them
    // parallel.
    if (!valid(code)) continue;
    codes.push_back(static_cast<UChar32>(code));
    double left = 0, right = 0, bottom = 0, top = 0;
    if (pdf.FPDFText_GetCharBox(text_page.get(), x, &left, &right, &bottom, &top)) {
      // Sides are ordered by min and max, whatever order PDFium reports them in.
      const auto [l, r] = std::minmax({static_cast<float>(left), static_cast<float>(right)});
      const auto [b, t] = std::minmax({static_cast<float>(bottom), static_cast<float>(top)});
      // Zero-width or zero-height boxes are kept, and boxes with no extent in either direction
      // become no box.
      model.char_bounds.push_back(b < t || l < r ? std::optional(TextRect{.bottom = b, .left = l, .top = t, .right = r})
                                                 : std::nullopt);
    } else {
      model.char_bounds.push_back(std::nullopt);
    }
    const auto& entry = owner[static_cast<size_t>(x)];
    model.char_object.push_back(entry ? std::optional(entry->first) : std::nullopt);
    model.char_in_object.push_back(entry ? std::optional(entry->second) : std::nullopt);
  }
  // ICU builds `joined` from the valid code points collected above.
  icu::UnicodeString::fromUTF32(codes.data(), static_cast<int32_t>(codes.size())).toUTF8String(model.joined);
  return model;
}

// Rectangles compare by their bits, so that a NaN side PDFium reports counts
// as the same on both sides.
bool same(const std::optional<TextRect>& a, const std::optional<TextRect>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  // A byte comparison, so NaN sides with the same bits compare equal, while 0 and -0 compare
  // unequal.
  return std::memcmp(&*a, &*b, sizeof(TextRect)) == 0;
}
// Every other entry type compares with `==`; for `std::optional<TextRect>` the non-template
// overload above is the exact match and wins.
template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}

// Stops at the first differing entry and names its index, so a long model does not flood the
// output.
template <typename T>
void expect_same_entries(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(same(got[i], want[i])) << what << ": first difference at entry " << i;
  }
}

// `joined` is compared first, as a mismatch there makes every per-character difference follow from
// it.
void expect_same_model(const PageText& got, const PageText& want, const std::string& label) {
  ASSERT_EQ(got.joined, want.joined) << label;
  expect_same_entries(got.char_bounds, want.char_bounds, label + " char_bounds");
  expect_same_entries(got.object_texts, want.object_texts, label + " object_texts");
  expect_same_entries(got.object_page_index, want.object_page_index, label + " object_page_index");
  expect_same_entries(got.object_bounds, want.object_bounds, label + " object_bounds");
  expect_same_entries(got.char_object, want.char_object, label + " char_object");
  expect_same_entries(got.char_in_object, want.char_in_object, label + " char_in_object");
}

// Each `extract` writes a one-page PDF under the same name, loads it, extracts its model, checks
// the invariants and compares the model with the plain construction. It returns an empty model
// after recording a failure if loading fails.
class ExtractPageText : public testing::PdfiumTest {
 protected:
  PageText extract(const FixturePage& fixture) {
    const auto file = dir_.write("page.pdf", testing::make_pdf({fixture}));
    auto document = pdfium::load_document(file);
    EXPECT_TRUE(document.has_value());
    if (!document) return {};
    auto page = pdfium::load_page(document->get(), 0);
    EXPECT_TRUE(page.has_value());
    if (!page) return {};
    PageText text = extract_page_text(page->get());
    expect_invariants(text, "fixture");
    expect_same_model(text, reference_page_text(page->get()), "fixture");
    return text;
  }

  testing::TempDir dir_;
};

TEST_F(ExtractPageText, PageWithoutText) {
  // A page without text gives the default model with every vector empty, and nothing can be found
  // in it.
  const PageText page = extract(FixturePage{});
  EXPECT_EQ(page, PageText{});
  EXPECT_TRUE(search(page, "a", true).empty());
}

TEST_F(ExtractPageText, KnownTextObjects) {
  FixturePage fixture;
  fixture.texts = {FixtureText{"Hello", 72, 720}, FixtureText{"World", 72, 600}};
  const PageText page = extract(fixture);
  EXPECT_EQ(page.object_texts, (std::vector<std::string>{"Hello", "World"}));
  EXPECT_EQ(page.object_page_index, (std::vector<std::uint64_t>{0, 1}));
  ASSERT_TRUE(page.object_bounds[0] && page.object_bounds[1]);
  // "Hello" is placed at 720, above "World" at 600, so object 0's bottom lies above object 1's
  // top.
  EXPECT_GT(page.object_bounds[0]->bottom, page.object_bounds[1]->top);
  EXPECT_NEAR(page.object_bounds[0]->left, 72, 1);

  const size_t hello = page.joined.find("Hello");
  const size_t world = page.joined.find("World");
  ASSERT_NE(hello, std::string::npos) << page.joined;
  ASSERT_NE(world, std::string::npos) << page.joined;
  // Only ASCII here, so byte offsets are character positions.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(page.char_object[hello + i], 0u);
    EXPECT_EQ(page.char_in_object[hello + i], i);
    EXPECT_EQ(page.char_object[world + i], 1u);
    EXPECT_EQ(page.char_in_object[world + i], i);
    ASSERT_TRUE(page.char_bounds[world + i].has_value());
  }

  const auto matches = search(page, "WORLD", true);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].start, world);
  EXPECT_EQ(matches[0].spans, (std::vector<MatchSpan>{{1, 0, 5}}));
  const auto box = match_bounds_pt(page, matches[0]);
  ASSERT_TRUE(box.has_value());
  // The hit's box lies within object 1's bounds, allowing half a point either way.
  EXPECT_GE(box->left, page.object_bounds[1]->left - 0.5f);
  EXPECT_LE(box->right, page.object_bounds[1]->right + 0.5f);
  EXPECT_GT(box->right, box->left);
  EXPECT_GT(box->top, box->bottom);
}

TEST_F(ExtractPageText, RepeatedLettersInOneObject) {
  FixturePage fixture;
  fixture.texts = {FixtureText{"aaaa"}};
  const PageText page = extract(fixture);
  ASSERT_EQ(page.joined, "aaaa");
  expect_hits(search(page, "aa", false), {{0, 2, {{0, 0, 2}}}, {2, 4, {{0, 2, 4}}}}, "aaaa");
}

TEST_F(ExtractPageText, MultiByteText) {
  FixturePage fixture;
  fixture.texts = {FixtureText{"café x"}};
  const PageText page = extract(fixture);
  ASSERT_EQ(page.joined, "café x");
  EXPECT_EQ(page.object_texts, (std::vector<std::string>{"café x"}));
  // "café x" has six code points, so the last character's position is 5 although the text is 7
  // bytes.
  EXPECT_EQ(page.char_in_object.back(), 5u);
  expect_hits(search(page, "X", true), {{6, 7, {{0, 5, 6}}}}, "x after é");
}

TEST_F(ExtractPageText, ObjectIndexCountsEveryKindOfPageObject) {
  FixturePage fixture;
  // A stroked line drawn before the text makes the text object the second page object, so its page
  // index is 1.
  fixture.extra_content = "10 10 m 100 100 l S\nBT /F1 12 Tf 72 700 Td (Late) Tj ET\n";
  const PageText page = extract(fixture);
  EXPECT_EQ(page.object_texts, (std::vector<std::string>{"Late"}));
  EXPECT_EQ(page.object_page_index, (std::vector<std::uint64_t>{1}));
  expect_hits(search(page, "late", true), {{0, 4, {{0, 0, 4}}}}, "late");
}

TEST_F(ExtractPageText, ZeroWidthBoxesStayAndPointBoxesGo) {
  FixturePage fixture;
  // Horizontal scaling 0 squeezes «IM» to zero width; font size 0 makes «X» a point.
  fixture.extra_content = "BT /F1 12 Tf 0 Tz 72 700 Td (IM) Tj ET\nBT /F1 0 Tf 72 600 Td (X) Tj ET\n";
  const PageText page = extract(fixture);
  const size_t i = page.joined.find("IM");
  const size_t x = page.joined.find('X');
  ASSERT_NE(i, std::string::npos) << page.joined;
  ASSERT_NE(x, std::string::npos) << page.joined;
  for (size_t c : {i, i + 1}) {
    ASSERT_TRUE(page.char_bounds[c].has_value()) << c;
    // Horizontal scaling 0 gives each letter a box with left equal to right but positive height,
    // and such a box is kept.
    EXPECT_EQ(page.char_bounds[c]->left, page.char_bounds[c]->right);
    EXPECT_LT(page.char_bounds[c]->bottom, page.char_bounds[c]->top);
  }
  EXPECT_FALSE(page.char_bounds[x].has_value());
  expect_hits(search(page, "im", true), {{i, i + 2, {{0, 0, 2}}}}, "zero width");
  // "X" has no box, so its hit is dropped.
  expect_hits(search(page, "x", true), {}, "point box");
}

TEST_F(ExtractPageText, RotatedPageKeepsPageSpaceBoxes) {
  FixturePage fixture;
  fixture.rotate = 90;
  fixture.texts = {FixtureText{"Hello", 72, 720}};
  const PageText page = extract(fixture);
  ASSERT_EQ(page.joined, "Hello");
  const auto matches = search(page, "hello", true);
  expect_hits(matches, {{0, 5, {{0, 0, 5}}}}, "rotated");
  ASSERT_EQ(matches.size(), 1u);
  const auto box = match_bounds_pt(page, matches[0]);
  ASSERT_TRUE(box && page.object_bounds[0]);
  // Boxes are in the unrotated page space, where the text starts at (72, 720).
  EXPECT_NEAR(box->left, 72, 2);
  // The box keeps the page's unrotated coordinates, starting near (72, 720), although the page is
  // shown turned by 90 degrees.
  EXPECT_NEAR(box->bottom, 720, 2);
  EXPECT_GE(box->left, page.object_bounds[0]->left);
  EXPECT_LE(box->right, page.object_bounds[0]->right);
}

// `pdf` with a ToUnicode map on every page's /F1 that sends the letter «b» to
// a lone high surrogate.
std::string with_surrogate_b(const std::string& pdf_bytes) {
  QPDF pdf;
  pdf.processMemoryFile("fixture", pdf_bytes.data(), pdf_bytes.size());
  const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                           "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                           "1 begincodespacerange <00> <FF> endcodespacerange\n"
                           "1 beginbfchar <62> <D800> endbfchar\n"
                           "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  QPDFObjectHandle to_unicode = QPDFObjectHandle::newStream(&pdf, cmap);
  // Every page's /F1 font gets the same ToUnicode stream.
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    page.getKey("/Resources").getKey("/Font").getKey("/F1").replaceKey("/ToUnicode", to_unicode);
  }
  QPDFWriter writer(pdf);
  return testing::written_bytes(writer);
}

TEST_F(ExtractPageText, LoneSurrogateIsLeftOut) {
  FixturePage fixture;
  fixture.texts = {FixtureText{"abc"}};
  const auto file = dir_.write("surrogate.pdf", with_surrogate_b(testing::make_pdf({fixture})));
  auto document = pdfium::load_document(file);
  ASSERT_TRUE(document.has_value()) << document.error();
  auto page = pdfium::load_page(document->get(), 0);
  ASSERT_TRUE(page.has_value()) << page.error();
  pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page->get()));
  ASSERT_TRUE(text_page);
  ASSERT_EQ(pdfium::api().FPDFText_CountChars(text_page.get()), 3);
  // The test depends on PDFium handing out the surrogate unchanged; otherwise there is nothing to
  // check.
  if (pdfium::api().FPDFText_GetUnicode(text_page.get(), 1) != 0xD800) {
    GTEST_SKIP() << "this PDFium does not hand out the lone surrogate";
  }
  text_page.reset();

  const PageText text = extract_page_text(page->get());
  expect_invariants(text, "surrogate");
  expect_same_model(text, reference_page_text(page->get()), "surrogate");
  // The surrogate is left out, so "abc" reads as "ac" with two entries per vector.
  EXPECT_EQ(text.joined, "ac");
  EXPECT_EQ(text.char_object, (std::vector<std::optional<std::uint64_t>>{0, 0}));
  // The invalid character shares the position of the next valid one.
  EXPECT_EQ(text.char_in_object, (std::vector<std::optional<std::uint64_t>>{0, 1}));
  // The hit over "ac" spans positions 0..2 of object 0, since the dropped character takes no
  // position of its own.
  expect_hits(search(text, "ac", false), {{0, 2, {{0, 0, 2}}}}, "ac");
}

// Calls `check` with every page of every corpus file that opens, and its
// label, until a check fails fatally; returns the number of pages checked.
template <typename Check>
size_t for_each_corpus_page(const std::filesystem::path& corpus, Check check) {
  // Only pages that were actually checked are counted; files or pages that fail to load are
  // skipped without counting.
  size_t pages = 0;
  for (const auto& file : testing::pdf_files_under(corpus / "pdfjs")) {
    auto document = pdfium::load_document(file);
    if (!document) continue;
    const int count = pdfium::api().FPDF_GetPageCount(document->get());
    for (int i = 0; i < count; ++i) {
      auto page = pdfium::load_page(document->get(), i);
      if (!page) continue;
      check(page->get(), file.filename().string() + " page " + std::to_string(i));
      // An ASSERT inside `check` returns only from the lambda, so the walk stops here instead of
      // piling up failures.
      if (::testing::Test::HasFatalFailure()) return pages;
      ++pages;
    }
  }
  return pages;
}

TEST_F(ExtractPageText, CorpusPagesKeepTheInvariants) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const size_t pages = for_each_corpus_page(*corpus, [](FPDF_PAGE page, const std::string& label) {
    const PageText text = extract_page_text(page);
    expect_invariants(text, label);
    if (::testing::Test::HasFatalFailure()) return;
    // Whatever PDFium reports, a needle taken from the page finds itself,
    // and every hit, with spans or without, has a box to show.
    const std::string needle = text.joined.substr(0, std::min<size_t>(3, text.joined.find('\n')));
    for (const Match& m : search(text, needle, true)) {
      ASSERT_LT(m.start, m.end) << label;
      ASSERT_LE(m.end, text.joined.size()) << label;
      // Hits without any box are dropped by `search`, so every hit returned must have a box.
      ASSERT_TRUE(match_bounds_pt(text, m).has_value()) << label;
    }
  });
  EXPECT_GT(pages, 0u);
}

TEST_F(ExtractPageText, CorpusPagesMatchThePlainConstruction) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const size_t pages = for_each_corpus_page(*corpus, [](FPDF_PAGE page, const std::string& label) {
    // The extracted model of each corpus page must equal the plain construction field by field.
    expect_same_model(extract_page_text(page), reference_page_text(page), label);
  });
  EXPECT_GT(pages, 0u);
}

}  // namespace
}  // namespace quorvane
