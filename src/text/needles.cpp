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
    needle.whole_word = source.rule != NeedleRule::substring && word_at_both_ends(needle.folded);
    if (source.rule == NeedleRule::number || source.rule == NeedleRule::phone) {
      needle.digits = ascii_digits(given);
      // Ten digits are a number without its country code.
      needle.country_code = source.rule == NeedleRule::phone && needle.digits.size() == 10;
    }
    needle.given = std::move(given);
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

bool string_contains_any_needle(std::string_view bytes, std::span<const Needle> needles) {
  if (holds_any_needle(bytes, needles)) return true;
  std::optional<std::string> decoded;
  if (bytes.starts_with("\xFF\xFE")) {
    decoded = text::decode_utf16_le(bytes);
  } else if (bytes.starts_with("\xFE\xFF")) {
    decoded = text::decode_utf16_be(bytes);
  }
  return decoded && holds_any_needle(*decoded, needles);
}

std::u16string alphanumeric_folded(std::string_view utf8) {
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  icu::UnicodeString out;
  for (std::int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    if (u_isalnum(c)) out.append(c);
    i += U16_LENGTH(c);
  }
  out.foldCase();
  return std::u16string(out.getBuffer(), static_cast<std::size_t>(out.length()));
}

}  // namespace quorvane
