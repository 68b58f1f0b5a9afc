// What a new user's whole run does to real documents: open each file, detect
// with Tesseract (the OCR pages and the cross-check), redact every finding,
// then count the pages that had text and came out as pictures, and compare
// the sizes of input and output. Prints one line per file and the totals.
//
//   pictured_pages_corpus_bench out_dir file.pdf...
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/redact_command.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/handles.h"
#include "pdfium/render.h"

namespace {

// Discards every progress event, so detection runs without printing OCR progress.
struct NoProgress : quorvane::ProgressSink {
  void emit(const quorvane::OcrProgress&) override {}
};

// Characters of each page's text layer.
std::vector<std::uint64_t> text_lengths(const std::filesystem::path& file, std::uint64_t pages) {
  std::vector<std::uint64_t> lengths;
  for (std::uint64_t p = 0; p < pages; ++p) {
    // A page whose length cannot be read counts as 0 characters. The main loop then treats it as
    // having had no text and leaves it out of both counts.
    lengths.push_back(quorvane::page_text_length(file, static_cast<std::int32_t>(p)).value_or(0));
  }
  return lengths;
}

// Whether each page is a picture of itself: no text object, and an image
// over the whole page as its first object.
std::vector<bool> pictured_pages(const std::filesystem::path& file, std::uint64_t pages) {
  const auto& pdf = quorvane::pdfium::api();
  // Every page starts as not pictured. When the document or a page cannot be loaded, its entry
  // stays false.
  std::vector<bool> pictured(pages, false);
  auto document = quorvane::pdfium::load_document(file);
  if (!document) return pictured;
  for (std::uint64_t p = 0; p < pages; ++p) {
    auto page = quorvane::pdfium::load_page(document->get(), static_cast<int>(p));
    if (!page) continue;
    const int count = pdf.FPDFPage_CountObjects(page->get());
    bool text = false;
    // A text object anywhere on the page rules the page out, whatever its first object is.
    for (int i = 0; i < count; ++i) {
      if (pdf.FPDFPageObj_GetType(pdf.FPDFPage_GetObject(page->get(), i)) == FPDF_PAGEOBJ_TEXT) text = true;
    }
    FPDF_PAGEOBJECT first = count > 0 ? pdf.FPDFPage_GetObject(page->get(), 0) : nullptr;
    float left = 0, bottom = 0, right = 0, top = 0;
    // The first object must be an image whose bounds reach the page size within one point each
    // way. On a 612 by 792 page, an image of at least 611 by 791 points counts.
    const bool page_image = first != nullptr && pdf.FPDFPageObj_GetType(first) == FPDF_PAGEOBJ_IMAGE &&
                            pdf.FPDFPageObj_GetBounds(first, &left, &bottom, &right, &top) &&
                            right - left >= pdf.FPDF_GetPageWidthF(page->get()) - 1 &&
                            top - bottom >= pdf.FPDF_GetPageHeightF(page->get()) - 1;
    pictured[p] = !text && page_image;
  }
  return pictured;
}

// The kinds of leak a report holds, as " body=2 over=1" (empty when none).
std::string leak_kinds(const quorvane::VerifyReport& verify) {
  std::string out;
  // Each count is appended only when nonzero, with a leading space and in a fixed order of kinds.
  // The result can therefore be printed straight after the clean= field.
  const auto add = [&](const char* name, std::size_t count) {
    if (count > 0) out += std::string(" ") + name + "=" + std::to_string(count);
  };
  add("body", verify.body_text_leaks.size());
  add("raw", verify.raw_byte_leaks.size());
  add("info", verify.info_dict_leaks.size());
  add("xmp", verify.xmp_leaks.size());
  add("annot", verify.annotation_leaks.size());
  add("over", verify.over_redaction_leaks.size());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s out_dir file.pdf...\n", argv[0]);
    return 2;
  }
  auto bound = quorvane::bind_pdfium();
  if (!bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  const std::filesystem::path out_dir = argv[1];
  // One state, holding the binding and a Tesseract engine, serves every file in turn.
  quorvane::AppState state(*bound, std::make_unique<quorvane::TesseractEngine>());
  std::uint64_t files = 0, text_pages = 0, pictured_text_pages = 0, files_with_pictured_text = 0;
  for (int a = 2; a < argc; ++a) {
    const std::filesystem::path file = argv[a];
    auto opened = quorvane::open_pdf(*bound, file, true, true, 0.5f);
    // A file that fails to open is skipped without a message and is not counted.
    if (!opened) continue;
    // When opening produced a flattened copy, detection, redaction and the before-count all read
    // that copy. The comparison is then between the file actually redacted and its output.
    const std::filesystem::path kept = opened->flattened_path ? std::filesystem::path(*opened->flattened_path) : file;
    NoProgress progress;
    auto detected = quorvane::detect_pii(
        state, {.path = kept, .case_insensitive = true, .ocr_pages_pending = opened->ocr_pages_pending}, progress);
    if (!detected) {
      std::printf("%s\tdetect failed: %s\n", file.filename().c_str(), detected.error().c_str());
      continue;
    }
    const std::filesystem::path output = out_dir / ("out-" + file.filename().string());
    auto report = quorvane::apply_redactions(state, kept, output, detected->detections, opened->ocr_pages_pending,
                                             detected->pdfium_blind_pages);
    if (!report) {
      std::printf("%s\tredact failed: %s\n", file.filename().c_str(), report.error().c_str());
      continue;
    }
    // Only files that were both detected and redacted reach the totals.
    ++files;
    const std::vector<std::uint64_t> before = text_lengths(kept, opened->page_count);
    const std::vector<bool> after = pictured_pages(output, opened->page_count);
    std::uint64_t lost = 0, had_text = 0;
    // A page counts as lost only if it had text before and is a single full-page image after. Both
    // vectors have page_count entries.
    for (std::size_t p = 0; p < before.size(); ++p) {
      if (before[p] == 0) continue;
      ++had_text;
      if (after[p]) ++lost;
    }
    text_pages += had_text;
    pictured_text_pages += lost;
    if (lost > 0) ++files_with_pictured_text;
    // A file is marked as a scan when every one of its pages was marked for OCR.
    const bool scan = opened->ocr_pages_pending.size() == opened->page_count;
    // The byte sizes compare the original file, not the flattened copy, with the written output.
    std::printf("%s\tpages=%llu ocr=%zu blind=%zu findings=%zu text_pages=%llu pictured_text_pages=%llu%s "
                "bytes=%llu->%llu clean=%d%s\n",
                file.filename().c_str(), static_cast<unsigned long long>(opened->page_count),
                opened->ocr_pages_pending.size(), detected->pdfium_blind_pages.size(), detected->detections.size(),
                static_cast<unsigned long long>(had_text), static_cast<unsigned long long>(lost), scan ? " scan" : "",
                static_cast<unsigned long long>(std::filesystem::file_size(file)),
                static_cast<unsigned long long>(report->bytes_written), report->verify.is_clean() ? 1 : 0,
                leak_kinds(report->verify).c_str());
    // Each output is deleted once it has been measured, so out_dir holds no results after the run.
    std::filesystem::remove(output);
  }
  std::printf("redacted %llu files; %llu of %llu pages with text became pictures, in %llu files\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(pictured_text_pages),
              static_cast<unsigned long long>(text_pages), static_cast<unsigned long long>(files_with_pictured_text));
  return 0;
}
