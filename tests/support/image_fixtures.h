// Scanned-looking pages for tests: grey images placed on fixture pages, and
// the ink of born-digital pages that is not text.
#pragma once

#include "support/fixtures.h"

#include <spng.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing {

// An 8-bit grey image (rows from the top) drawn into the rectangle whose
// lower-left corner is (x, y) and whose size is width_pt × height_pt.
struct FixtureImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> gray;
  double x = 0;
  double y = 0;
  double width_pt = 0;
  double height_pt = 0;
};

// A grey picture of `text` printed in Helvetica at `size` points and scanned
// at 150 dpi: dark letters on white, a margin around them. Its size in
// points is the printed size; x and y are 0. PDFium must be bound.
FixtureImage printed_text(const std::string& text, double size = 18);

// `pdf` (for instance from make_pdf) with `image` painted first on page
// `page_index`, under everything the page already draws.
std::string add_page_image(const std::string& pdf, int page_index, const FixtureImage& image);

// `lines` printed on a 612 × 792 page and seen as a grey scanner sees them
// at 150 dpi, as a picture over the whole page. PDFium must be bound; the
// printed page is written into `dir`.
FixtureImage printed_lines(const std::filesystem::path& dir, const std::vector<FixtureText>& lines);

// A phone photo of a letter as scanners and OCR tools save it: the page is
// the picture of printed_lines, with the lines as an invisible text layer at
// their places.
std::string scan_with_ocr_layer(const std::filesystem::path& dir, const std::vector<FixtureText>& lines);

// A text object drawn with text render mode 3 (invisible, as OCR layers of
// scans are), in /F1 of make_pdf's pages, for FixturePage::extra_content.
// `text` is ASCII without parentheses or backslashes.
std::string invisible_text(const std::string& text, double x, double y, double size);

// `pdf` with an annotation over `rect` ("[x0 y0 x1 y1]") on page
// `page_index`, whose normal appearance draws `appearance` (content
// operators in page coordinates). `entries` name its kind, e.g.
// "/Subtype /Stamp".
std::string add_drawn_annotation(const std::string& pdf, int page_index, const std::string& rect,
                                 const std::string& appearance, const std::string& entries);

// A PNG decoded to 8-bit RGBA, rows from the top.
struct DecodedPng {
  spng_ihdr ihdr{};
  std::vector<std::uint8_t> rgba;
};
DecodedPng decode_png(const std::vector<std::uint8_t>& png);

}  // namespace quorvane::testing
