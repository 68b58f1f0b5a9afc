// Redaction: the replacement of whole pages by pictures of themselves, the
// retry of pages that still leak, and the pipeline that turns a document and
// the findings the user kept into a redacted, cleaned and verified copy. The
// removal of text on pages that keep it is in text_removal.h.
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
#include "redact/text_removal.h"
#include "verify/verify_redaction.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// --- Raster replacement ---

// 200 dpi.
inline constexpr float kRasterReplacementScale = 200.0f / 72.0f;

// Paints every box with area opaque black into the pixels. Boxes are in PDF
// points, origin at the lower left of the page; they are mapped with the
// raster's own pixel-per-point ratio, the one at which its image is laid over
// the page. Parts outside the image are dropped.
void paint_boxes(RasterPage& raster, std::span<const RectPt> boxes);


// Replaces every object of `page` (a page of `document`) by one full-page
// image of page `page_index` rendered from `source_path` with the boxes
// painted in, and draws the boxes above it. The image shows the page's
// content without its annotations, which stay on the page as they are. The caller regenerates the page
// content and saves the document.
std::expected<void, std::string> redact_via_raster_replacement(const std::filesystem::path& source_path,
                                                               FPDF_DOCUMENT document, FPDF_PAGE page,
                                                               std::int32_t page_index, std::span<const RectPt> boxes);

// The boxes of every occurrence of the needles in the page's text, found the
// way the verifier finds them (full Unicode lowercase on both sides): one
// box per line an occurrence runs over, from its characters' rectangles.
std::vector<RectPt> occurrence_boxes(const PageText& page, std::span<const Needle> needles);

// The document a redaction edits, held so that page pictures do not pile up
// in memory: PDFium keeps a picture uncompressed until the document is
// saved, so once the pictures added reach the budget the document is saved
// to a file without a name and loaded again from it, where they are
// compressed. The saved bytes are then held once, by PDFium, and the
// uncompressed pictures never exceed the budget.
class EditedDocument {
 public:
  // Bytes of uncompressed pictures held before the document is saved and reloaded.
  static constexpr std::uint64_t kDefaultPictureBudget = 96ull << 20;

  // The document at `path`. The failure is PDFium's error description.
  static std::expected<EditedDocument, std::string> open(const std::filesystem::path& path,
                                                         std::uint64_t picture_budget = kDefaultPictureBudget);
  // The document held in `bytes`.
  static std::expected<EditedDocument, std::string> from_bytes(std::string bytes,
                                                               std::uint64_t picture_budget = kDefaultPictureBudget);

  FPDF_DOCUMENT get() const { return document_.get(); }

  // Counts a picture of `picture_bytes` (uncompressed) just put on page
  // `page_index`, whose handle the caller has released; saves and reloads
  // the document once the budget is reached. Earlier page handles of the
  // document are no longer valid afterwards.
  std::expected<void, std::string> picture_added(std::uint64_t picture_bytes, std::uint64_t page_index);

  // How many times the document has been saved and reloaded.
  int reloads() const { return reloads_; }

 private:
  EditedDocument(std::unique_ptr<std::string> bytes, pdfium::Document document, std::uint64_t picture_budget)
      : bytes_(std::move(bytes)), document_(std::move(document)), budget_(picture_budget) {}

  // What a document loaded from memory reads (it must not move, so it is held
  // by pointer); released after the document.
  std::unique_ptr<std::string> bytes_;
  pdfium::Document document_;
  std::uint64_t budget_;
  std::uint64_t held_ = 0;
  int reloads_ = 0;
};

// What the picture that raster replacement makes of `page` holds at most
// until it is saved: four bytes a pixel (it needs three, or one when gray).
std::uint64_t raster_picture_bytes(FPDF_PAGE page);

// The 0-based pages named by the locations of the leak hits, ascending,
// without repeats.
std::vector<std::uint32_t> leak_pages_of(std::span<const LeakHit> leaks);

// Replaces each page of the saved output that a leak hit names by a picture
// of itself (rendered from the output, boxes of the findings on that page
// and of the leaked needles where the page shows them painted in) and
// writes the file again. `needles` are the ones the leaks were found with.
std::expected<void, std::string> auto_retry_raster_on_body_leaks(const std::filesystem::path& output_path,
                                                                 std::span<const LeakHit> leaks,
                                                                 std::span<const Detection> findings,
                                                                 const PreparedNeedles& needles);

// --- Files ---

// Saves the whole document (no incremental update) over `path` through
// replace_file, so a failure never leaves a half-written file. The failure is
// PDFium's error text or the system's.
std::expected<void, std::string> save_document_replacing(FPDF_DOCUMENT document, const std::filesystem::path& path);

// --- Save-time OCR safety pass ---

// 150 dpi.
inline constexpr float kSafetyPassScale = 150.0f / 72.0f;

// Whether the two rectangles share an inner point; touching is not enough.
bool rects_overlap(const RectPt& a, const RectPt& b);

// The findings OCR made on page `page_index` of the saved file that are leaks:
// of a redacted kind (their tag among `input_tags`) but not lying over an
// input finding of the same category on that page. On a page that kept its
// scan (`kept_scan`) the picture itself was cleared under the findings, so
// OCR reading one there again is a leak too.
std::vector<Detection> safety_pass_hits(std::span<const Detection> ocr_findings,
                                        std::span<const Detection> input_findings, std::uint64_t page_index,
                                        const std::set<std::string>& input_tags, bool kept_scan = false);

// Renders every page with findings (outside `raster_list`, the pages saved as
// pictures; `kept_scans` are scans cleared under their boxes) from the saved
// output, reads it with OCR and looks for redacted kinds and keywords where
// no finding was; the pages with such hits are replaced by pictures with
// boxes over the old and the new findings. Returns those pages, ascending
// (empty when none). Blocks until the recognition is done; the caller holds
// the PDF lock.
std::expected<std::vector<std::uint32_t>, std::string> save_time_ocr_safety_pass(
    const std::filesystem::path& output_path, std::span<const Detection> findings,
    std::span<const std::uint32_t> raster_list, std::span<const std::string> keyword_terms, const OcrEngine& engine,
    std::span<const std::uint32_t> kept_scans = {});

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
};

void to_json(Json& json, const RedactionReport& report);

inline constexpr std::string_view kOutputIsInputMessage =
    "The redacted copy can't be saved over the original file. Choose another name.";

// The trimmed matched texts in finding order, empty ones and exact repeats left out.
std::vector<std::string> needle_list(std::span<const Detection> findings);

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
// pictures when page text leaks, the metadata strip again when only the
// document information or XMP leak, nothing otherwise.
enum class RetryBranch { none, body_text, metadata };

RetryBranch retry_branch(const VerifyReport& report);

// Removes and boxes the findings (or rasterizes every page when the raster
// list, joined with the pages whose text neither a span nor a glyph cut can
// remove, is not empty), strips matching annotations, saves to
// `output_path`, strips metadata, sanitizes hidden carriers, verifies, retries leaking
// pages and, when keywords were redacted and the file reads clean, checks
// the saved pages with OCR. `raster_list` is ascending without repeats.
// The caller holds the PDF lock for the whole call.
std::expected<RedactionReport, std::string> apply_redactions_to_doc(const PdfiumHandle& pdfium, const OcrEngine& engine,
                                                                    const std::filesystem::path& input_path,
                                                                    const std::filesystem::path& output_path,
                                                                    std::span<const Detection> findings,
                                                                    std::span<const std::uint32_t> raster_list);

}  // namespace quorvane
