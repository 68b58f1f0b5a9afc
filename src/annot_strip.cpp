/*
 * Removes from a PDF document the annotations whose text mentions any search term, and empties the
 * URI of links whose target mentions one. strip_annotations lowercases the terms, then for each
 * page scan_page sorts annotation indices into two lists: ones to remove (a matching Contents, T
 * or NM string) and links to neutralise (a matching URI). Neutralising runs first, and a link
 * whose URI can't be emptied joins the removal list. Removals then run from the highest index
 * down. A failure on one annotation is logged to stderr and skipped, while an unreadable page ends
 * the whole run with an error.
 */
#include "annot_strip.h"

#include "pdfium/handles.h"
#include "verify_redaction.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace quorvane {
namespace {

// The annotation's string value under `key`, when the key holds a string.
std::optional<std::string> annotation_string(FPDF_ANNOTATION annotation, const char* key) {
  const auto& pdf = pdfium::api();
  if (!pdf.FPDFAnnot_HasKey(annotation, key) || pdf.FPDFAnnot_GetValueType(annotation, key) != FPDF_OBJECT_STRING) {
    return std::nullopt;
  }
  // UTF-16LE with a terminating NUL; the length is in bytes.
  const unsigned long bytes = pdf.FPDFAnnot_GetStringValue(annotation, key, nullptr, 0);
  // Fewer than two UTF-16 units can hold at most the terminating NUL, so the value is empty: a
  // reported length of 2 bytes gives an empty string without a second call.
  if (bytes < 2 * sizeof(FPDF_WCHAR)) return std::string();
  std::vector<FPDF_WCHAR> units(bytes / sizeof(FPDF_WCHAR));
  const unsigned long written = pdf.FPDFAnnot_GetStringValue(annotation, key, units.data(), bytes);
  // The count is capped at the buffer size even if the second call reports more. Trailing NULs are
  // then dropped: 10 bytes written gives 5 units, and a final NUL leaves 4.
  size_t count = std::min<size_t>(units.size(), written / sizeof(FPDF_WCHAR));
  while (count > 0 && units[count - 1] == 0) --count;
  std::string text;
  icu::UnicodeString(reinterpret_cast<const char16_t*>(units.data()), static_cast<int32_t>(count)).toUTF8String(text);
  return text;
}

// The URI of a link annotation's URI action, when the chain can be read.
std::optional<std::string> link_uri(FPDF_DOCUMENT document, FPDF_ANNOTATION annotation) {
  const auto& pdf = pdfium::api();
  FPDF_LINK link = pdf.FPDFAnnot_GetLink(annotation);
  if (link == nullptr) return std::nullopt;
  FPDF_ACTION action = pdf.FPDFLink_GetAction(link);
  if (action == nullptr || pdf.FPDFAction_GetType(action) != PDFACTION_URI) return std::nullopt;
  const unsigned long length = pdf.FPDFAction_GetURIPath(document, action, nullptr, 0);
  // A zero length means there is no path to read, which is reported as absent rather than as an
  // empty URI.
  if (length == 0) return std::nullopt;
  // The first call's length includes the terminator, so the buffer is sized to it and the trailing
  // NULs are stripped afterwards.
  std::string uri(length, '\0');
  pdf.FPDFAction_GetURIPath(document, action, uri.data(), length);
  while (!uri.empty() && uri.back() == '\0') uri.pop_back();
  return uri;
}

// False when the key is missing, isn't a string or holds an empty string, since contains_any
// refuses an empty haystack.
bool string_matches(FPDF_ANNOTATION annotation, const char* key, std::span<const std::string> terms) {
  auto value = annotation_string(annotation, key);
  return value && contains_any(*value, terms);
}

// Indices as FPDFPage_GetAnnot numbered them at scan time. They stay valid only until a removal on
// the page shifts the ones above it.
struct PageScan {
  std::vector<int> neutralise;
  std::vector<int> remove;
};

PageScan scan_page(FPDF_DOCUMENT document, FPDF_PAGE page, std::span<const std::string> terms) {
  const auto& pdf = pdfium::api();
  PageScan scan;
  const int count = pdf.FPDFPage_GetAnnotCount(page);
  for (int index = 0; index < count; ++index) {
    pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page, index));
    if (!annotation) continue;
    // A text match wins over a URI match: such a link is removed whole, and the continue keeps
    // each index in at most one list.
    const bool text_matches = string_matches(annotation.get(), "Contents", terms) ||
                              string_matches(annotation.get(), "T", terms) ||
                              string_matches(annotation.get(), "NM", terms);
    if (text_matches) {
      scan.remove.push_back(index);
      continue;
    }
    // Only link annotations have their URI checked; any other annotation without a text match
    // stays.
    if (pdf.FPDFAnnot_GetSubtype(annotation.get()) != FPDF_ANNOT_LINK) continue;
    auto uri = link_uri(document, annotation.get());
    if (uri && contains_any(*uri, terms)) scan.neutralise.push_back(index);
  }
  return scan;
}

