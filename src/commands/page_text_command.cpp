#include "commands/page_text_command.h"

#include "core/errors.h"

#include <algorithm>
#include <optional>

#include "commands/detect_run.h"
#include "ocr/adapter.h"
#include "pdfium/handles.h"
#include "pdfium/render.h"

namespace quorvane {

std::expected<PageTextWire, std::string> get_page_text(AppState& state, const std::filesystem::path& path,
                                                       std::int32_t page_index,
                                                       const std::vector<std::uint32_t>& ocr_pages_pending) {
  const bool ocr_page = page_index >= 0 && std::find(ocr_pages_pending.begin(), ocr_pages_pending.end(),
                                                     static_cast<std::uint32_t>(page_index)) != ocr_pages_pending.end();
  const std::string page_number = std::to_string(static_cast<std::int64_t>(page_index) + 1);
  std::optional<PageText> text;
  PageRaster raster;
  {
    auto guard = TRY(state.pdfium.lock());
    if (ocr_page) {
      auto rendered = TRY(render_page_rgba(path, page_index, kOcrRenderScale));
      raster = page_raster_from(std::move(rendered));
    } else {
      auto document = pdfium::load_document(path);
      if (!document) return std::unexpected("Couldn't open PDF for text extraction: " + document.error());
      auto page = pdfium::load_page(document->get(), page_index);
      if (!page) return std::unexpected("Couldn't read page " + page_number + ": " + page.error());
      text = extract_page_text(page->get());
    }
  }
  if (ocr_page) {
    OcrResult words = state.ocr_engine->ocr_page(std::move(raster)).get();
    if (!words) return std::unexpected("OCR failed on page " + page_number + ": " + words.error().message());
    text = std::move(page_text_from_ocr(*words).page);
  }
  return page_text_wire_from(*text);
}

}  // namespace quorvane
