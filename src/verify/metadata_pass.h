// The document-information and XMP pass: the string values of the trailer's
// /Info dictionary and every XMP packet of the saved file.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include "text/aho_corasick.h"
#include "text/needles.h"
#include "verify/leak_report.h"

namespace quorvane {

// The streams that hold XMP packets (xmp_stream_ids) as the audit reads the
// file: a /Metadata entry among the listed ones, an object that cannot be read
// passed over, and a stream's content decoded as the other passes decode it.
std::set<QPDFObjGen> collect_xmp_stream_ids(QPDF& pdf);

// The string values of the trailer's /Info dictionary.
std::vector<LeakHit> search_info_dict(QPDF& pdf, std::span<const Needle> needles,
                                      std::vector<std::string>* unread = nullptr);

// Every XMP stream of `xmp_ids`; each needle reported at most once over all of them.
std::vector<LeakHit> search_xmp_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids, std::span<const Needle> needles,
                                        const text::AhoCorasick& automaton, std::vector<std::string>* unread = nullptr);

}  // namespace quorvane
