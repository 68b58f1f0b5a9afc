/*
 * Reads the document's non-page texts once, then, for each needle not already reported, records
 * the first of those texts that holds it. Each needle is tested alone by passing holds_any_needle
 * a one-needle span.
 */
#include "verify/file_text_pass.h"

#include "pdf_objects/file_texts.h"

#include <algorithm>

namespace quorvane {

std::vector<LeakHit> search_file_texts(QPDF& pdf, std::span<const Needle> needles, std::span<const LeakHit> already) {
  std::vector<LeakHit> hits;
  const std::vector<FileText> texts = read_file_texts(pdf);
  for (const Needle& needle : needles) {
    const auto named = [&](const LeakHit& hit) { return hit.needle == needle.given; };
    if (std::any_of(already.begin(), already.end(), named)) continue;
    for (const FileText& text : texts) {
      if (holds_any_needle(text.text, std::span<const Needle>(&needle, 1))) {
        hits.push_back({needle.given, "the file's " + std::string(place_name(text.place))});
        // One hit per needle, at the first text in read order.
        break;
      }
    }
  }
  return hits;
}

}  // namespace quorvane
