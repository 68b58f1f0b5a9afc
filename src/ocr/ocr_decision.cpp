/*
 * Decides which pages of an open PDF must go to OCR. For each page, decide takes a text layer,
 * either read on the spot or taken from a precomputed vector, and lists the page when its text is
 * short or garbage, its undecodable rate is 0.2 or more, or it looks scanned. The scan test
 * combines two raster checks: coordinate_disagreement_check samples the displayed render for ink
 * under each glyph box, and hidden_ink_rate measures the dark pixels of the text-and-pictures
 * render that no glyph box covers. Both checks map PDFium glyph boxes from page points to pixel
 * rows, with y flipped, and read pixels through InkReader.
 */
#include "ocr/ocr_decision.h"

#include "pdfium/handles.h"
#include "pdfium/matcher.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>

#include "text/utf.h"

namespace quorvane {
namespace {

// A page counts as scanned at 45 % hidden ink. It is listed at 20 % undecodable or 25 % garbage
// characters, or with 15 or fewer visible ones. The coordinate check needs at least 20 glyphs, 30
// % of them off ink.
constexpr float kScanHiddenInkRate = 0.45f;
constexpr float kUndecodableRate = 0.2f;
constexpr float kGarbageRate = 0.25f;
constexpr std::size_t kMaxShortTextChars = 15;
constexpr std::uint32_t kMinExaminedGlyphs = 20;
constexpr float kDisagreementRate = 0.3f;
// Luminance runs 0 to 255 with weights 0.299, 0.587 and 0.114, so white is 255 and only pixels
// darker than 200 count as ink.
constexpr float kInkLuminance = 200.0f;

// C0 controls, DEL and the C1 range.
bool is_control(std::uint32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// What broken font encodings produce instead of text.
bool is_garbage(std::uint32_t c) { return c <= 0x1F || c == 0xFF || c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF); }

// Converting a float outside the int32 range is undefined, so NaN becomes 0 and values at or
// beyond ±2^31 (exactly representable as a float) saturate.
std::int32_t saturating_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// Callers test the returned handle to detect a failed load.
pdfium::TextPage load_text_page(FPDF_PAGE page) { return pdfium::TextPage(pdfium::api().FPDFText_LoadPage(page)); }

// The tight box of character `index` when it is an eligible glyph (a valid,
// visible, non-control character whose box PDFium reports), placed on the
// displayed page the raster shows: the box is in page space, the raster shows
// the page turned and cropped.
std::optional<RectPt> eligible_glyph(FPDF_TEXTPAGE text_page, int index, const PageGeometry& geometry) {
  const auto& pdf = pdfium::api();
  const std::uint32_t c = pdf.FPDFText_GetUnicode(text_page, index);
  // Whitespace and control characters draw no ink to compare against, and non-scalar codes have no
  // meaningful glyph.
  if (!text::is_scalar_value(c) || text::is_white_space(c) || is_control(c)) return std::nullopt;
  double left = 0, right = 0, bottom = 0, top = 0;
  // PDFium returns the box as left, right, bottom, top; RectPt takes left, bottom, right, top.
  if (!pdf.FPDFText_GetCharBox(text_page, index, &left, &right, &bottom, &top)) return std::nullopt;
  return to_display_space(
      RectPt{static_cast<float>(left), static_cast<float>(bottom), static_cast<float>(right), static_cast<float>(top)},
      geometry);
}

// Reads raster pixels; a pixel whose bytes lie beyond the buffer is unreadable.
class InkReader {
 public:
  explicit InkReader(const RasterPage& raster) : raster_(raster) {}

  std::optional<bool> is_ink(std::int32_t x, std::int32_t y) const {
    // The arithmetic is 64-bit so large rasters do not overflow. Rows are px_width × 4 bytes with
    // no padding; pixel (3, 2) of a 100-pixel-wide raster starts at byte 812.
    const std::uint64_t offset = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(raster_.px_width) * 4u +
                                 static_cast<std::uint64_t>(x) * 4u;
    // All three colour bytes must lie in the buffer; the fourth byte is never read.
    if (offset + 2 >= raster_.pixels.size()) return std::nullopt;
    const float luminance = static_cast<float>(raster_.pixels[offset]) * 0.299f +
                            static_cast<float>(raster_.pixels[offset + 1]) * 0.587f +
                            static_cast<float>(raster_.pixels[offset + 2]) * 0.114f;
    return luminance < kInkLuminance;
  }

