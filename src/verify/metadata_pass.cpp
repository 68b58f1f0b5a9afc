/*
 * Searches document metadata for needles: each direct string value in the trailer's /Info
 * dictionary, and each XMP metadata stream found by collect_xmp_stream_ids. search_xmp_streams
 * reads each stream, falls back to stored bytes for an empty decode, and reports each needle only
 * at the first stream that holds it, using an Aho-Corasick hit mask. A read failure is written to
 * unread and the search goes on.
 */
#include "verify/metadata_pass.h"

#include "pdf_objects/xmp.h"
#include "text/utf.h"
#include "verify/pass_support.h"

#include <optional>

namespace quorvane {

using namespace verify_support;

std::set<QPDFObjGen> collect_xmp_stream_ids(QPDF& pdf) {
  return xmp_stream_ids(pdf, {.metadata_entry = MetadataEntry::listed,
                              .pass_over_unreadable_objects = true,
                              .read_content = [](QPDFObjectHandle stream) { return stream_content(stream); }});
}

std::vector<LeakHit> search_info_dict(QPDF& pdf, std::span<const Needle> needles, std::vector<std::string>* unread) {
  std::vector<LeakHit> findings;
  try {
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return findings;
    for (auto& [key, value] : info.ditems()) {
      // Indirect values and non-string values are skipped.
      if (value.isIndirect() || !value.isString()) continue;
      const std::string bytes = value.getStringValue();
      const std::string as_utf8 = lowercase_full(bytes);
      // A value is searched both as its raw bytes, lowercased, and, when it decodes as UTF-16BE,
      // as that text lowercased, so a title stored with an FE FF mark is still matched.
      std::optional<std::string> as_utf16 = text::decode_utf16_be(bytes);
      if (as_utf16) *as_utf16 = lowercase_full(*as_utf16);
      for (const Needle& needle : needles) {
        if (as_utf8.find(needle.lower) != std::string::npos ||
            (as_utf16 && as_utf16->find(needle.lower) != std::string::npos)) {
          // Hits are per key, so a needle in two keys is reported twice.
          findings.push_back({needle.given, "/Info /" + key_text(key)});
        }
      }
    }
  } catch (const std::exception& e) {
    note_unread(unread, std::string("/Info (could not be read: ") + e.what() + ")");
  }
  return findings;
}

std::vector<LeakHit> search_xmp_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids, std::span<const Needle> needles,
                                        const text::AhoCorasick& automaton, std::vector<std::string>* unread) {
  std::vector<LeakHit> findings;
  // Marks needles already reported, so each gets at most one hit across all streams.
  std::vector<bool> reported(needles.size(), false);
  for (QPDFObjGen id : xmp_ids) {
    try {
      QPDFObjectHandle stream = pdf.getObject(id);
      if (!stream.isStream()) continue;
      // A packet that decodes to nothing is still searched in its stored form.
      bool decoded = false;
      std::string content = stream_content(stream, &decoded);
      // A filtered stream that did not decode is recorded as unread; any content returned is still
      // searched below.
      if (!decoded && has_filters(stream)) {
        note_unread(unread, "XMP /Metadata stream (object " + std::to_string(id.getObj()) + ") (could not be decoded)");
      }
      if (decoded && content.empty()) content = stored_bytes(stream);
      if (content.empty()) continue;
      // Mask index n must stand for needles[n], so the automaton is built over the same needles in
      // the same order.
      std::vector<bool> mask = ac_hit_mask(automaton, content, needles.size());
      for (size_t n = 0; n < needles.size(); ++n) {
        if (mask[n] && !reported[n]) {
          reported[n] = true;
          findings.push_back({needles[n].given, "XMP /Metadata stream (object " + std::to_string(id.getObj()) + ")"});
        }
      }
    } catch (const std::exception& e) {
      // The catch is per stream, so one unreadable stream does not stop the others from being
      // searched.
      note_unread(unread, "XMP /Metadata stream (object " + std::to_string(id.getObj()) +
                              ") (could not be read: " + e.what() + ")");
    }
  }
  return findings;
}

}  // namespace quorvane
