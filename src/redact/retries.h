// The retries after a save: pages the verifier still reads a needle on
// become pictures of the saved page, and the save-time OCR safety pass reads
// the saved pages again for redacted kinds the text layer hid.
#pragma once

#include "detect/detect.h"
#include "ocr/ocr.h"
#include "pdfium/matcher.h"
#include "redact/pictures.h"
#include "text/needles.h"
#include "verify/verify_redaction.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// --- Body-text retry ---

// The boxes of every occurrence of the needles in the page's text, found the
// way the verifier finds them (read as units, case-folded, each needle by
// its rule): one box per line an occurrence runs over, from its characters'
// rectangles.
std::vector<RectPt> occurrence_boxes(const PageText& page, std::span<const Needle> needles);

// The 0-based pages named by the locations of the leak hits, ascending,
// without repeats.
std::vector<std::uint32_t> leak_pages_of(std::span<const LeakHit> leaks);

// Replaces each page of the saved output that a leak hit names by a picture
// of itself (rendered from the output, the page's boxes in `finding_boxes`
// and boxes of the leaked needles where the page shows them painted in) and
// writes the file again. `needles` are the ones the leaks were found with.
std::expected<void, std::string> auto_retry_raster_on_body_leaks(const std::filesystem::path& output_path,
                                                                 std::span<const LeakHit> leaks,
                                                                 const PageBoxes& finding_boxes,
                                                                 const PreparedNeedles& needles);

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
// the boxes of the old findings (`finding_boxes`) and over the new ones.
// Returns those pages, ascending (empty when none). Blocks until the
// recognition is done; the caller holds the PDF lock.
std::expected<std::vector<std::uint32_t>, std::string> save_time_ocr_safety_pass(
    const std::filesystem::path& output_path, std::span<const Detection> findings, const PageBoxes& finding_boxes,
    std::span<const std::uint32_t> raster_list, std::span<const std::string> keyword_terms, const OcrEngine& engine,
    std::span<const std::uint32_t> kept_scans = {});

}  // namespace quorvane
