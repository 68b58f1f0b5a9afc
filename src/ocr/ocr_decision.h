// Which pages of an opened document have no usable text layer and must be
// read by OCR: the text layer compared with a rendering of page 0, and the
// text of every page inspected. Every function works on open PDFium objects
// under the caller's PDF lock and never fails; what PDFium cannot report
// gives the neutral value.
#pragma once

#include "pdfium/fpdf_api.h"
#include "pdfium/render.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct OcrPageLists {
  // The pages to OCR, 0-based, ascending.
  std::vector<std::uint32_t> ocr_pages;
  // Always empty; passed on as the opened document's write-test pages.
  std::vector<std::uint32_t> write_test_pages;
};

// A page rendered twice for the test whether it is a scan.
struct Page0Rasters {
  // As displayed (render_page_rgba): the coordinate check looks for ink
  // under each glyph here.
  const RasterPage& displayed;
  // Its text and pictures alone (render_page_text_and_pictures): the ink a
  // text layer or a scan accounts for, which the hidden-ink rate weighs.
  // Fills, charts, annotations, form fields and pictures too small to be a
  // scan are not text to look for.
  const RasterPage& text_and_pictures;
};

// The two renders of one page for the scan test, owned.
struct ScanRasters {
  RasterPage displayed;
  RasterPage text_and_pictures;
};

// Renders a page (0-based) for the scan test; nullopt when it cannot.
using ScanRenderer = std::function<std::optional<ScanRasters>(int page_index)>;

// Renders the pages of the file at `path` at the open step's probe scale.
ScanRenderer scan_renderer_for(const std::filesystem::path& path, float scale);

// What the decision reads of one page's text layer.
struct PageTextLayer {
  // False when PDFium cannot load the page; such a page is never listed.
  bool loaded = false;
  // Every character of the text layer (whole_page_text), wherever the page's
  // boxes and rotation put it; empty when the text page cannot be loaded.
  std::u32string text;
  // undecodable_glyph_rate of the page.
  float undecodable_rate = 0;
};

// The pages that look like a scan, each judged on its own: page 0 on
// `page0` (when given), every other page that holds a picture covering most
// of it on its renders by `render` (when given; a page without such a
// picture is not rendered). Besides them, the pages whose text is too short
// or mostly garbage, or whose text objects carry undecodable characters.
OcrPageLists pages_needing_ocr(FPDF_DOCUMENT document, const Page0Rasters* page0, const ScanRenderer& render = {});

// The same, with every page already read (read_page_texts of this
// document), so that the open step reads each page's text once.
OcrPageLists pages_needing_ocr(FPDF_DOCUMENT document, const Page0Rasters* page0,
                               const std::vector<PageTextLayer>& pages, const ScanRenderer& render = {});

// True when the page looks like a scan on its renders: the text layer's
// glyphs sit off the ink (coordinate_disagreement_check), or else much of the
// ink lies outside every glyph (hidden_ink_rate of 0.45 or more).
bool page_looks_scanned(FPDF_PAGE page, const Page0Rasters& rasters);

// What the decision reads of a page that loaded, from its text page (null
// when PDFium cannot load it).
PageTextLayer page_text_layer(FPDF_PAGE page, FPDF_TEXTPAGE text_page);

// The text layer of every page, one entry per page.
std::vector<PageTextLayer> read_page_texts(FPDF_DOCUMENT document);

// The share of dark pixels of `raster` that no glyph box of the page covers,
// 0 to 1 (0 without dark pixels). Page 0's is taken on its text and pictures.
float hidden_ink_rate(FPDF_PAGE page, const RasterPage& raster);

// True when 20 or more glyphs are examined and at least 30 % of them sit on
// no ink: a scan under a misplaced text layer. A glyph whose box covers less
// than a pixel of the raster is not examined.
bool coordinate_disagreement_check(FPDF_PAGE page, const RasterPage& raster);

// True when the text is empty, has 15 or fewer visible characters, or at
// least a quarter of it is garbage.
bool should_ocr_page_text(std::string_view text);

// The share of text-object characters without a usable Unicode value.
float undecodable_glyph_rate(FPDF_PAGE page);

}  // namespace quorvane
