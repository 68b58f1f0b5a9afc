// Pages replaced by pictures of themselves: the page's content rendered, the
// boxes painted into the pixels and drawn above them, and the document that
// holds such pictures saved and reloaded before they pile up in memory.
#pragma once

#include "pdfium/fpdf_api.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/render.h"
#include "redact/text_removal.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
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

// Paints opaque black every pixel whose centre lies inside the box, a convex
// shape through its four corners in order, mapped as paint_boxes maps.
void paint_turned_box(RasterPage& raster, const TurnedBox& box);

// The boxes of the findings on each page, by 0-based page: what a picture
// of the page is painted and drawn with.
using PageBoxes = std::map<std::uint32_t, std::vector<LineBox>>;

// Replaces every object of `page` (a page of `document`) by one full-page
// image of page `page_index` rendered from `source_path` with the boxes
// painted in, and draws the boxes above it. The image shows the page's
// content without its annotations, which stay on the page as they are. The caller regenerates the page
// content and saves the document.
std::expected<void, std::string> redact_via_raster_replacement(const std::filesystem::path& source_path,
                                                               FPDF_DOCUMENT document, FPDF_PAGE page,
                                                               std::int32_t page_index, std::span<const LineBox> boxes);

// redact_via_raster_replacement followed by the content regeneration, whose
// failure is `regenerate_failure` filled with the page index and PDFium's text.
std::expected<void, std::string> rasterize_page(const std::filesystem::path& source_path, FPDF_DOCUMENT document,
                                                FPDF_PAGE page, int page_index, std::span<const LineBox> boxes,
                                                std::string_view regenerate_failure);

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

// --- Files ---

// Saves the whole document (no incremental update) over `path` through
// replace_file, so a failure never leaves a half-written file. The failure is
// PDFium's error text or the system's.
std::expected<void, std::string> save_document_replacing(FPDF_DOCUMENT document, const std::filesystem::path& path);

}  // namespace quorvane
