#include "commands/page_text_command.h"

#include "core/errors.h"

#include <algorithm>
#include <optional>

#include "commands/detect_run.h"
#include "ocr/adapter.h"
#include "pdfium/handles.h"
#include "pdfium/render.h"
#include "text/utf.h"

namespace quorvane {
namespace {

// The OCR reading of a page followed, after a line break, by its text
// layer's characters that lie outside every word OCR read: where the image
// shows a word, the word picked is what OCR reads there; elsewhere (an
// invisible layer over blank paper) it is the layer's. Where characters are
// left out one space without a box stands, so no two words of the layer run
// together.
PageTextWire with_layer_outside_words(PageTextWire wire, const std::vector<TextRect>& word_boxes,
                                      const PageText& layer) {
  const PageTextWire layer_wire = page_text_wire_from(layer);
  PageTextWire outside;
  bool gap = false;
  const auto under_a_word = [&](const CharRectWire& box) {
    const float x = (box.left + box.right) / 2;
    const float y = (box.bottom + box.top) / 2;
    return std::any_of(word_boxes.begin(), word_boxes.end(),
                       [&](const TextRect& w) { return x >= w.left && x <= w.right && y >= w.bottom && y <= w.top; });
  };
  std::size_t ordinal = 0;
  for (const text::Utf8Char& c : text::decode_utf8(layer_wire.joined)) {
    const std::optional<CharRectWire> box =
        ordinal < layer_wire.char_bounds.size() ? layer_wire.char_bounds[ordinal] : std::nullopt;
    ++ordinal;
    const bool blank = c.code == U' ' || c.code == U'\t' || c.code == U'\r' || c.code == U'\n';
    if ((box && under_a_word(*box)) || (blank && outside.joined.empty())) {
      gap = true;
      continue;
    }
    if (gap && !outside.joined.empty()) {
      outside.joined += ' ';
      outside.char_bounds.push_back(std::nullopt);
    }
    gap = false;
    outside.joined.append(layer_wire.joined, c.begin, c.end - c.begin);
    outside.char_bounds.push_back(box);
  }
  if (outside.joined.empty()) return wire;
  if (!wire.joined.empty()) {
    wire.joined += '\n';
    wire.char_bounds.push_back(std::nullopt);
  }
  wire.joined += outside.joined;
  wire.char_bounds.insert(wire.char_bounds.end(), outside.char_bounds.begin(), outside.char_bounds.end());
  return wire;
}

}  // namespace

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
      // The page's text layer too, when it has one; a page without one is
      // read by OCR alone.
      if (auto document = pdfium::load_document(path)) {
        if (auto page = pdfium::load_page(document->get(), page_index)) {
          if (PageText layer = extract_page_text(page->get()); !layer.joined.empty()) text = std::move(layer);
        }
      }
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
    OcrAdapterResult read = page_text_from_ocr(*words);
    PageTextWire wire = page_text_wire_from(read.page);
    if (!text) return wire;
    return with_layer_outside_words(std::move(wire), read.word_boxes, *text);
  }
  return page_text_wire_from(*text);
}

}  // namespace quorvane
