// Helpers for the redaction tests: findings made from a file's real page
// text, what a saved page holds, and what other tools read from a file.
#pragma once

#include "detect/detect.h"
#include "ocr/ocr.h"
#include "pdfium/matcher.h"
#include "pdfium/render.h"

#include <atomic>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// The page-text model of page `page_index` of the file (PDFium must be bound).
PageText page_text_of(const std::filesystem::path& pdf, int page_index);

// The finding of the first occurrence of `needle` in the page's joined text,
// with the spans and rectangle the matcher gives it.
Detection finding_for(const std::filesystem::path& pdf, int page_index, std::string_view needle,
                      const Category& category);

// The same finding as if it came from an OCR'd page: spans kept, `rects` as
// its OCR word boxes.
Detection ocr_finding(std::string matched_text, std::uint64_t page_index, std::vector<RectPt> rects,
                      const Category& category = Category(Category::Keyword));

// One page object as PDFium reads it back.
struct ObjectSummary {
  int type = 0;  // FPDF_PAGEOBJ_*
  std::string text;  // text objects only
  RectPt bounds;  // FPDFPageObj_GetBounds, zero when unavailable
};

std::vector<ObjectSummary> page_objects(const std::filesystem::path& pdf, int page_index);

// The FPDF_PAGEOBJ_* type of each object, in order.
std::vector<int> types_of(const std::vector<ObjectSummary>& objects);

// What a shell command prints on standard output ("" when it cannot start).
std::string run_command(const std::string& command);

// `path` in single quotes, for a shell command line.
std::string quoted(const std::filesystem::path& path);

// `pdftotext -layout` of the whole file ("" when it cannot run).
std::string pdftotext(const std::filesystem::path& pdf);

// `qpdf --qdf --object-streams=disable` of the file, as bytes.
std::string qdf_bytes(const std::filesystem::path& pdf);

// The mean brightness (0 to 255) of the pixels of page `page_index` inside
// `rect` (PDF points), rendered at 1 pixel per point; nothing when the
// page cannot be rendered or the rectangle holds no pixel.
std::optional<double> mean_brightness(const std::filesystem::path& pdf, int page_index, const RectPt& rect);

// Whether pixel `pixel` (row-major index) of the raster is dark.
bool dark(const RasterPage& raster, size_t pixel);

// Dark within one pixel: resampling a page's picture may move an edge by that much.
bool dark_near(const RasterPage& raster, size_t pixel);

// An OCR engine that recognizes the same words on every page (none unless
// set), or on the first `reads` pages it is given only (a page that shows
// them no more once a retry boxed them), and counts the pages it was given.
class FakeOcr : public OcrEngine {
 public:
  void set_words(std::vector<OcrWord> words, int reads = -1) {
    words_ = std::move(words);
    reads_ = reads;
  }
  std::future<OcrResult> ocr_page(PageRaster) const override;
  int calls() const { return calls_; }

 private:
  std::vector<OcrWord> words_;
  int reads_ = -1;
  mutable std::atomic<int> calls_{0};
};

}  // namespace quorvane::testing
