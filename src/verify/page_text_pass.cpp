/*
 * Reads each page's text with PDFium and searches it for the needles, and separately searches the
 * strings of the annotations that qpdf finds in the page tree. extract_page_data opens the
 * document and hands each page index to read_pages, whose callback gets its own document handle.
 * Pages that fail to load are dropped, and a page whose text cannot be loaded is kept with no
 * characters. run_page_pass then searches the pages in parallel in two ways: the automaton on the
 * lowercased joined text, and unit matching that tolerates spacing, wrapping and hyphenation. Each
 * page's hits go to a slot of its own, and the slots are merged in page order.
 */
#include "verify/page_text_pass.h"

#include "core/errors.h"
#include "pdf_objects/annot_strings.h"
#include "pdfium/handles.h"
#include "pdfium/page_workers.h"
#include "verify/pass_support.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <optional>

namespace quorvane {
namespace {

using namespace verify_support;

// What one worker searches: the page text already lowercased, and its 1-based page number.
struct PerPageData {
  std::string body_text;
  uint64_t page_number = 0;
};

// The text of every page that loads, in page order, with what reading it for
// matching needs; the searching workers lowercase it.
struct PageBodyText {
  PageText characters;
  uint64_t page_number = 0;
};


// Fails only when the document cannot be opened or read_pages itself fails.
std::expected<std::vector<PageBodyText>, std::string> extract_page_data(const std::filesystem::path& path) {
  auto document = pdfium::load_document(path);
  if (!document) {
    return std::unexpected("verify: couldn't open saved PDF for page-data extraction: " + document.error());
  }
  const int page_count = pdfium::api().FPDF_GetPageCount(document->get());
  auto read = pdfium::read_pages<std::optional<PageBodyText>>(
      document->get(), {.path = path, .bytes = {}}, page_count,
      [](FPDF_DOCUMENT copy, int index) -> std::expected<std::optional<PageBodyText>, std::string> {
        auto page = pdfium::load_page(copy, index);
        // A page that fails to load yields an empty optional, not an error, so the other pages are
        // still read.
        if (!page) return std::optional<PageBodyText>();
        PageBodyText data;
        data.page_number = static_cast<uint64_t>(index) + 1;
        // When the text page cannot be loaded, the page stays with empty characters, and
        // search_page then reports nothing for it.
        if (pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page->get())); text_page) {
          data.characters = whole_page_characters(text_page.get());
        }
        return data;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<PageBodyText> pages;
  for (std::optional<PageBodyText>& page : *read) {
    if (page) pages.push_back(std::move(*page));
  }
  return pages;
}

// Gives one hit per needle per page at most: automaton matches and unit matches are ORed into one
// mask.
std::vector<LeakHit> search_page(const PerPageData& page, const UnitReading& reading, std::span<const Needle> needles,
                                 std::span<const UnitReading> needle_units, const text::AhoCorasick& automaton) {
  std::vector<LeakHit> hits;
  if (page.body_text.empty()) return hits;
  std::vector<bool> mask = ac_hit_mask(automaton, page.body_text, needles.size());
  mark_unit_matches(reading, needle_units, mask);
  for (size_t n = 0; n < needles.size(); ++n) {
    if (mask[n]) hits.push_back({needles[n].given, "page " + std::to_string(page.page_number) + " body text"});
  }
  return hits;
}

}  // namespace

std::expected<void, std::string> run_page_pass(const std::filesystem::path& path, std::span<const Needle> needles,
                                               const std::shared_ptr<const text::AhoCorasick>& automaton,
                                               VerifyReport& report) {
  // TRY returns the extraction failure as this function's failure.
  auto pages = TRY(extract_page_data(path));  // the document is closed when this returns
  // Needle readings are computed once and shared read-only by all workers.
  const std::vector<UnitReading> needle_units = needle_readings(needles);
  // One slot per page lets workers write without locking and keeps page order.
  std::vector<std::vector<LeakHit>> hits(pages.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, pages.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      PageBodyText& page = pages[i];
      const PerPageData data{lowercase_full(page.characters.joined), page.page_number};
      const UnitReading reading = lowered_reading(read_for_matching(page.characters).units);
      // The characters are released as soon as both readings are made.
      page.characters = {};
      hits[i] = search_page(data, reading, needles, needle_units, *automaton);
    }
  });
  for (std::vector<LeakHit>& page : hits) {
    std::move(page.begin(), page.end(), std::back_inserter(report.body_text_leaks));
  }
  return {};
}


// Gives one hit per needle per annotation string, even when several of that string's texts hold
// the needle. The index in the label is the annotation's position in its node's list.
std::vector<LeakHit> search_annotation_strings(QPDF& pdf, std::span<const Needle> needles,
                                               const text::AhoCorasick& automaton) {
  std::vector<LeakHit> findings;
  const std::vector<UnitReading> needle_units = needle_readings(needles);
  for (const NodeAnnotations& node : page_tree_annotations(pdf)) {
    // Nodes that are not pages carry no page number and are labelled "page tree node".
    const std::string where = node.page_number ? "page " + std::to_string(*node.page_number) : "page tree node";
    for (size_t index = 0; index < node.annotations.size(); ++index) {
      for (const AnnotationString& string : annotation_strings(node.annotations[index])) {
        std::vector<bool> mask(needles.size(), false);
        for (const std::string& text : string.texts) {
          std::vector<bool> seen = ac_hit_mask(automaton, lowercase_full(text), needles.size());
          mark_unit_matches(plain_text_reading(text), needle_units, seen);
          for (size_t n = 0; n < needles.size(); ++n) mask[n] = mask[n] || seen[n];
        }
        for (size_t n = 0; n < needles.size(); ++n) {
          if (!mask[n]) continue;
          findings.push_back(
              {needles[n].given, where + " annotation #" + std::to_string(index) + " /" + string.key_path});
        }
      }
    }
  }
  return findings;
}

}  // namespace quorvane
