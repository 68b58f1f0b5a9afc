// Preparing the redacted strings and finding them in text and string bytes.
#include "text/needles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/leak_fixtures.h"

namespace quorvane {
namespace {

using Needles = std::vector<std::string>;
using testing::utf16be;
using testing::utf16le;

// Lets the cases below pass a plain list of strings.
PreparedNeedles prepared(const Needles& needles) { return prepare_needles(needles); }

TEST(PrepareNeedles, TrimsLowercasesAndDropsRepeats) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::pair<std::string, std::string>> expected;  // given, lower
  };
  // Each expected pair is the trimmed given text and its full lowercase. A later entry that is
  // equal after trimming and lowering is dropped: "  Acme ", "ACME" and "acme\t" all lower to
  // "acme", and only the first, trimmed to "Acme", remains. İ lowers to i plus a combining dot, so
  // the lowercase form can be longer than the given text. An ill-formed byte stays in the given
  // text but becomes U+FFFD in the lowercase one.
  const std::vector<Case> cases = {
      {"case and space duplicates keep the first", {"  Acme ", "ACME", "acme\t"}, {{"Acme", "acme"}}},
      {"white-space-only and empty entries vanish", {" ", "", "\xC2\xA0\xE3\x80\x80", "\n"}, {}},
      {"Unicode white space is trimmed", {"\xE2\x80\x83Jane Doe\xC2\xA0"}, {{"Jane Doe", "jane doe"}}},
      {"full lowercase mapping",
       {"\xC4\xB0stanbul", "\xC3\x89"
                           "COLE"},
       {{"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole"}}},
      {"first-seen order", {"b", "a", "B"}, {{"b", "b"}, {"a", "a"}}},
      {"ill-formed bytes stay in the given text, not in the lowercase one",
       {"\xFFZeta "},
       {{"\xFFZeta", "\uFFFDzeta"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Needle& n : prepare_needles(c.input)) got.emplace_back(n.given, n.lower);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(LowercaseFull, MapsWithoutLocaleAndReplacesIllFormedBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string lower;
  };
  const std::vector<Case> cases = {
      {"no locale: I lowers to i, not to dotless i", "ISTANBUL", "istanbul"},
      {"final sigma by context", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"ill-formed bytes", "A\xC3", "a\xEF\xBF\xBD"},
      {"NUL kept", std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_full(c.text), c.lower) << c.name;
}

TEST(ContainsAnyNeedle, ComparesLoweredTextAsItIs) {
  const PreparedNeedles needles = prepared({"Jane Doe", "ACME"});
  EXPECT_TRUE(contains_any_needle("call jane doe today", needles));
  EXPECT_TRUE(contains_any_needle("acme", needles));
  // The text is expected lowercased already.
  EXPECT_FALSE(contains_any_needle("ACME", needles));
  EXPECT_FALSE(contains_any_needle("", needles));
  // An empty needle set never matches, even text that would otherwise match.
  EXPECT_FALSE(contains_any_needle("acme", {}));
}

// Unlike contains_any_needle, this lowercases the haystack itself, so capitals in the text still
// match.
TEST(HoldsAnyNeedle, LowercasesTheText) {
  struct Case {
    const char* haystack;
    Needles needles;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Call JANE DOE today", {"jane doe"}, true},
      {"\xC3\x89"
       "COLE normale",
       {"\xC3\xA9"
        "cole"},
       true},  // «ÉCOLE» holds «école»
      {"nothing here", {"jane", "acme"}, false},
      {"acme", {"zeta", "acme"}, true},
      {"", {"x"}, false},
      {"anything", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds_any_needle(c.haystack, prepared(c.needles)), c.expected) << c.haystack;
  }
}

// Each needle records four things: its given text, whether a match must stand as a whole word, the
// bare digits it also matches as, and whether those digits may follow a country code.
TEST(PrepareNeedles, CarryHowEachNeedleIsLookedFor) {
  struct Expected {
    std::string given;
    bool whole_word;
    std::string digits;
    bool country_code;
    bool operator==(const Expected&) const = default;
  };
  struct Case {
    const char* name;
    std::vector<NeedleSource> input;
    std::vector<Expected> expected;
  };
  using enum NeedleRule;
  // A value in parentheses does not start with a letter or digit, so the phone is not a word; its
  // ten digits may follow a country code. The +1 form already includes the code in its eleven
  // digits, so no code may precede them. When a value repeats under another rule, the first given
  // text is kept and the rule merges: a substring wins over a word, and a number adds its digits
  // to a keyword.
  const std::vector<Case> cases = {
      {"a keyword is a substring", {{"Ann", substring}}, {{"Ann", false, "", false}}},
      {"a pattern's value that starts and ends with a letter or digit is a word",
       {{"60601", whole_word}, {"jane@x.org", whole_word}},
       {{"60601", true, "", false}, {"jane@x.org", true, "", false}}},
      {"a phone in parentheses is no word, and its ten digits may follow the country code",
       {{"(602) 555-0134", phone}},
       {{"(602) 555-0134", false, "6025550134", true}}},
      {"a phone with its country code", {{"+1 602 555 0134", phone}}, {{"+1 602 555 0134", false, "16025550134", false}}},
      {"a social security number", {{"143-81-2518", number}}, {{"143-81-2518", true, "143812518", false}}},
      {"seen again as a keyword, a value is a substring", {{"60601", whole_word}, {" 60601", substring}},
       {{"60601", false, "", false}}},
      {"seen again as a number, a keyword keeps its rule and gains the digits",
       {{"555-0134 x", substring}, {"555-0134 X", phone}},
       {{"555-0134 x", false, "5550134", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Expected> got;
    for (const Needle& n : prepare_needles(c.input)) got.push_back({n.given, n.whole_word, n.digits, n.country_code});
    EXPECT_EQ(got, c.expected);
  }
}

// What looks the same reads the same, a value found as a word matches only
// as one, and a number's digits also match without their separators.
TEST(HoldsAnyNeedle, ReadsLookAlikesAndKeepsEachNeedlesRule) {
  struct Case {
    const char* name;
    std::string haystack;
    NeedleSource needle;
    bool expected;
  };
  using enum NeedleRule;
  // Whole-word matching fails when a letter or digit touches either end, accented letters
  // included, as "60601é" and "INV60601X" show. The start and end of the text count as boundaries.
  // Bare digits fail when another digit sits right before or after them. So "216025550134" rejects
  // 6025550134 even though a country code of 1 precedes it, because a 2 comes before that code.
  // Look-alike apostrophes, hyphens and spaces, ß against SS, and decomposed letters all compare
  // equal, but a bare u does not equal ü.
  const std::vector<Case> cases = {
      {"a curly apostrophe left over", "note on O\u2019Brien", {"O'Brien", substring}, true},
      {"a straight one for a curly needle", "O'Malley", {"O\u2019Malley", substring}, true},
      {"upper-case accented letters", "MAJA MÜLLER", {"Maja Müller", substring}, true},
      {"sharp s", "GÜNTHER STRAUSS", {"Günther Strauß", substring}, true},
      {"decomposed letters", "Mu\u0308ller", {"Müller", substring}, true},
      {"a bare letter is not the accented one", "Muller", {"Müller", substring}, false},
      {"non-breaking hyphens", "call 404-555-0147", {"404\u2011555\u20110147", phone}, true},
      {"no-break spaces", "on 14 March 2024", {"14\u00A0March\u00A02024", whole_word}, true},
      {"a word inside a longer word", "order INV60601X", {"60601", whole_word}, false},
      {"a word on its own", "Chicago, IL 60601.", {"60601", whole_word}, true},
      {"a word at the ends of the text", "60601", {"60601", whole_word}, true},
      {"a date inside a time stamp", "D:20240315120000Z", {"20240", whole_word}, false},
      {"a word before an accented letter", "60601é", {"60601", whole_word}, false},
      {"a keyword inside a longer word", "Annabel", {"Ann", substring}, true},
      {"bare digits of a phone with its country code", "tel:+16025550134", {"+1 602 555 0134", phone}, true},
      {"bare digits after the country code", "tel:+16025550134", {"(602) 555-0134", phone}, true},
      {"bare digits inside a longer number", "tel:+160255501345", {"+1 602 555 0134", phone}, false},
      {"bare digits after other digits", "216025550134", {"(602) 555-0134", phone}, false},
      {"bare digits of a social security number", "id=143812518&x", {"143-81-2518", number}, true},
      {"inside a longer run of digits", "91438125180", {"143-81-2518", number}, false},
      {"a ZIP has no bare-digit form", "x60601x", {"60601", whole_word}, false},
  };
  for (const Case& c : cases) {
    // One needle per case, so each result reflects that needle's rule alone.
    const std::vector<NeedleSource> sources = {c.needle};
    EXPECT_EQ(holds_any_needle(c.haystack, prepare_needles(sources)), c.expected) << c.name;
  }
}

TEST(StringContainsAnyNeedle, ReadsUtf8AndUtf16WithAMark) {
  struct Case {
    const char* name;
    std::string bytes;
    Needles needles;
    bool expected;
  };
  // UTF-16 is read only when a byte-order mark starts the bytes. Without a mark, the interleaved
  // NULs split the letters, so "SMITH" is missed, yet the two-byte "\0S" still holds "s" when read
  // one byte per character. An unpaired surrogate stops the UTF-16 reading, and the remaining
  // bytes do not spell "xy" contiguously. The two one-byte-encoding cases pass only if 0xFC reads
  // as ü and 0x84 as the needle's dash. Ill-formed UTF-8 around a needle does not hide it.
  const std::vector<Case> cases = {
      {"UTF-16BE with mark, capitals", utf16be("JOHN SMITH"), {"smith"}, true},
      {"UTF-16LE with mark", utf16le("Call Smith"), {"SMITH"}, true},
      {"one byte per character, mixed case", "Dr. sMiTh", {"smith"}, true},
      {"UTF-16BE without mark", utf16be("SMITH", false), {"smith"}, false},
      {"UTF-16BE without mark, one letter", std::string("\0S", 2), {"s"}, true},
      {"UTF-16LE without mark", utf16le("SMITH", false), {"smith"}, false},
      {"full Unicode lowercase",
       "\xC3\x84RGER \xC3\x9C"
       "BER ALLES",
       {"\xC3\xA4rger \xC3\xBC"
        "ber"},
       true},
      {"UTF-16BE beyond the BMP", utf16be("x\xF0\x9F\x98\x80y"), {"\xF0\x9F\x98\x80"}, true},
      {"UTF-16BE with an unpaired surrogate is not read", std::string("\xFE\xFF\xD8\x00\x00x\x00y", 8), {"xy"}, false},
      {"invalid UTF-8 around the needle",
       "\xFF"
       "smith"
       "\xC3",
       {"smith"},
       true},
      {"the PDF's own one-byte encoding, a Latin letter", "Akte M\xFC" "ller", {"m\xC3\xBCller"}, true},
      {"the PDF's own one-byte encoding, its own dash", "Smith\x84" "Jones", {"smith\xE2\x80\x94jones"}, true},
      {"UTF-16BE without mark stays unread in any reading", utf16be("M\xC3\xBCller", false), {"m\xC3\xBCller"},
       false},
      {"no needle", "Jones", {"smith", "doe"}, false},
      {"second needle", "Jane Doe", {"smith", "doe"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_contains_any_needle(c.bytes, prepared(c.needles)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
