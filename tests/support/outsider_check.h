// What someone who receives a saved file can read in it with ordinary tools:
// `pdftotext`, the decompressed bytes of `qpdf --qdf`, Tesseract on every
// page that holds no text layer (a page that became a picture) and, when
// asked, on every picture `pdfimages` takes out of the file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing {

struct OutsiderHit {
  std::string needle;
  std::string found_in;  // "pdftotext", "qdf bytes", "ocr page N" (N from 1) or "ocr picture NAME"
};

struct OutsiderReport {
  std::vector<OutsiderHit> hits;
  int page_count = 0;
  std::vector<int> picture_pages;  // 0-based pages without a text layer, read by OCR
  // With the pictures read: the object numbers of the pictures (thumbnails
  // included) that the file holds and no page draws, so no reader shows them
  // and pdfimages does not take them out, though anyone can decode them.
  std::vector<int> undrawn_pictures;
  bool clean() const { return hits.empty() && undrawn_pictures.empty(); }
  std::string describe() const;  // one line per hit, for test failure messages
};

// Searches the file for each needle, case-insensitively and ignoring white
// space (so an OCR line break or a split text run still counts). Needles are
// the matched texts of what was redacted.
// With `read_pictures`, also every picture pdfimages takes out of the file is
// read by Tesseract, and the pictures no page draws are named.
OutsiderReport outsider_check(const std::filesystem::path& pdf, const std::vector<std::string>& needles,
                              bool read_pictures = false);

// The object numbers of the streams of the file that hold a picture (an
// image XObject or a thumbnail) that pdfimages does not list as drawn by a page.
std::vector<int> undrawn_pictures(const std::filesystem::path& pdf);

// Searches every picture of pages [first_page, last_page] (from 0; all
// pages when last_page is negative) as `pdfimages -all` extracts them,
// soft masks and image masks included, read by Tesseract, for each needle
// as outsider_check searches. A hit is found in "picture <file>".
OutsiderReport outsider_picture_check(const std::filesystem::path& pdf, const std::vector<std::string>& needles,
                                      int first_page = 0, int last_page = -1);

// Tesseract's text of page `page_index` (from 0) rendered by pdftoppm at
// `dpi` ("" when the tools cannot run).
std::string ocr_text_of_page(const std::filesystem::path& pdf, int page_index, int dpi = 200);

}  // namespace quorvane::testing