 private:
  // A reference only, so the raster must outlive the reader.
  const RasterPage& raster_;
};

// undecodable_glyph_rate with the page's text page already loaded.
float undecodable_glyph_rate(FPDF_PAGE page, FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  // The page's own text objects; a character drawn by anything else (a form
  // XObject's text, say) does not count.
  std::unordered_set<FPDF_PAGEOBJECT> text_objects;
  const int objects = pdf.FPDFPage_CountObjects(page);
  for (int i = 0; i < objects; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (object != nullptr && pdf.FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_TEXT) text_objects.insert(object);
  }

  std::uint32_t total = 0;
  std::uint32_t undecodable = 0;
  const int chars = pdf.FPDFText_CountChars(text_page);
  for (int i = 0; i < chars; ++i) {
    FPDF_PAGEOBJECT owner = pdf.FPDFText_GetTextObject(text_page, i);
    // A character with no owner, or owned by an object outside the set, is neither counted nor
    // flagged.
    if (owner == nullptr || !text_objects.contains(owner)) continue;
    const std::uint32_t c = pdf.FPDFText_GetUnicode(text_page, i);
    ++total;
    // Tab and newline are whitespace, so they never count as garbage even though they lie in the
    // control range.
    if (!text::is_scalar_value(c) || (!text::is_white_space(c) && is_garbage(c))) ++undecodable;
  }
  // A page with no characters of its own gives 0, so this rate alone never lists it.
  if (total == 0) return 0;
  return static_cast<float>(undecodable) / static_cast<float>(total);
}

PageTextLayer read_page_text_layer(FPDF_DOCUMENT document, int index) {
  auto page = pdfium::load_page(document, index);
  // A page that fails to load gives loaded == false, and decide then skips it entirely.
  if (!page) return PageTextLayer{};
  const pdfium::TextPage text_page = load_text_page(page->get());
  return page_text_layer(page->get(), text_page.get());
}

// `layer_of(index)` reads page `index`.
template <typename LayerOf>
OcrPageLists decide(FPDF_DOCUMENT document, const Page0Rasters* page0_rasters, const ScanRenderer& render,
                    const LayerOf& layer_of) {
  OcrPageLists lists;
  const int count = pdfium::api().FPDF_GetPageCount(document);
  // A negative count from a PDFium error yields empty lists.
  if (count <= 0) return lists;

  // Each page is judged on its own renders, so a picture cover or a photo
  // plate does not send a book of text pages to OCR.
  const auto looks_scanned = [&](int index) {
    auto page = pdfium::load_page(document, index);
    if (!page) return false;
    // Page 0 is never rendered here; it is judged only on rasters the caller supplies.
    if (index == 0) return page0_rasters != nullptr && page_looks_scanned(page->get(), *page0_rasters);
    // A page without a picture covering most of it is no scan, and costs no render.
    if (!render || !holds_page_picture(page->get())) return false;
    const std::optional<ScanRasters> rasters = render(index);
    // The Page0Rasters references point into `rasters`, which stays alive until the call returns.
    return rasters && page_looks_scanned(page->get(), Page0Rasters{rasters->displayed, rasters->text_and_pictures});
  };
  for (int i = 0; i < count; ++i) {
    const PageTextLayer& layer = layer_of(i);
    if (!layer.loaded) continue;
    // The cheap text checks come first, so the render in looks_scanned runs only for pages whose
    // text passes them.
    if (should_ocr_page_text(text::utf32_to_utf8(layer.text)) || layer.undecodable_rate >= kUndecodableRate ||
        looks_scanned(i)) {
      // Pages are pushed in loop order, which keeps the list ascending.
      lists.ocr_pages.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return lists;
}

}  // namespace

OcrPageLists pages_needing_ocr(FPDF_DOCUMENT document, const Page0Rasters* page0, const ScanRenderer& render) {
  // One layer is reused for every page; decide uses the returned reference only within the same
  // iteration.
  PageTextLayer layer;
  return decide(document, page0, render, [&](int index) -> const PageTextLayer& {
    layer = read_page_text_layer(document, index);
    return layer;
  });
}

OcrPageLists pages_needing_ocr(FPDF_DOCUMENT document, const Page0Rasters* page0,
                               const std::vector<PageTextLayer>& pages, const ScanRenderer& render) {
  PageTextLayer unread;
  return decide(document, page0, render, [&](int index) -> const PageTextLayer& {
    const auto at = static_cast<std::size_t>(index);
    // Indices past the end of the vector, when it is shorter than the document, are read on
    // demand.
    if (at < pages.size()) return pages[at];
    unread = read_page_text_layer(document, index);
    return unread;
  });
}

ScanRenderer scan_renderer_for(const std::filesystem::path& path, float scale) {
  // The path is captured by value so the renderer can outlive the caller's path. Either render
  // failing gives nullopt, and the page then is not judged scanned.
  return [path, scale](int index) -> std::optional<ScanRasters> {
    auto displayed = render_page_rgba(path, index, scale);
    if (!displayed) return std::nullopt;
    auto text_and_pictures = render_page_text_and_pictures(path, index, scale);
    if (!text_and_pictures) return std::nullopt;
    return ScanRasters{std::move(*displayed), std::move(*text_and_pictures)};
  };
}

bool page_looks_scanned(FPDF_PAGE page, const Page0Rasters& rasters) {
  // hidden_ink_rate is computed only when the coordinate check does not already decide.
  return coordinate_disagreement_check(page, rasters.displayed) ||
         hidden_ink_rate(page, rasters.text_and_pictures) >= kScanHiddenInkRate;
}

PageTextLayer page_text_layer(FPDF_PAGE page, FPDF_TEXTPAGE text_page) {
  PageTextLayer layer;
  layer.loaded = true;
  // Such a page stays loaded with empty text, which should_ocr_page_text flags, so it is listed.
  if (text_page == nullptr) return layer;
  layer.text = whole_page_text(text_page);
  layer.undecodable_rate = undecodable_glyph_rate(page, text_page);
  return layer;
}

std::vector<PageTextLayer> read_page_texts(FPDF_DOCUMENT document) {
  const int count = std::max(pdfium::api().FPDF_GetPageCount(document), 0);
  std::vector<PageTextLayer> layers;
  layers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) layers.push_back(read_page_text_layer(document, i));
  return layers;
}

float hidden_ink_rate(FPDF_PAGE page, const RasterPage& raster) {
  // Written as !(x > 0) so that NaN sizes are rejected too.
  if (!(raster.width_pt > 0) || !(raster.height_pt > 0)) return 0;
  const std::int32_t width = raster.px_width;
  const std::int32_t height = raster.px_height;
  // One flag per pixel, marking pixels inside some glyph box; negative dimensions give an empty
  // map.
  std::vector<bool> covered(static_cast<std::size_t>(std::max(width, 0)) *
                            static_cast<std::size_t>(std::max(height, 0)));
  const pdfium::TextPage text_page = load_text_page(page);
  if (!text_page) return 0;

  const float sx = static_cast<float>(width) / raster.width_pt;
  const float sy = static_cast<float>(height) / raster.height_pt;
  const int chars = pdfium::api().FPDFText_CountChars(text_page.get());
  for (int i = 0; i < chars; ++i) {
    const std::optional<RectPt> box = eligible_glyph(text_page.get(), i, raster.geometry);
    if (!box) continue;
    // y is flipped because row 0 is the page top. With height_pt 792 at 1 px/pt, a box from 690 to
    // 700 fills rows 92 to 101. A start beyond the edge gives x0 >= x1 against the capped end and
    // is skipped.
    const std::int32_t x0 = std::max(saturating_i32(std::floor(box->left * sx)), 0);
    const std::int32_t x1 = std::clamp(saturating_i32(std::ceil(box->right * sx)), 0, std::max(width, 0));
    const std::int32_t y0 = std::max(saturating_i32(std::floor((raster.height_pt - box->top) * sy)), 0);
    const std::int32_t y1 =
        std::clamp(saturating_i32(std::ceil((raster.height_pt - box->bottom) * sy)), 0, std::max(height, 0));
    if (y0 >= y1 || x0 >= x1) continue;
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>(x0)),
                covered.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>(x1)), true);
    }
  }

  if (width < 1 || height < 1) return 0;
  const InkReader reader(raster);
  std::uint32_t ink = 0;
  std::uint32_t hidden = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // An unreadable pixel counts as no ink.
      if (reader.is_ink(x, y).value_or(false)) {
        ++ink;
        if (!covered[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]) {
          ++hidden;
        }
      }
    }
  }
  if (ink == 0) return 0;
  return static_cast<float>(hidden) / static_cast<float>(ink);
}

