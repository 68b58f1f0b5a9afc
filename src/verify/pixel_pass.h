// The pixel pass of the leak audit: what the saved pages show, read by OCR.
// Every page that had a finding is rendered as printed and recognized, and
// so is every picture its boxes lie over, taken from the file itself (its
// soft mask and stencil mask too), so that a copy of the picture drawn
// elsewhere or a mask that draws the value is read whatever the page shows.
#pragma once

#include "ocr/ocr.h"
#include "pdfium/matcher.h"
#include "text/needles.h"
#include "verify/kept_places.h"

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// 150 dpi.
inline constexpr float kPixelPassScale = 150.0f / 72.0f;

// What the pixel pass reads: the pages that had findings (0-based), each
// with the boxes of its findings in page space, and the engine that reads
// them. A page the save made a picture of itself (`pictured_pages`,
// ascending) shows its one picture whole, boxes painted in: its render is
// read, not the picture again.
struct PixelCheck {
  const OcrEngine* engine = nullptr;
  std::map<std::uint32_t, std::vector<RectPt>> boxes_by_page;
  std::vector<std::uint32_t> pictured_pages;
};

// Where recognized words show a needle: for each needle (by index) that
// shows, one rectangle per occurrence, the union of the boxes of the words
// it runs over. Needles and words are compared by their letters and digits
// (alphanumeric_folded), the words joined in the order given; an occurrence
// runs over words of one line only (their boxes share a height).
std::map<std::size_t, std::vector<RectPt>> needles_in_words(std::span<const OcrWord> words,
                                                            std::span<const Needle> needles);

// One finding of the pass: the needle's given text, where it shows ("page
// {n} pixels (OCR)", "page {n} picture object {id} (OCR)", "page {n} picture
// object {id} soft mask (OCR)", n from 1) and its rectangles in page space,
// occurrences at a kept place left out.
struct PixelSighting {
  std::string needle;
  std::string found_in;
  std::vector<RectPt> boxes;
};

// Reads the pages and pictures of `check` in the saved file at `path`
// (`pdf` is the same file, parsed) and returns every needle they show
// outside the kept places, page by page. A page that cannot be rendered, a
// picture that cannot be decoded and a recognition that fails are named in
// `unread`. The caller gives it exclusive use of PDFium.
std::vector<PixelSighting> search_pixels(const std::filesystem::path& path, QPDF& pdf, std::span<const Needle> needles,
                                         const PixelCheck& check, std::span<const KeptPlace> kept,
                                         std::vector<std::string>& unread);

}  // namespace quorvane
