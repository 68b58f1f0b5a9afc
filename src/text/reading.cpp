/*
 * Turns text into the form needles are matched in, and tests whether a needle stands alone as a
 * word or a number. matching_form decodes UTF-8, maps each look-alike character, composes to NFC,
 * then case-folds and recomposes, and encodes back to UTF-8; ASCII-only input skips ICU in both
 * composition and folding. contains_whole_word and contains_whole_number find every byte-wise
 * occurrence and then check the neighbour on each side. One NFC normalizer is fetched on first use
 * and shared by composition, folding and composes_with_previous.
 */
#include "text/reading.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>

#include "text/utf.h"

namespace quorvane::text {
namespace {

const icu::Normalizer2& nfc() {
  // The lambda runs once, on the first call, under C++ static initialization; the normalizer
  // belongs to ICU and is never deleted here.
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // ICU's data always holds NFC; without it nothing could be read.
    if (U_FAILURE(status) || normalizer == nullptr) std::abort();
    return normalizer;
  }();
  return *instance;
}

icu::UnicodeString unicode_of(std::u32string_view codes) {
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(codes.data()),
                                       static_cast<std::int32_t>(codes.size()));
}

std::u32string codes_of(const icu::UnicodeString& text) {
  std::u32string codes;
  // The UTF-16 length is an upper bound on the number of code points, so one reservation is
  // enough.
  codes.reserve(static_cast<std::size_t>(text.length()));
  // Steps by code point: U16_LENGTH is 2 for a supplementary character and 1 otherwise, including
  // a lone surrogate, so the loop always advances. For example, "a" plus U+1F600 is 3 units and
  // gives 2 codes.
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    codes.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return codes;
}

bool is_ascii(std::u32string_view codes) {
  for (char32_t c : codes) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The character that ends right before byte `at` (which must be above 0).
char32_t code_before(std::string_view text, std::size_t at) {
  auto offset = static_cast<std::int32_t>(at);
  UChar32 c;
  // U8_PREV moves offset back to the start of the character that ends at `at` and sets c negative
  // for ill-formed bytes, which then read as U+FFFD, as decode_utf8_at reads them.
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, offset, c);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool digit_at(std::string_view text, std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; }

}  // namespace

char32_t look_alike(char32_t c) {
  switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x02BC:
    case 0x2032:
    case 0x0060:
      return U'\'';
    case 0x2212:
    case 0xFE63:
    case 0xFF0D:
      return U'-';
    case 0x00A0:
    case 0x202F:
    case 0x2007:
      return U' ';
    default:
      // The range U+2010 to U+2015 catches the hyphens and dashes that have no case of their own
      // above.
      return c >= 0x2010 && c <= 0x2015 ? U'-' : c;
  }
}

// ASCII never composes with what precedes it, so the ICU lookup runs only at 0x80 and above.
bool composes_with_previous(char32_t c) { return c >= 0x80 && !nfc().hasBoundaryBefore(static_cast<UChar32>(c)); }

std::u32string composed(std::u32string_view codes) {
  // ASCII text is already in NFC, so it is copied as it is.
  if (is_ascii(codes)) return std::u32string(codes);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc().normalize(unicode_of(codes), status);
  // If normalization fails, the characters come back unchanged.
  return U_FAILURE(status) ? std::u32string(codes) : codes_of(normal);
}

std::u32string case_folded(std::u32string_view codes) {
  if (is_ascii(codes)) {
    std::u32string folded(codes);
    for (char32_t& c : folded) {
      // For ASCII, folding only lowers A to Z; for example 'Q' (0x51) plus 0x20 gives 'q' (0x71).
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    }
    return folded;
  }
  icu::UnicodeString text = unicode_of(codes);
  // Folding can leave decomposed sequences (İ becomes i and U+0307), so the result is put into NFC
  // again.
  text.foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc().normalize(text, status);
  // If that normalization fails, the folded but uncomposed text is returned.
  return codes_of(U_FAILURE(status) ? text : normal);
}

bool is_word_char(char32_t c) {
  // OR-ing 0x20 maps ASCII capitals onto lower case for one range test: 'G' (0x47) becomes 0x67,
  // 'g'.
  if (c < 0x80) return (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
  // Beyond ASCII, any letter, decimal digit or mark category counts as a word character.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_ND_MASK | U_GC_M_MASK)) != 0;
}

std::string matching_form(std::string_view utf8) {
  std::u32string codes;
  codes.reserve(utf8.size());
  // Look-alikes are mapped before composing and folding, so two apostrophes that print alike fold
  // to the same text.
  for (const Utf8Char& c : decode_utf8(utf8)) codes.push_back(look_alike(c.code));
  return utf32_to_utf8(case_folded(composed(codes)));
}

bool contains_whole_word(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  // The next search starts at at + 1, so overlapping occurrences are tried too: "aa" in "aaa" is
  // checked at 0 and at 1.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    const bool free_before = at == 0 || !is_word_char(code_before(text, at));
    // end is below text.size() here, so a whole character can be read there.
    const bool free_after = end == text.size() || !is_word_char(decode_utf8_at(text, end).code);
    if (free_before && free_after) return true;
  }
  return false;
}

bool contains_whole_number(std::string_view text, std::string_view digits, bool country_code) {
  if (digits.empty()) return false;
  for (std::size_t at = text.find(digits); at != std::string_view::npos; at = text.find(digits, at + 1)) {
    // A digit right after the match means it lies inside a longer number.
    if (digit_at(text, at + digits.size())) continue;
    if (at == 0 || !digit_at(text, at - 1)) return true;
    // With a country code, one '1' may precede the digits if nothing numeric precedes that '1'.
    // For "15551234567" and digits "5551234567", at is 1 and text[0] is '1', so true; for
    // "215551234567", text[0] is '2', so no.
    if (country_code && text[at - 1] == '1' && (at == 1 || !digit_at(text, at - 2))) return true;
  }
  return false;
}

}  // namespace quorvane::text