bool coordinate_disagreement_check(FPDF_PAGE page, const RasterPage& raster) {
  const pdfium::TextPage text_page = load_text_page(page);
  if (!text_page) return false;
  const int chars = pdfium::api().FPDFText_CountChars(text_page.get());
  if (!(raster.width_pt > 0) || !(raster.height_pt > 0)) return false;

  const float sx = static_cast<float>(raster.px_width) / raster.width_pt;
  const float sy = static_cast<float>(raster.px_height) / raster.height_pt;
  // A 3×3 grid at the quarter points of the box; one ink sample suffices. For a box from 100 to
  // 108, fx 0.25 samples x = 102.
  constexpr float kFractions[] = {0.25f, 0.5f, 0.75f};
  const InkReader reader(raster);
  std::uint32_t examined = 0;
  std::uint32_t disagreeing = 0;
  for (int i = 0; i < chars; ++i) {
    const std::optional<RectPt> box = eligible_glyph(text_page.get(), i, raster.geometry);
    if (!box) continue;
    // A glyph smaller than a pixel (a dot leader's period on the probe's
    // small raster) shows only as a light grey that never reads as ink, so
    // the raster cannot tell whether it is drawn there.
    if ((box->right - box->left) * sx * ((box->top - box->bottom) * sy) < 1.0f) continue;
    bool on_ink = false;
    for (float fy : kFractions) {
      for (float fx : kFractions) {
        const float px = box->left + fx * (box->right - box->left);
        const float py = box->bottom + fy * (box->top - box->bottom);
        const std::int32_t x = saturating_i32(std::round(px * sx));
        const std::int32_t y = saturating_i32(std::round((raster.height_pt - py) * sy));
        // Samples off the raster are skipped, so a glyph lying wholly outside it counts as
        // disagreeing.
        if (x < 0 || x >= raster.px_width || y < 0 || y >= raster.px_height) continue;
        if (reader.is_ink(x, y).value_or(false)) {
          on_ink = true;
          break;
        }
      }
      if (on_ink) break;
    }
    ++examined;
    if (!on_ink) ++disagreeing;
  }
  // With 30 examined and 9 off ink the share is exactly 0.3, which is enough; 19 examined can
  // never trigger.
  return examined >= kMinExaminedGlyphs &&
         static_cast<float>(disagreeing) / static_cast<float>(examined) >= kDisagreementRate;
}

