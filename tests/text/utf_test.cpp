// Reading, trimming and converting UTF-8 and UTF-16 text, ill-formed input
// above all.
#include "text/utf.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <optional>
#include <string>
#include <vector>

#include "support/leak_fixtures.h"

namespace quorvane::text {

// Prints a decoded character as {U+code, begin..end}, adding "ill-formed" when needed, so failures
// show byte offsets.
void PrintTo(const Utf8Char& c, std::ostream* os) {
  *os << "{U+" << std::hex << static_cast<uint32_t>(c.code) << std::dec << ", " << c.begin << ".." << c.end
      << (c.well_formed ? "" : ", ill-formed") << "}";
}

namespace {

using quorvane::testing::utf16be;
using quorvane::testing::utf16le;

// U+FFFD in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// Encodes through append_utf8, the function the AppendUtf8 test checks directly.
std::string utf8_of(char32_t code) {
  std::string out;
  append_utf8(out, code);
  return out;
}

// The 25 code points of Unicode's White_Space property.
const std::vector<char32_t> kWhiteSpace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Walks every code point up to U+10FFFF against ICU's White_Space property. The final count then
// shows that kWhiteSpace is complete, so the trim tests below cover every white-space character.
// Values beyond U+10FFFF are never white space.
TEST(IsWhiteSpace, AgreesWithIcuOnEveryCodePoint) {
  size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
    ASSERT_EQ(is_white_space(c), icu) << "U+" << std::hex << static_cast<uint32_t>(c);
    if (icu) ++count;
  }
  EXPECT_EQ(count, kWhiteSpace.size());
  EXPECT_FALSE(is_white_space(0x110000));
  EXPECT_FALSE(is_white_space(0xFFFFFFFF));
}

TEST(TrimWhiteSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  for (char32_t c : kWhiteSpace) {
    const std::string space = utf8_of(c);
    SCOPED_TRACE(static_cast<uint32_t>(c));
    // Each white-space character is trimmed from both ends, runs included. The same character
    // between letters is kept, and a string of white space alone trims to empty.
    EXPECT_EQ(trim_white_space(space + "Jane" + space), "Jane");
    EXPECT_EQ(trim_white_space(space + space + "a" + space + "b" + space + space), "a" + space + "b");
    EXPECT_EQ(trim_white_space(space), "");
  }
}

TEST(TrimWhiteSpace, KeepsLookAlikesAndStopsAtIllFormedBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // Trimming stops at the first character that is not well-formed white space. So bytes that only
  // look like a space when misread (overlong forms, broken continuations, truncated sequences and
  // five-byte leads) stay. Well-formed spaces outside an ill-formed byte are still trimmed, as "
  // \xFF " shows. In the last case a trailing stray continuation byte keeps the ideographic space
  // before it.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"zero width space is no white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"byte-order mark is no white space", "\uFEFFx", "\uFEFFx"},
      {"Mongolian vowel separator is no longer white space", "\u180Ex", "\u180Ex"},
      {"overlong space is kept", "\xC0\xA0z\xC0\xA0", "\xC0\xA0z\xC0\xA0"},
      {"overlong three-byte space is kept", "\xE0\x80\xA0z", "\xE0\x80\xA0z"},
      {"bad continuation that would spell U+3000", std::string("\xE3\x00\x80z", 4), std::string("\xE3\x00\x80z", 4)},
      {"bad continuation that would spell U+0085", "a\xC2\x05", "a\xC2\x05"},
      {"five-byte lead", "\xF8\x80\x80\xA0z", "\xF8\x80\x80\xA0z"},
      {"truncated ideographic space at the start", "\xE3\x80z", "\xE3\x80z"},
      {"truncated ideographic space at the end", "a\xE3\x80", "a\xE3\x80"},
      {"stray continuation after white space", " a\x80 ", "a\x80"},
      {"white space before an ill-formed byte", " \xFF ", "\xFF"},
      {"ideographic space then a stray continuation", "a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
}

TEST(DecodeUtf8, OneReplacementForEachMaximalIllFormedSubpart) {
  constexpr char32_t R = 0xFFFD;
  struct Case {
    const char* name;
    std::string text;
    std::vector<Utf8Char> chars;
  };
  // Each ill-formed stretch yields one U+FFFD. A truncated but otherwise valid prefix, such as E2
  // 82 or F0 9F 98, is one replacement spanning all its bytes. Bytes that cannot continue the
  // sequence each get their own replacement: C0, the A0 after ED, and the 90 after F4. A literal
  // U+FFFD in the input is marked well formed, which tells it apart from a replacement.
  const std::vector<Case> cases = {
      {"one to four bytes",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       {{U'a', 0, 1, true}, {0xE9, 1, 3, true}, {0x20AC, 3, 6, true}, {0x1F600, 6, 10, true}}},
      {"truncated three-byte sequence", "\xE2\x82x", {{R, 0, 2, false}, {U'x', 2, 3, true}}},
      {"overlong two-byte slash", "\xC0\xAF", {{R, 0, 1, false}, {R, 1, 2, false}}},
      {"encoded surrogate", "\xED\xA0\x80", {{R, 0, 1, false}, {R, 1, 2, false}, {R, 2, 3, false}}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {{R, 0, 1, false}, {R, 1, 2, false}, {R, 2, 3, false}, {R, 3, 4, false}}},
      {"invalid byte", "\xFF", {{R, 0, 1, false}}},
      {"truncated four-byte sequence at the end", "\xF0\x9F\x98", {{R, 0, 3, false}}},
      {"the replacement character itself is well formed", kReplacement, {{R, 0, 3, true}}},
      {"NUL", std::string("\0", 1), {{0, 0, 1, true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8(c.text), c.chars) << c.name;
}

TEST(Utf8Lossy, ReplacesWhatIsIllFormedAndTellsValidity) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lossy;
    bool valid;
  };
  // Replacement follows the same rule as decode_utf8, so "x\xFFy\xC3" gives two replacements.
  // U+FFFE is a noncharacter but a scalar value, so it is valid.
  const std::vector<Case> cases = {
      {"empty", "", "", true},
      {"well formed", "Stra\u00DFe \U0001F600", "Stra\u00DFe \U0001F600", true},
      {"invalid bytes", "x\xFFy\xC3", "x" + kReplacement + "y" + kReplacement, false},
      {"truncated three-byte sequence", "\xE2\x82x", kReplacement + "x", false},
      {"overlong", "\xC0\xAF", kReplacement + kReplacement, false},
      {"encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement, false},
      {"stray continuation", "a\x80z", "a" + kReplacement + "z", false},
      {"noncharacter is well formed", "\xEF\xBF\xBE", "\xEF\xBF\xBE", true},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(IsValidUtf8, RefusesEveryIllFormedSequence) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},          {"/plain/ascii", true}, {"é€😀", true},           {"\xff", false},
      {"\xc3", false},     {"\xc0\xaf", false},    {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false}, {"a\x80z", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(AppendUtf8, EncodesEachLengthBoundary) {
  struct Case {
    char32_t code;
    std::string utf8;
  };
  // Each pair of codes sits at the edges of the 1-, 2-, 3- and 4-byte forms. Decoding checks that
  // the end offset equals the encoded length.
  const std::vector<Case> cases = {
      {0x00, std::string("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_of(c.code), c.utf8) << std::hex << static_cast<uint32_t>(c.code);
    EXPECT_EQ(decode_utf8_at(c.utf8, 0), (Utf8Char{c.code, 0, c.utf8.size(), true}));
  }
}

TEST(Utf16Length, CountsCodeUnits) {
  struct Case {
    std::string text;
    size_t units;
  };
  // Counts UTF-16 units of the decoded text. A code point above U+FFFF takes two units and each
  // replacement takes one, so an encoded surrogate's three ill-formed bytes count 3.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9\xE2\x82\xAC", 2},
      {"\xF0\x9F\x98\x80", 2},
      {"\xF0\x9F\x98", 1},  // one replacement for the truncated sequence
      {"\xED\xA0\x80", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

TEST(Utf16ToUtf8, ReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  // A lead surrogate pairs only with a trail right after it. In D83D D83D DE00, the first lead
  // becomes U+FFFD and the second pairs into the emoji.
  const std::vector<Case> cases = {
      {"empty", u"", ""},
      {"pair", u"a\xD83D\xDE00", "a\xF0\x9F\x98\x80"},
      {"lead at the end", u"a\xD83D", "a" + kReplacement},
      {"lone trail", u"\xDE00z", kReplacement + "z"},
      {"trail before lead", u"\xDE00\xD83D", kReplacement + kReplacement},
      {"two leads then a trail", u"\xD83D\xD83D\xDE00", kReplacement + "\xF0\x9F\x98\x80"},
      {"NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.utf8) << c.name;
}

TEST(Utf32ToUtf8, ReplacesWhatIsNoScalarValue) {
  // 0xD800 and 0xDFFF are surrogates, and 0x110000 and 0xFFFFFFFF lie beyond the code space, so
  // each becomes U+FFFD. 0xE000, just past the surrogates, is kept.
  const std::u32string codes = {U'a', 0xD800, 0x10FFFF, 0x110000, 0xFFFFFFFF, 0xDFFF, 0xE000};
  EXPECT_EQ(utf32_to_utf8(codes),
            "a" + kReplacement + "\xF4\x8F\xBF\xBF" + kReplacement + kReplacement + kReplacement + "\xEE\x80\x80");
}

TEST(Utf16Units, ReadsEitherByteOrderAndLeavesAnOddByteOut) {
  // Five bytes give two units, and the odd last byte is dropped. Read little-endian, the bytes
  // within each unit swap.
  const std::string bytes("\x00\x41\xD8\x3D\x7F", 5);
  EXPECT_EQ(utf16_units(bytes, true), (std::u16string{0x0041, 0xD83D}));
  EXPECT_EQ(utf16_units(bytes, false), (std::u16string{0x4100, 0x3DD8}));
  EXPECT_EQ(utf16_units("\x41", true), u"");
}

TEST(EncodeUtf16, WritesEitherByteOrderWithoutAMark) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string be;
  };
  // FF and the truncated E2 82 each become one U+FFFD unit, and no byte-order mark is written.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ASCII and Latin-1", "A\xC3\xA9", std::string("\x00\x41\x00\xE9", 4)},
      {"beyond the BMP", "\xF0\x9F\x98\x80", std::string("\xD8\x3D\xDE\x00", 4)},
      {"ill-formed bytes", "\xFF\xE2\x82", "\xFF\xFD\xFF\xFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_utf16(c.utf8, true), c.be);
    std::string le = c.be;
    // The little-endian expectation is the big-endian one with each byte pair swapped.
    for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    EXPECT_EQ(encode_utf16(c.utf8, false), le);
  }
}

TEST(Utf16Decoders, MarksLengthsAndSurrogates) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> be, le;
  };
  // The big-endian decoder accepts input with or without FE FF. It keeps a FF FE start as the text
  // U+FFFE. The little-endian decoder requires FF FE. Both refuse odd lengths, a bare mark of
  // their own, and empty input. Only the first mark is stripped. An unpaired surrogate is refused
  // by the decoder whose order the bytes use, but it reads as other characters in the wrong order.
  const std::vector<Case> cases = {
      {"BE with mark", utf16be("Jos\xC3\xA9"), "Jos\xC3\xA9", std::nullopt},
      {"BE without mark", utf16be("Jos\xC3\xA9", false), "Jos\xC3\xA9", std::nullopt},
      // The big-endian decoder takes any even input, so LE bytes read as other characters.
      {"LE with mark", utf16le("Ann"), "\xEF\xBF\xBE\xE4\x84\x80\xE6\xB8\x80\xE6\xB8\x80", "Ann"},
      {"LE without mark is refused", utf16le("Ann", false), "\xE4\x84\x80\xE6\xB8\x80\xE6\xB8\x80", std::nullopt},
      {"mark only", "\xFE\xFF", std::nullopt, std::nullopt},
      {"LE mark only", "\xFF\xFE", "\xEF\xBF\xBE", std::nullopt},
      {"odd length", std::string("\xFE\xFF\x00\x41\x00", 5), std::nullopt, std::nullopt},
      {"LE odd length", std::string("\xFF\xFE\x41\x00\x42", 5), std::nullopt, std::nullopt},
      {"pair beyond the BMP", utf16be("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80", std::nullopt},
      {"LE pair beyond the BMP", utf16le("\xF0\x9F\x98\x80"), "\xEF\xBF\xBE\xE3\xB7\x98\xC3\x9E", "\xF0\x9F\x98\x80"},
      {"unpaired surrogate", std::string("\xFE\xFF\xD8\x00\x00\x41", 6), std::nullopt, std::nullopt},
      {"LE unpaired surrogate", std::string("\xFF\xFE\x00\xDC", 4), "\xEF\xBF\xBE\xC3\x9C", std::nullopt},
      {"a second mark is text", utf16be("\uFEFFA"), "\uFEFFA", std::nullopt},
      {"NUL unit kept", std::string("\xFE\xFF\x00\x00", 4), std::string("\0", 1), std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf16_be(c.bytes), c.be);
    EXPECT_EQ(decode_utf16_le(c.bytes), c.le);
  }
}

}  // namespace
}  // namespace quorvane::text
