/*
 * Decodes and encodes UTF-8 and UTF-16 around one reader, decode_utf8_at, which wraps ICU's
 * U8_NEXT and reports each ill-formed subpart as U+FFFD with the bytes it spans. The whole-text
 * walks (decoding, validity, lossy repair, UTF-16 length, UTF-16 encoding) move to each
 * character's end, so they progress even over bad bytes. UTF-16 byte input is first assembled into
 * code units by utf16_units, checked for pairing, then turned into UTF-8 by utf16_to_utf8, which
 * writes through append_utf8. trim_white_space reads forward and backward with the same ICU macros
 * and stops at an ill-formed subpart from either side.
 */
#include "text/utf.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorvane::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// ICU's macros index with 32-bit integers.
std::int32_t length_of(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

// Whether every surrogate unit is part of a lead-trail pair.
bool surrogates_paired(std::u16string_view units) {
  // A lead followed by a trail consumes both units; any other surrogate fails. D83D DE00 passes;
  // DE00 D83D fails at its first unit.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (U16_IS_LEAD(units[i]) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(units[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t at) {
  auto next = static_cast<std::int32_t>(at);
  UChar32 c;
  // U8_NEXT moves next past the character or the ill-formed subpart, at least one byte, and sets c
  // negative when the bytes are ill-formed.
  U8_NEXT(bytes_of(text), next, length_of(text), c);
  const bool well_formed = c >= 0;
  return {well_formed ? static_cast<char32_t>(c) : kReplacement, at, static_cast<std::size_t>(next), well_formed};
}

std::vector<Utf8Char> decode_utf8(std::string_view text) {
  std::vector<Utf8Char> chars;
  // Each character ends past where it starts, so the loop ends; empty text gives an empty vector.
  for (std::size_t at = 0; at < text.size(); at = chars.back().end) chars.push_back(decode_utf8_at(text, at));
  return chars;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    if (!c.well_formed) return false;
    at = c.end;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Char c = decode_utf8_at(bytes, at);
    if (c.well_formed) {
      // Well-formed characters keep their original bytes and are not re-encoded.
      out.append(bytes.substr(c.begin, c.end - c.begin));
    } else {
      append_utf8(out, kReplacement);
    }
    at = c.end;
  }
  return out;
}

// Writes the standard UTF-8 bit layout; for example U+00E9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 |
// 0x29). Callers in this file pass only scalar values or U+FFFD.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string_view trim_white_space(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  const std::int32_t length = length_of(text);
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // A negative c means an ill-formed subpart, which ends the trim even if its bytes look like
    // white space.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    // begin is the lower bound, so the backward scan never steps into what the forward scan
    // already trimmed.
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Char c = decode_utf8_at(utf8, at);
    // U+FFFD lies below U+10000, so an ill-formed subpart counts one unit.
    units += c.code > 0xFFFF ? 2 : 1;
    at = c.end;
  }
  return units;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    // Same pairing rule as surrogates_paired, but here an unpaired surrogate is replaced instead
    // of rejected.
    if (U16_IS_LEAD(units[i]) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
      code = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(units[i], units[i + 1]));
      ++i;
    } else if (U16_IS_SURROGATE(units[i])) {
      code = kReplacement;
    }
    append_utf8(out, code);
  }
  return out;
}

std::string utf32_to_utf8(std::u32string_view codes) {
  std::string out;
  out.reserve(codes.size());
  for (char32_t code : codes) append_utf8(out, is_scalar_value(code) ? code : kReplacement);
  return out;
}

std::u16string utf16_units(std::string_view bytes, bool big_endian) {
  // Integer division drops an odd last byte.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    // The bytes 00 41 give 0x0041 big-endian and 0x4100 little-endian.
    units[i] = static_cast<char16_t>(big_endian ? (first << 8 | second) : (second << 8 | first));
  }
  return units;
}

std::string encode_utf16(std::string_view utf8, bool big_endian) {
  std::string out;
  out.reserve(utf8.size() * 2);
  const auto put = [&](UChar unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Char c = decode_utf8_at(utf8, at);
    // Characters above U+FFFF are written as a surrogate pair, for example U+1F600 as D83D then
    // DE00.
    if (c.code > 0xFFFF) {
      put(static_cast<UChar>(U16_LEAD(c.code)));
      put(static_cast<UChar>(U16_TRAIL(c.code)));
    } else {
      put(static_cast<UChar>(c.code));
    }
    at = c.end;
  }
  return out;
}

std::optional<std::string> decode_utf16_be(std::string_view bytes) {
  // The FE FF mark is optional and removed when present.
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') bytes.remove_prefix(2);
  // Input that is only a mark is empty after removing it, so it yields none.
  if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
  const std::u16string units = utf16_units(bytes, true);
  if (!surrogates_paired(units)) return std::nullopt;
  return utf16_to_utf8(units);
}

std::optional<std::string> decode_utf16_le(std::string_view bytes) {
  // Four bytes is the mark plus one code unit, the shortest input accepted.
  if (bytes.size() < 4 || bytes.size() % 2 != 0 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return std::nullopt;
  const std::u16string units = utf16_units(bytes.substr(2), false);
  if (!surrogates_paired(units)) return std::nullopt;
  return utf16_to_utf8(units);
}

}  // namespace quorvane::text
