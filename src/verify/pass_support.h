// What the verifier's passes share: the automaton's hit mask, how a stream's
// content and a key are read, and the matcher's reading of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdfium/matcher.h"
#include "text/aho_corasick.h"
#include "text/needles.h"

namespace quorvane {

// Which needles the automaton finds in the haystack, one entry per needle.
std::vector<bool> ac_hit_mask(const text::AhoCorasick& automaton, std::string_view haystack, size_t needle_count);

namespace verify_support {

inline constexpr int kMaxWalkDepth = 63;

// A stream's stored (still encoded) bytes; empty when they cannot be read.
std::string stored_bytes(QPDFObjectHandle stream);

// A stream's content decoded through its filters; its stored bytes when it
// cannot be decoded. `decoded` tells which one it is.
std::string stream_content(QPDFObjectHandle stream, bool* decoded = nullptr);

// Whether the stream names filters: content that did not decode through them
// is then known only in its encoded form.
bool has_filters(QPDFObjectHandle stream);

// Whether the filter (a name or an array of names) holds an image codec.
bool has_image_filter(QPDFObjectHandle filter);

// Adds `what` to the list of things not read, once.
void note_unread(std::vector<std::string>* unread, std::string what);

// A qpdf key ("/Name") as a location names it.
std::string key_text(const std::string& qpdf_key);

// A text read as the matcher reads a page (white-space runs as one space,
// hyphen markers and line-end hyphens optional, wrapped values joined), each
// letter lowercased on its own, and its letters without spaces and hyphens:
// whatever the units match, those letters hold in a row.
struct UnitReading {
  std::vector<TextUnit> units;
  std::string letters;
};

UnitReading lowered_reading(std::vector<TextUnit> units);
UnitReading plain_text_reading(std::string_view utf8);
std::vector<UnitReading> needle_readings(std::span<const Needle> needles);

// Adds to `mask` the needles the text holds once both are read as units: a
// tab-separated, wrapped, hyphenated or letter-spaced occurrence. The scan
// is leftmost-first and without overlaps, as the automaton's: at each place
// the first needle in list order that matches there wins.
void mark_unit_matches(const UnitReading& text, std::span<const UnitReading> needles, std::vector<bool>& mask);

}  // namespace verify_support
}  // namespace quorvane
