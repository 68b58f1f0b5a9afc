// The open flow's OCR decision over real documents: for each file, whether it
// opens, which pages it lists for OCR, and which measure fired (the page-0
// ink measures, the per-page tests, or the page-0 OCR probe). Meant for
// born-digital files, on which every listed page is a page lost to pictures.
//
//   ocr_decision_corpus_bench file.pdf...
#include "commands/file_open.h"
#include "ocr/ocr_decision.h"
#include "pdfium/handles.h"
#include "pdfium/render.h"
#include "text/utf.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string page_list(const std::vector<std::uint32_t>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size() && i < 8; ++i) out.append(i ? "," : "").append(std::to_string(pages[i]));
  if (pages.size() > 8) out += ",...";
  return out;
}

// The per-page tests, page by page: 't' for too little or garbage text, 'u'
// for undecodable glyphs, 's' for a page after page 0 that holds a page
// picture and looks scanned on its own renders.
std::string text_triggers(FPDF_DOCUMENT document, const std::filesystem::path& file) {
  const quorvane::ScanRenderer render = quorvane::scan_renderer_for(file, 50.0f / 72.0f);
  const auto& pdf = quorvane::pdfium::api();
  std::string out;
  for (int i = 0; i < pdf.FPDF_GetPageCount(document); ++i) {
    auto page = quorvane::pdfium::load_page(document, i);
    if (!page) continue;
    quorvane::pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page->get()));
    const std::u32string text = quorvane::whole_page_text(text_page.get());
    const bool short_text = quorvane::should_ocr_page_text(quorvane::text::utf32_to_utf8(text));
    const bool undecodable = quorvane::undecodable_glyph_rate(page->get()) >= 0.2f;
    bool scanned = false;
    if (i > 0 && quorvane::holds_page_picture(page->get())) {
      const auto rasters = render(i);
      scanned = rasters && quorvane::page_looks_scanned(page->get(), {rasters->displayed, rasters->text_and_pictures});
    }
    if (short_text || undecodable || scanned) {
      out += " p" + std::to_string(i) + (short_text ? "t" : "") + (undecodable ? "u" : "") + (scanned ? "s" : "");
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto bound = quorvane::bind_pdfium();
  if (!bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  int opened_count = 0, marked = 0;
  for (int a = 1; a < argc; ++a) {
    const std::filesystem::path file = argv[a];
    auto opened = quorvane::open_pdf(*bound, file, true, true, 0.5f);
    if (!opened) {
      std::printf("%s\tdoes not open (kind %d)\n", file.filename().c_str(), static_cast<int>(opened.error().kind));
      continue;
    }
    ++opened_count;
    const std::filesystem::path kept = opened->flattened_path ? std::filesystem::path(*opened->flattened_path) : file;
    std::string ink = "no page 0";
    std::string text;
    if (auto document = quorvane::pdfium::load_document(kept)) {
      auto displayed = quorvane::render_page_rgba(file, 0, 50.0f / 72.0f);
      auto page0 = quorvane::pdfium::load_page(document->get(), 0);
      if (displayed && page0) {
        ink = "hidden_ink=" + std::to_string(opened->page0_hidden_ink_rate) +
              " coordinates=" + (quorvane::coordinate_disagreement_check(page0->get(), *displayed) ? "disagree" : "ok");
      }
      if (page0) page0->reset();
      text = text_triggers(document->get(), file);
    }
    if (!opened->ocr_pages_pending.empty()) ++marked;
    std::printf("%s\tpages=%llu ocr=[%s]\t%s text:%s\tP=%llu O=%llu %s\n", file.filename().c_str(),
                static_cast<unsigned long long>(opened->page_count), page_list(opened->ocr_pages_pending).c_str(),
                ink.c_str(), text.c_str(), static_cast<unsigned long long>(opened->page0_pdf_text_chars),
                static_cast<unsigned long long>(opened->page0_ocr_text_chars), opened->ocr_diag_status.c_str());
  }
  std::printf("opened %d, marked for OCR %d\n", opened_count, marked);
  return 0;
}
