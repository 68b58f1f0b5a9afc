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

UnitReading lowered_reading(std::vector<TextUnit> units) {
  UnitReading reading;
  for (TextUnit& unit : units) {
    if (unit.kind != TextUnit::letter) continue;
    unit.code = static_cast<char32_t>(u_tolower(static_cast<UChar32>(unit.code)));
    if (unit.code != U'-') text::append_utf8(reading.letters, unit.code);
  }
  reading.units = std::move(units);
  return reading;
}

UnitReading plain_text_reading(std::string_view utf8) {
  std::u32string codes;
  for (const text::Utf8Char& c : text::decode_utf8(utf8)) codes.push_back(c.code);
  return lowered_reading(text_units(codes));
}

std::vector<UnitReading> needle_readings(std::span<const Needle> needles) {
  std::vector<UnitReading> readings;
  readings.reserve(needles.size());
  for (const Needle& needle : needles) readings.push_back(plain_text_reading(needle.given));
  return readings;
}

// Adds to `mask` the needles the text holds once both are read as units: a
// tab-separated, wrapped, hyphenated or letter-spaced occurrence. The scan
// is leftmost-first and without overlaps, as the automaton's: at each place
// the first needle in list order that matches there wins.
void mark_unit_matches(const UnitReading& text, std::span<const UnitReading> needles, std::vector<bool>& mask) {
  std::vector<size_t> candidates;
  for (size_t n = 0; n < needles.size() && n < mask.size(); ++n) {
    if (needles[n].units.empty()) continue;
    if (!needles[n].letters.empty() && text.letters.find(needles[n].letters) == std::string::npos) continue;
    candidates.push_back(n);
  }
  if (candidates.empty()) return;
  size_t i = 0;
  while (i < text.units.size()) {
    std::optional<size_t> end;
    for (size_t n : candidates) {
      end = units_match_at(text.units, i, needles[n].units);
      if (end) {
        mask[n] = true;
        break;
      }
    }
    i = end ? *end : i + 1;
  }
}

}  // namespace verify_support
}  // namespace quorvane
