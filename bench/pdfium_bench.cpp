// Native PDFium on a real paper: warm rendering at 200 dpi and text
// extraction per page, next to poppler and MuPDF on the same pages.
//
//   pdfium_bench [file.pdf] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pdfium/pdfium_binding.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the wall time in milliseconds since start, as a double.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the command through the shell with all of its output discarded. It returns the wall time in
// milliseconds, from process start to exit, or -1 for any nonzero exit status, which the caller
// then prints as -1.0 ms.
double time_command(const std::string& command) {
  auto start = Clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path file =
      argc > 1 ? argv[1] : std::filesystem::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto bound = quorvane::bind_pdfium();
  if (!bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  const auto& api = quorvane::pdfium::api();
  FPDF_DOCUMENT doc = api.FPDF_LoadDocument(file.c_str(), nullptr);
  if (doc == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    return 1;
  }
  const int pages = api.FPDF_GetPageCount(doc);
  // Each page keeps its best time over all rounds. Every slot therefore starts far above any real
  // timing, so std::min replaces it on the first round.
  std::vector<double> render_ms(pages, 1e9), text_ms(pages, 1e9);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < pages; ++i) {
      // The render timing covers loading the page, sizing, filling and rendering the bitmap, and
      // freeing both. The document itself is opened once, outside every timed region.
      auto start = Clock::now();
      FPDF_PAGE page = api.FPDF_LoadPage(doc, i);
      // Page size in points (1/72 inch) is scaled to 200 dpi and rounded. A 612 by 792 point
      // Letter page gives 612*200/72 = 1700 by 2200 pixels.
      int w = static_cast<int>(api.FPDF_GetPageWidthF(page) * 200 / 72 + 0.5f);
      int h = static_cast<int>(api.FPDF_GetPageHeightF(page) * 200 / 72 + 0.5f);
      FPDF_BITMAP bitmap = api.FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0);
      // The bitmap is filled with opaque white first, so areas the page content does not cover
      // come out white whatever the new buffer held.
      api.FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
      // FPDF_ANNOT draws annotations as well, and FPDF_REVERSE_BYTE_ORDER writes the pixels in
      // RGBA order into the BGRA bitmap.
      api.FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
      api.FPDFBitmap_Destroy(bitmap);
      api.FPDF_ClosePage(page);
      render_ms[i] = std::min(render_ms[i], ms_since(start));

      start = Clock::now();
      // The page is loaded again so the text timing includes its own page load, as the render
      // timing does.
      page = api.FPDF_LoadPage(doc, i);
      FPDF_TEXTPAGE text = api.FPDFText_LoadPage(page);
      const int chars = api.FPDFText_CountChars(text);
      unsigned long sink = 0;
      for (int c = 0; c < chars; ++c) {
        double l, r, b, t;
        sink += api.FPDFText_GetUnicode(text, c);
        // Both the code point and the box of every character are read, which is text extraction
        // with positions.
        sink += api.FPDFText_GetCharBox(text, c, &l, &r, &b, &t);
      }
      api.FPDFText_ClosePage(text);
      api.FPDF_ClosePage(page);
      text_ms[i] = std::min(text_ms[i], ms_since(start));
      // The returned values are summed into sink and tested here, so the reads in the loop have a
      // visible use.
      if (sink == 1) std::puts("");
    }
  }
  api.FPDF_CloseDocument(doc);

  double render_total = 0, text_total = 0;
  std::printf("page  render_ms  text_ms\n");
  for (int i = 0; i < pages; ++i) {
    std::printf("%4d  %9.1f  %7.1f\n", i + 1, render_ms[i], text_ms[i]);
    render_total += render_ms[i];
    text_total += text_ms[i];
  }
  std::printf("pdfium: %d pages, render %.1f ms (%.1f per page), text with boxes %.1f ms\n", pages, render_total,
              render_total / pages, text_total);

  // The path is wrapped in single quotes for the shell commands below.
  const std::string q = "'" + file.string() + "'";
  // The external tools write their page images into this scratch folder, which is deleted after
  // the last command.
  auto tmp = std::filesystem::temp_directory_path() / "quorvane-bench";
  std::filesystem::create_directories(tmp);
  std::printf("pdftoppm -r 200 (all pages, whole process): %.1f ms\n",
              time_command("pdftoppm -r 200 " + q + " " + (tmp / "ppm").string()));
  std::printf("mutool draw -r 200 (all pages, whole process): %.1f ms\n",
              time_command("mutool draw -q -r 200 -o " + (tmp / "m%d.png").string() + " " + q));
  std::printf("mutool draw -r 200 to PAM, no PNG encoding: %.1f ms\n",
              time_command("mutool draw -q -r 200 -F pam -o " + (tmp / "m%d.pam").string() + " " + q));
  // The extracted text goes to /dev/null, so only reading and extraction are timed.
  std::printf("pdftotext (whole file, whole process): %.1f ms\n", time_command("pdftotext " + q + " /dev/null"));
  std::filesystem::remove_all(tmp);
  return 0;
}
