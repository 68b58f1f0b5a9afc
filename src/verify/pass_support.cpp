#include "verify/pass_support.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <qpdf/Pl_String.hh>

#include "pdf_objects/qpdf_io.h"
#include "text/utf.h"

namespace quorvane {

std::vector<bool> ac_hit_mask(const text::AhoCorasick& automaton, std::string_view haystack, size_t needle_count) {
  std::vector<bool> mask(needle_count, false);
  if (haystack.empty()) return mask;
  size_t seen = 0;
  automaton.for_each_match(haystack, [&](const text::AcMatch& match) {
    if (match.pattern < needle_count && !mask[match.pattern]) {
      mask[match.pattern] = true;
      ++seen;
    }
    return seen < needle_count;
  });
  return mask;
}

namespace verify_support {

std::string stored_bytes(QPDFObjectHandle stream) { return stored_content(stream).value_or(std::string()); }

// A stream's content decoded through its filters; its stored bytes when it
// cannot be decoded. `decoded` tells which one it is.
std::string stream_content(QPDFObjectHandle stream, bool* decoded) {
  if (decoded) *decoded = false;
  try {
    std::string out;
    Pl_String sink("stream content", nullptr, out);
    bool attempted = false;
    if (stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false) && attempted) {
      if (decoded) *decoded = true;
      return out;
    }
  } catch (const std::exception&) {
  }
  return stored_bytes(stream);
}

// Whether the stream names filters: content that did not decode through them
// is then known only in its encoded form.
bool has_filters(QPDFObjectHandle stream) {
  QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
  return filter.isName() || (filter.isArray() && filter.getArrayNItems() > 0);
}

void note_unread(std::vector<std::string>* unread, std::string what) {
  if (unread != nullptr && std::find(unread->begin(), unread->end(), what) == unread->end()) {
    unread->push_back(std::move(what));
  }
}

std::string key_text(const std::string& qpdf_key) {
  // qpdf keeps the leading slash of a name.
  std::string_view key = qpdf_key;
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  return text::utf8_lossy(key);
}

bool has_image_filter(QPDFObjectHandle filter) {
  auto is_image_codec = [](QPDFObjectHandle name) {
    return name.isName() && (name.getName() == "/DCTDecode" || name.getName() == "/JPXDecode" ||
                             name.getName() == "/JBIG2Decode" || name.getName() == "/CCITTFaxDecode");
  };
  if (filter.isName()) return is_image_codec(filter);
  if (filter.isArray()) {
    for (QPDFObjectHandle element : filter.aitems()) {
      if (is_image_codec(element)) return true;
    }
  }
  return false;
}

namespace {

std::string letters_of(std::span<const TextUnit> units) {
  std::string letters;
  for (const TextUnit& unit : units) {
    if (unit.kind == TextUnit::letter && unit.code != U'-') text::append_utf8(letters, unit.code);
  }
  return letters;
}

}  // namespace

UnitReading folded_reading(std::span<const TextUnit> units) {
  UnitReading reading{.units = case_folded_units(units), .letters = {}};
  reading.letters = letters_of(reading.units);
  return reading;
}

UnitReading plain_text_reading(std::string_view utf8) {
  std::u32string codes;
  for (const text::Utf8Char& c : text::decode_utf8(utf8)) codes.push_back(c.code);
  return folded_reading(text_units(codes));
}

UnitReading page_reading(const PageText& page) {
  UnitReading reading{.units = read_for_matching(page).folded_units, .letters = {}};
  reading.letters = letters_of(reading.units);
  return reading;
}

std::vector<NeedleReading> needle_readings(std::span<const Needle> needles) {
  std::vector<NeedleReading> readings;
  readings.reserve(needles.size());
  for (const Needle& needle : needles) {
    NeedleReading reading{.units = needle_units(needle), .letters = {}, .digits = needle.digits};
    reading.letters = letters_of(reading.units.text);
    readings.push_back(std::move(reading));
  }
  return readings;
}

void mark_unit_matches(const UnitReading& text, std::span<const NeedleReading> needles, std::vector<bool>& mask) {
  // Whatever the units match, the letters hold in a row: most needles are
  // ruled out without walking the units.
  std::vector<size_t> candidates;
  for (size_t n = 0; n < needles.size() && n < mask.size(); ++n) {
    const NeedleReading& needle = needles[n];
    const bool text_may = !needle.units.text.empty() && text.letters.find(needle.letters) != std::string::npos;
    const bool digits_may = !needle.digits.empty() && text.letters.find(needle.digits) != std::string::npos;
    if (text_may || digits_may) candidates.push_back(n);
  }
  if (candidates.empty()) return;
  size_t i = 0;
  while (i < text.units.size()) {
    std::optional<size_t> end;
    for (size_t n : candidates) {
      end = needle_place_at(text.units, i, needles[n].units);
      if (end) {
        mask[n] = true;
        break;
      }
    }
    i = end ? *end : i + 1;
  }
}

std::vector<bool> text_hit_mask(const text::AhoCorasick& automaton, std::string_view lowered, const UnitReading& text,
                                std::span<const Needle> needles, std::span<const NeedleReading> readings) {
  std::vector<bool> mask = ac_hit_mask(automaton, lowered, needles.size());
  // The automaton finds substrings; a needle with a rule of its own is
  // decided by the units alone.
  for (size_t n = 0; n < needles.size(); ++n) {
    if (needles[n].whole_word || !needles[n].digits.empty()) mask[n] = false;
  }
  mark_unit_matches(text, readings, mask);
  return mask;
}

}  // namespace verify_support
}  // namespace quorvane
