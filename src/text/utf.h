// UTF-8 and UTF-16 text: reading one character, validity, white space and
// trimming, and the conversions between the encodings. Ill-formed UTF-8 is
// read the way ICU's U8_NEXT reads it: each maximal ill-formed subpart is one
// character, U+FFFD, that is never white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::text {

// One character of UTF-8 text and the bytes [begin, end) it spans.
struct Utf8Char {
  char32_t code = 0;  // U+FFFD for an ill-formed subpart
  std::size_t begin = 0;
  std::size_t end = 0;
  bool well_formed = true;
  friend bool operator==(const Utf8Char&, const Utf8Char&) = default;
};

// The character that starts at byte `at` (which must lie inside `text`).
Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

// Every character of the text, in order.
std::vector<Utf8Char> decode_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A code point that UTF-8 and UTF-16 can carry: not a surrogate, at most U+10FFFF.
constexpr bool is_scalar_value(char32_t code) { return code < 0x110000 && (code < 0xD800 || code > 0xDFFF); }

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t code);

// Unicode's White_Space property: the 25 code points from TAB to IDEOGRAPHIC SPACE.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without its leading and trailing white space. Trimming stops at
// an ill-formed subpart, whatever value its bytes would spell.
std::string_view trim_white_space(std::string_view text);

// The longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The number of UTF-16 code units the text takes (two for each character
// beyond U+FFFF, one for each ill-formed subpart).
std::size_t utf16_length(std::string_view utf8);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// UTF-32 as UTF-8; a value that is not a scalar value becomes U+FFFD.
std::string utf32_to_utf8(std::u32string_view codes);

// The code units of UTF-16 bytes in the given byte order; an odd last byte is left out.
std::u16string utf16_units(std::string_view bytes, bool big_endian);

// UTF-8 text as UTF-16 bytes in the given byte order, without a mark;
// ill-formed subparts become U+FFFD.
std::string encode_utf16(std::string_view utf8, bool big_endian);

// UTF-16BE text, with or without a leading FE FF mark; none for an odd or empty
// payload or an unpaired surrogate.
std::optional<std::string> decode_utf16_be(std::string_view bytes);
// UTF-16LE text; only with a leading FF FE mark and at least one unit after it.
std::optional<std::string> decode_utf16_le(std::string_view bytes);

}  // namespace quorvane::text
