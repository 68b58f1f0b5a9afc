// The object string and stream pass: every string of every object of the
// saved file and every stream's decoded content.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "text/aho_corasick.h"
#include "text/needles.h"
#include "verify/leak_report.h"

namespace quorvane {

// Adds the ids listed in the /Annots of the page-tree node and its descendants.
void collect_annotation_ids(QPDF& pdf, QPDFObjGen node, std::set<QPDFObjGen>& annotations,
                            std::set<QPDFObjGen>& visited, int depth);

// Searches the strings held by `object` (and what it references) and appends
// the findings, located "object {number} {path}".
void walk_object_for_strings(QPDF& pdf, int object_number, QPDFObjectHandle object, const std::string& path,
                             std::span<const Needle> needles, const text::AhoCorasick& automaton,
                             const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                             std::set<QPDFObjGen>& walk_visited, int depth);

// Every string of every object, then every stream's content, leaving out
// /Info, the XMP streams (`xmp_ids`, as collect_xmp_stream_ids gives them)
// and the annotations. Objects that cannot be read and streams whose filters
// cannot be undone are named in `unread`.
std::vector<LeakHit> search_object_strings_and_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids,
                                                       std::span<const Needle> needles,
                                                       const text::AhoCorasick& automaton,
                                                       std::vector<std::string>* unread = nullptr);

}  // namespace quorvane
