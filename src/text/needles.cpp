/*
 * Turns a save's raw needle strings into prepared needles and tests texts against them.
 * prepare_needles trims each needle and derives its lowercase form, its matching form, whether it
 * must stand as a whole word, and, for number and phone rules, its bare digits. It merges needles
 * that share a lowercase form into the first one seen. Tests run from string_contains_any_needle,
 * which may decode the bytes, to holds_any_needle, which puts text into matching form, to
 * contains_any_needle and holds_needle, where a needle matches by its folded text or by its digits
 * as a whole number. alphanumeric_folded stands apart and is used for comparing OCR text.
 */
#include "text/needles.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "text/reading.h"
#include "text/utf.h"

namespace quorvane {

namespace {

// Empty text gives false, so only a non-empty form whose first and last decoded characters are
// word characters asks for whole-word matching.
bool word_at_both_ends(std::string_view text) {
  const std::vector<text::Utf8Char> chars = text::decode_utf8(text);
  return !chars.empty() && text::is_word_char(chars.front().code) && text::is_word_char(chars.back().code);
}

std::string ascii_digits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

}  // namespace

PreparedNeedles prepare_needles(std::span<const NeedleSource> needles) {
  PreparedNeedles prepared;
  std::map<std::string, std::size_t> seen;
  for (const NeedleSource& source : needles) {
    std::string given(text::trim_white_space(source.text));
    if (given.empty()) continue;
    Needle needle{.given = {}, .lower = lowercase_full(given), .folded = text::matching_form(given)};
    // The substring rule never asks for whole words, whatever the text looks like.
    needle.whole_word = source.rule != NeedleRule::substring && word_at_both_ends(needle.folded);
    if (source.rule == NeedleRule::number || source.rule == NeedleRule::phone) {
      // For example, "602-555-0134" under the phone rule gives "6025550134": ten digits, so
      // country_code is set.
      needle.digits = ascii_digits(given);
      // Ten digits are a number without its country code.
      needle.country_code = source.rule == NeedleRule::phone && needle.digits.size() == 10;
    }
    needle.given = std::move(given);
    // Duplicates are keyed on the lowercase form, and the first needle keeps its place and given
    // text. whole_word survives only when both needles ask for it, so the looser rule wins. Digits
    // come from the later needle only when the first has none.
    if (auto [known, inserted] = seen.try_emplace(needle.lower, prepared.needles_.size()); !inserted) {
      Needle& first = prepared.needles_[known->second];
      first.whole_word = first.whole_word && needle.whole_word;
      if (first.digits.empty()) {
        first.digits = std::move(needle.digits);
        first.country_code = needle.country_code;
      }
      continue;
    }
    prepared.needles_.push_back(std::move(needle));
  }
  return prepared;
}

PreparedNeedles prepare_needles(std::span<const std::string> needles) {
  std::vector<NeedleSource> sources;
  sources.reserve(needles.size());
  // Every string becomes a substring needle, so none is whole-word and none carries digits.
  for (const std::string& needle : needles) sources.push_back({needle, NeedleRule::substring});
  return prepare_needles(sources);
}

std::string lowercase_full(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  std::string out;
  text.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The digit test is a second, independent way to match, not a fallback that runs only when the
// text test fails to apply.
bool holds_needle(std::string_view folded_text, const Needle& needle) {
  const bool as_text = needle.whole_word ? text::contains_whole_word(folded_text, needle.folded)
                                         : folded_text.find(needle.folded) != std::string_view::npos;
  return as_text || text::contains_whole_number(folded_text, needle.digits, needle.country_code);
}

bool contains_any_needle(std::string_view folded_text, std::span<const Needle> needles) {
  for (const Needle& needle : needles) {
    if (holds_needle(folded_text, needle)) return true;
  }
  return false;
}

bool holds_any_needle(std::string_view text, std::span<const Needle> needles) {
  return contains_any_needle(text::matching_form(text), needles);
}

namespace {

// A text string in the PDF's own one-byte encoding as UTF-8: Latin-1 but
// for the accents at 0x18-0x1F and the punctuation and letters at 0x80-0xA0
// (bytes it leaves undefined read as U+FFFD).
std::string pdf_doc_to_utf8(std::string_view bytes) {
  static constexpr char16_t kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  static constexpr char16_t kHigh[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                         0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                         0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                         0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes outside 0x18-0x1F, 0x80-0xA0 and 0xAD keep their own value as a Latin-1 code point.
    char32_t code = byte;
    if (byte >= 0x18 && byte <= 0x1F) code = kLow[byte - 0x18];
    if (byte >= 0x80 && byte <= 0xA0) code = kHigh[byte - 0x80];
    if (byte == 0xAD) code = 0xFFFD;
    text::append_utf8(out, code);
  }
  return out;
}

}  // namespace

bool string_contains_any_needle(std::string_view bytes, std::span<const Needle> needles) {
  // The bytes are searched as they stand first; decoding only gives a second chance, and valid
  // UTF-8 without a byte-order mark is searched just once.
  if (holds_any_needle(bytes, needles)) return true;
  std::optional<std::string> decoded;
  if (bytes.starts_with("\xFF\xFE")) {
    decoded = text::decode_utf16_le(bytes);
  } else if (bytes.starts_with("\xFE\xFF")) {
    decoded = text::decode_utf16_be(bytes);
  } else if (!text::is_valid_utf8(bytes)) {
    // Bytes that are no UTF-8 are what a reader shows them as: the PDF's own encoding.
    decoded = pdf_doc_to_utf8(bytes);
  }
  // When no decoding applied, the result of the search on the raw bytes stands.
  return decoded && holds_any_needle(*decoded, needles);
}

std::u16string alphanumeric_folded(std::string_view utf8) {
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  icu::UnicodeString out;
  // The index advances by U16_LENGTH, so a surrogate pair is read as one code point rather than
  // two halves.
  for (std::int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    if (u_isalnum(c)) out.append(c);
    i += U16_LENGTH(c);
  }
  // Case folding runs after the filtering, on the letters and digits alone.
  out.foldCase();
  return std::u16string(out.getBuffer(), static_cast<std::size_t>(out.length()));
}

}  // namespace quorvane
