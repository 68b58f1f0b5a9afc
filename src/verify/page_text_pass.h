// The page-text and annotation pass: the text PDFium reads on every page of
// the saved file, and every string of the annotations the page tree lists.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "text/aho_corasick.h"
#include "text/needles.h"
#include "verify/leak_report.h"

namespace quorvane {

// Adds a "page {n} body text" hit to `report` for every needle a page's
// text holds. The failure is the verifier's open failure.
std::expected<void, std::string> run_page_pass(const std::filesystem::path& path, std::span<const Needle> needles,
                                               const std::shared_ptr<const text::AhoCorasick>& automaton,
                                               VerifyReport& report);

// Every string of every annotation listed in the page tree's /Annots and of
// its actions, located "page {n} annotation #{index} /{keys}".
std::vector<LeakHit> search_annotation_strings(QPDF& pdf, std::span<const Needle> needles,
                                               const text::AhoCorasick& automaton);

}  // namespace quorvane
