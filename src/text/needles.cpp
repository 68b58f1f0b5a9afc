#include "text/needles.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <optional>
#include <set>

#include "text/utf.h"

namespace quorvane {

PreparedNeedles prepare_needles(std::span<const std::string> needles) {
  PreparedNeedles prepared;
  std::set<std::string> seen;
  for (const std::string& needle : needles) {
    std::string given(text::trim_white_space(needle));
    if (given.empty()) continue;
    std::string lower = lowercase_full(given);
    if (!seen.insert(lower).second) continue;
    prepared.needles_.push_back({std::move(given), std::move(lower)});
  }
  return prepared;
}

std::string lowercase_full(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  std::string out;
  text.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool contains_any_needle(std::string_view lowered, std::span<const Needle> needles) {
  for (const Needle& needle : needles) {
    if (lowered.find(needle.lower) != std::string_view::npos) return true;
  }
  return false;
}

bool holds_any_needle(std::string_view text, std::span<const Needle> needles) {
  return contains_any_needle(lowercase_full(text), needles);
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
