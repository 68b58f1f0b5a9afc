// Redaction: the pipeline that turns a document and the findings the user
// kept into a redacted, cleaned and verified copy. Its steps are in their own
// headers, included here for the pipeline's callers: the removal of text on
// pages that keep it (text_removal.h), pages made pictures of themselves
// (pictures.h) and the retries after the save (retries.h).
#pragma once

#include "clean/annot_strip.h"
#include "clean/deep_sanitize.h"
#include "clean/metadata_strip.h"
#include "core/json_util.h"
#include "detect/detect.h"
#include "ocr/ocr.h"
#include "pdfium/fpdf_api.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/pdfium_binding.h"
#include "pdfium/render.h"
#include "redact/file_texts.h"
#include "redact/pictures.h"
#include "redact/retries.h"
#include "redact/text_removal.h"
#include "verify/verify_redaction.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// --- Pipeline ---

// Why a page of the saved file is a picture instead of text: it had no text
// layer; its text layer could not be trusted (the open step or the detection
// run read it by OCR); or its text could not be edited away.
enum class PictureReason { no_text_layer, untrusted_text_layer, uneditable_text };

struct PicturedPage {
  std::uint32_t page = 0;
  PictureReason reason = PictureReason::uneditable_text;
  bool operator==(const PicturedPage&) const = default;
};

void to_json(Json& json, const PicturedPage& page);

// Every pictured page, ascending: the pages the edit turned into pictures,
// each with its raster-list reason, and the pages a retry turned into
// pictures.
std::vector<PicturedPage> pictured_pages(std::span<const PicturedPage> raster_list_reasons,
                                         std::span<const std::uint32_t> pictured,
                                         std::span<const std::uint32_t> retried_pages);

struct RedactionReport {
  std::uint64_t redactions_applied = 0;
  std::string output_path;
  std::uint64_t bytes_written = 0;
  AnnotStripReport annot_strip;
  MetadataStripReport metadata_strip;
  DeepSanitizeReport deep_sanitize;
  VerifyReport verify;
  std::optional<LeakSummary> leak_summary;
  bool auto_retry_succeeded = false;
  std::uint64_t write_fallback_count = 0;
  // The pages saved as pictures and why, ascending.
  std::vector<PicturedPage> pictured_pages;
  // Per place of the file's own texts that had findings, how many of them
  // the saved file no longer holds there.
  std::vector<PlaceRemoval> file_texts_removed;
};

void to_json(Json& json, const RedactionReport& report);

inline constexpr std::string_view kOutputIsInputMessage =
    "The redacted copy can't be saved over the original file. Choose another name.";

// The trimmed matched texts in finding order, empty ones and exact repeats left out.
std::vector<std::string> needle_list(std::span<const Detection> findings);

// The matched texts in finding order, each with how its category says the
// saved file is searched for it (repeats merge when they are prepared).
std::vector<NeedleSource> needle_sources(std::span<const Detection> findings);

// Trimmed, lowercased matched text to the category of its first finding.
NeedleCategories needle_categories(std::span<const Detection> findings);

// The terms of the keyword findings, sorted by bytes, without repeats.
std::vector<std::string> keyword_terms(std::span<const Detection> findings);

// Characters (not bytes) of the matched texts of the findings outside the raster list.
std::uint64_t expected_removal(std::span<const Detection> findings, std::span<const std::uint32_t> raster_list);

// Sorted union without repeats.
std::vector<std::uint32_t> join_pages(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// «[2, 5]»; «[]» when empty.
std::string page_list_text(std::span<const std::uint32_t> pages);

// The pages that become pictures: those of the raster list (blind pages,
// pages read by OCR, pages whose text cannot be removed as text) that
// have findings and lie in the document, except the scans that keep their
// picture, cut under their boxes (`kept_scans`). Every other page keeps its
// text layer and has its findings removed as text.
std::vector<std::uint32_t> pages_to_picture(std::span<const std::uint32_t> raster_list,
                                            const std::map<std::uint64_t, std::vector<Detection>>& groups,
                                            int page_count, std::span<const std::uint32_t> kept_scans = {});

// Whether the two paths name one file: the same device and inode when both
// exist, otherwise the same absolute normalised path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Which retry a verification report asks for: the leaking pages as
// pictures when their text or their pixels show a needle, the metadata
// strip again when only the document information or XMP leak, nothing
// otherwise.
enum class RetryBranch { none, body_text, metadata };

RetryBranch retry_branch(const VerifyReport& report);

// What every verification of a save reads beyond its needles: the places
// of the `kept` findings (those the user left unticked: their OCR boxes, or
// their rectangle), and, read by `engine`, the pages of the document's
// `page_count` that hold findings, with the findings' boxes.
VerifyScope verify_scope(std::span<const Detection> findings, std::span<const Detection> kept, const OcrEngine& engine,
                         int page_count);

// Removes and boxes the findings (or rasterizes every page when the raster
// list, joined with the pages whose text neither a span nor a glyph cut can
// remove, is not empty), strips matching annotations, saves to
// `output_path`, strips metadata, sanitizes hidden carriers, verifies (the
// pages with findings read by OCR too) and retries leaking pages.
// `raster_list` is ascending without repeats. The values of `kept_findings`
// (the ones the user left unticked) stay where they are: no verification
// reports them there and no retry covers them. The caller holds the PDF lock
// for the whole call. The values of `file_texts` (found in the file's own
// texts outside its pages) are removed wherever they stand, like the values
// of the findings.
std::expected<RedactionReport, std::string> apply_redactions_to_doc(
    const PdfiumHandle& pdfium, const OcrEngine& engine, const std::filesystem::path& input_path,
    const std::filesystem::path& output_path, std::span<const Detection> findings,
    std::span<const std::uint32_t> raster_list, std::span<const Detection> kept_findings = {},
    std::span<const FileTextFinding> file_texts = {});

}  // namespace quorvane
