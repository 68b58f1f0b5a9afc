// The post-save leak audit: a saved PDF is read back and searched, source by
// source, for every string that was meant to be removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_util.h"
#include "detect/detect.h"
#include "pdfium/pdfium_binding.h"
#include "text/aho_corasick.h"
#include "text/needles.h"
#include "text/utf.h"

namespace quorvane {

// One finding: the needle as the caller gave it (trimmed) and where it was
// found. The over-redaction finding has an empty needle.
struct LeakHit {
  std::string needle;
  std::string found_in;
  friend bool operator==(const LeakHit&, const LeakHit&) = default;
};

void to_json(Json& json, const LeakHit& hit);

// The source of a leak item, in declaration order.
enum class LeakCategory { over_redaction, body_text, raw_bytes, info_dict, xmp, annotation };

void to_json(Json& json, LeakCategory category);

struct LeakItem {
  LeakCategory category = LeakCategory::body_text;
  std::optional<Category> detect_category;
  std::string needle;
  std::optional<uint64_t> page;  // 1-based, for body-text and annotation items
  std::string found_in;
  friend bool operator==(const LeakItem&, const LeakItem&) = default;
};

void to_json(Json& json, const LeakItem& item);

struct LeakSummary {
  LeakItem primary;  // the most serious item
  std::vector<LeakItem> items;
  uint64_t total = 0;
};

void to_json(Json& json, const LeakSummary& summary);

// From a finding's matched text, trimmed and lowercased, to its category.
using NeedleCategories = std::unordered_map<std::string, Category>;

struct VerifyReport {
  std::vector<LeakHit> body_text_leaks;
  std::vector<LeakHit> raw_byte_leaks;
  std::vector<LeakHit> info_dict_leaks;
  std::vector<LeakHit> xmp_leaks;
  std::vector<LeakHit> annotation_leaks;
  std::vector<LeakHit> over_redaction_leaks;
  // Sources never searched, then whatever this file held that could not be
  // read (an object, a stream that does not decode, qpdf's warnings, a failed
  // character count).
  std::vector<std::string> not_checked;
  uint64_t needles_checked = 0;

  bool is_clean() const;

  // The user-facing digest; absent when the report is clean.
  std::optional<LeakSummary> leak_summary_with_categories(const NeedleCategories& categories) const;
};

void to_json(Json& json, const VerifyReport& report);

// What the redaction expected to take away, for the over-redaction check.
struct OverRedactionCheck {
  std::filesystem::path input_path;
  std::vector<uint32_t> raster_pages;
  uint64_t expected_removed = 0;
};

// Which needles the automaton finds in the haystack, one entry per needle.
std::vector<bool> ac_hit_mask(const text::AhoCorasick& automaton, std::string_view haystack, size_t needle_count);

// The over-redaction finding for the given character counts, if any.
std::optional<LeakHit> over_redaction_finding(uint64_t input_chars, uint64_t output_chars, uint64_t expected_removed);

// Characters of page text in the document, leaving out the raster pages.
std::expected<uint64_t, std::string> count_total_body_chars(const PdfiumHandle& pdfium,
                                                            const std::filesystem::path& path,
                                                            std::span<const uint32_t> raster_pages);

// Reads the saved file back and searches it for every needle. The caller must
// give it exclusive use of PDFium for the duration of the call.
std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       const PreparedNeedles& prepared,
                                                       const std::optional<OverRedactionCheck>& over_redaction);

// The same for needles as a caller has them, prepared here first.
std::expected<VerifyReport, std::string> verify_output(const PdfiumHandle& pdfium,
                                                       const std::filesystem::path& output_path,
                                                       std::span<const std::string> needles,
                                                       const std::optional<OverRedactionCheck>& over_redaction);

// --- Object-level helpers, shared with the metadata strip and the sanitizer ---

// The UTF-16 readers of the string passes, where their callers find them.
using text::decode_utf16_be;
using text::decode_utf16_le;

// The streams that hold XMP packets (xmp_stream_ids) as the audit reads the
// file: a /Metadata entry among the listed ones, an object that cannot be read
// passed over, and a stream's content decoded as the other passes decode it.
std::set<QPDFObjGen> collect_xmp_stream_ids(QPDF& pdf);

// Adds the ids listed in the /Annots of the page-tree node and its descendants.
void collect_annotation_ids(QPDF& pdf, QPDFObjGen node, std::set<QPDFObjGen>& annotations,
                            std::set<QPDFObjGen>& visited, int depth);

// Searches the strings held by `object` (and what it references) and appends
// the findings, located "object {number} {path}".
void walk_object_for_strings(QPDF& pdf, int object_number, QPDFObjectHandle object, const std::string& path,
                             std::span<const Needle> needles, const text::AhoCorasick& automaton,
                             const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                             std::set<QPDFObjGen>& walk_visited, int depth);

// The object string and stream pass: every string of every object, then every
// stream's content, leaving out /Info, the XMP streams (`xmp_ids`, as
// collect_xmp_stream_ids gives them) and the annotations. Objects that cannot
// be read and streams whose filters cannot be undone are named in `unread`.
std::vector<LeakHit> search_object_strings_and_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids,
                                                       std::span<const Needle> needles,
                                                       const text::AhoCorasick& automaton,
                                                       std::vector<std::string>* unread = nullptr);

// Every string of every annotation listed in the page tree's /Annots and of
// its actions, located "page {n} annotation #{index} /{keys}".
std::vector<LeakHit> search_annotation_strings(QPDF& pdf, std::span<const Needle> needles,
                                               const text::AhoCorasick& automaton);

// The string values of the trailer's /Info dictionary.
std::vector<LeakHit> search_info_dict(QPDF& pdf, std::span<const Needle> needles,
                                      std::vector<std::string>* unread = nullptr);

// Every XMP stream of `xmp_ids`; each needle reported at most once over all of them.
std::vector<LeakHit> search_xmp_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids, std::span<const Needle> needles,
                                        const text::AhoCorasick& automaton, std::vector<std::string>* unread = nullptr);

// --- Leak summary ---

// The 1-based page number at the start of a location such as "page 12 body text".
std::optional<uint64_t> extract_page_number(std::string_view found_in);

}  // namespace quorvane
