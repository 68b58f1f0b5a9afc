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

PreparedNeedles prepared(const Needles& needles) { return prepare_needles(needles); }

TEST(PrepareNeedles, TrimsLowercasesAndDropsRepeats) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::pair<std::string, std::string>> expected;  // given, lower
  };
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
  EXPECT_FALSE(contains_any_needle("acme", {}));
}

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

TEST(StringContainsAnyNeedle, ReadsUtf8AndUtf16WithAMark) {
  struct Case {
    const char* name;
    std::string bytes;
    Needles needles;
    bool expected;
  };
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
      {"no needle", "Jones", {"smith", "doe"}, false},
      {"second needle", "Jane Doe", {"smith", "doe"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_contains_any_needle(c.bytes, prepared(c.needles)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