// Empties the URI of the link at `index`; the failure is the detail text.
std::expected<void, std::string> neutralise_link(FPDF_PAGE page, int index) {
  const auto& pdf = pdfium::api();
  pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page, index));
  if (!annotation) {
    return std::unexpected("get annotation " + std::to_string(index) + ": " + pdfium::last_error_text());
  }
  // The URI is emptied rather than the link deleted, so the annotation and its index remain for
  // the removal pass.
  if (!pdf.FPDFAnnot_SetURI(annotation.get(), "")) {
    return std::unexpected("set empty URI: " + pdfium::last_error_text());
  }
  return {};
}

std::expected<void, std::string> delete_annotation(FPDF_PAGE page, int index) {
  const auto& pdf = pdfium::api();
  pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page, index));
  if (!annotation) {
    return std::unexpected("get annotation " + std::to_string(index) + " for deletion: " + pdfium::last_error_text());
  }
  // The position is asked of the page again from the handle, and a negative answer is treated as a
  // failure.
  const int position = pdf.FPDFPage_GetAnnotIndex(page, annotation.get());
  if (position < 0 || !pdf.FPDFPage_RemoveAnnot(page, position)) {
    return std::unexpected("delete annotation " + std::to_string(index) + ": " + pdfium::last_error_text());
  }
  return {};
}

}  // namespace

// Keys are written in snake_case; the struct holds the three counts.
void to_json(Json& json, const AnnotStripReport& report) {
  json = Json::object();
  json["annotations_modified"] = report.annotations_modified;
  json["annotations_removed"] = report.annotations_removed;
  json["uris_neutralised"] = report.uris_neutralised;
}

// The terms must already be lowercased, since only the haystack is lowered here. A match is any
// substring, so the term "ann" matches "Joanne". An empty term list gives false.
bool contains_any(std::string_view haystack, std::span<const std::string> lowered_terms) {
  if (haystack.empty()) return false;
  const std::string lower = lowercase_full(haystack);
  return std::any_of(lowered_terms.begin(), lowered_terms.end(),
                     [&](const std::string& term) { return lower.find(term) != std::string::npos; });
}

std::expected<AnnotStripReport, std::string> strip_annotations(FPDF_DOCUMENT document,
                                                              std::span<const std::string> needles) {
  const auto& pdf = pdfium::api();
  AnnotStripReport report;
  // With no needles, or none left after preparing, the document is left untouched and every count
  // stays zero.
  if (needles.empty()) return report;
  std::vector<std::string> terms;
  for (Needle& needle : prepare_needles(needles)) terms.push_back(std::move(needle.lower));
  if (terms.empty()) return report;

  const int page_count = pdf.FPDF_GetPageCount(document);
  for (int page_index = 0; page_index < page_count; ++page_index) {
    auto page = pdfium::load_page(document, page_index);
    if (!page) return std::unexpected("Couldn't read page " + std::to_string(page_index) + ": " + page.error());
    PageScan scan = scan_page(document, page->get(), terms);
    // Pages without matches are skipped before any edit.
    if (scan.neutralise.empty() && scan.remove.empty()) continue;

    // Neutralising goes first because it uses scan-time indices: deleting first would shift them
    // onto other annotations.
    for (const int index : scan.neutralise) {
      if (auto emptied = neutralise_link(page->get(), index); emptied) {
        ++report.annotations_modified;
        ++report.uris_neutralised;
      } else {
        std::fprintf(stderr, "annot_strip: couldn't neutralise URI on page (annot index %d): %s; falling back to removal\n",
                     index, emptied.error().c_str());
        // A link that can't be emptied is deleted instead, so its URI doesn't survive.
        scan.remove.push_back(index);
      }
    }

    // Sorting lets the reverse loop go from the highest index. Unique stops an index from being
    // deleted twice, because after the shift a second deletion would hit a neighbour.
    std::sort(scan.remove.begin(), scan.remove.end());
    scan.remove.erase(std::unique(scan.remove.begin(), scan.remove.end()), scan.remove.end());
    // From the highest index down, so no deletion shifts one still to come.
    for (auto index = scan.remove.rbegin(); index != scan.remove.rend(); ++index) {
      // A failed deletion is counted nowhere. It leaves indices below it unaffected, so the loop
      // can go on.
      if (auto deleted = delete_annotation(page->get(), *index); deleted) {
        ++report.annotations_removed;
      } else {
        std::fprintf(stderr, "annot_strip: couldn't delete annotation at index %d: %s; skipping\n", *index,
                     deleted.error().c_str());
      }
    }
  }
  // A neutralised link raises both annotations_modified and uris_neutralised, so the two always
  // stay equal.
  return report;
}

}  // namespace quorvane