bool should_ocr_page_text(std::string_view text) {
  if (text.empty()) return true;
  std::size_t visible = 0;
  std::size_t counted = 0;
  std::size_t garbage = 0;
  for (std::size_t at = 0; at < text.size();) {
    const text::Utf8Char c = text::decode_utf8_at(text, at);
    const char32_t code = c.code;
    at = c.end;
    if (!text::is_white_space(code)) ++visible;
    // Only these four ASCII spaces leave the denominator; other whitespace, such as a no-break
    // space, is still counted.
    if (code == 0x09 || code == 0x0A || code == 0x0D || code == 0x20) continue;
    ++counted;
    if (is_garbage(code)) ++garbage;
  }
  // Every visible character is also counted, so past this check counted is at least 16 and the
  // division is safe. With 20 counted, 5 private-use characters reach 0.25.
  if (visible <= kMaxShortTextChars) return true;
  return static_cast<float>(garbage) / static_cast<float>(counted) >= kGarbageRate;
}

float undecodable_glyph_rate(FPDF_PAGE page) {
  // Loads its own text page; when that fails, the rate is 0.
  const pdfium::TextPage text_page = load_text_page(page);
  if (!text_page) return 0;
  return undecodable_glyph_rate(page, text_page.get());
}

}  // namespace quorvane
