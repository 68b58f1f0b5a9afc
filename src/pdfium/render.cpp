/*
 * Renders one page of a PDF file to RGBA pixels or to a PNG, and answers a few questions about a
 * page or document. Each render goes through render_rgba: it opens the document with its forms,
 * loads the page, optionally hides ink that is not text, picks a scale with clamp_render_scale and
 * fitted_render_scale, and draws the page and then its form fields into a white bitmap. It then
 * copies the rows out without padding. render_page_bytes compresses that copy with
 * encode_png_rgba, and RenderedPageWire turns the PNG into a Base64 data URL for to_json. An
 * atomic counter counts every render_rgba call, and page geometry is read from PDFium and written
 * to or read back from JSON.
 */
#include "pdfium/render.h"

#include "core/diagnostics.h"
#include "core/errors.h"
#include "pdfium/drawn_objects.h"
#include "pdfium/handles.h"

#include <spng.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// FPDF_REVERSE_BYTE_ORDER makes PDFium write R,G,B,A into the BGRA bitmap, so rows copy straight
// into RasterPage's RGBA layout.
constexpr int kRenderFlags = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;
constexpr int kContentOnlyFlags = FPDF_REVERSE_BYTE_ORDER;
// FPDF_PRINTING draws annotations as they would be printed rather than as a viewer shows them.
constexpr int kPrintedFlags = FPDF_ANNOT | FPDF_PRINTING | FPDF_REVERSE_BYTE_ORDER;

// left_out, and any value outside the enumerators, falls through to content-only flags.
int flags_for(PageAnnotations annotations) {
  switch (annotations) {
    case PageAnnotations::drawn:
      return kRenderFlags;
    case PageAnnotations::printed:
      return kPrintedFlags;
    case PageAnnotations::left_out:
      break;
  }
  return kContentOnlyFlags;
}
// Filled before drawing, so areas the page leaves unpainted come out white with alpha 255.
constexpr FPDF_DWORD kOpaqueWhite = 0xFFFFFFFF;

// Relaxed ordering is enough: it is a count only and orders no other data.
std::atomic<std::uint64_t> renders{0};

std::string open_failure(const fs::path& path, const std::string& cause) {
  return "Failed to open " + path.string() + ": " + cause;
}

// A bitmap PDFium refused: too large for the engine, or an engine that stopped.
std::string bitmap_failure(std::int32_t page_index, std::int32_t px_width, std::int32_t px_height, float width_pt,
                           float height_pt) {
  // A stopped engine gets the shared stopped-engine text; otherwise the refusal is blamed on size,
  // with points shown to one decimal.
  if (pdfium::engine_stopped()) return pdfium::failure_text("render", page_index);
  return "PDFium couldn't make a " + std::to_string(px_width) + " x " + std::to_string(px_height) +
         " pixel picture of page " + std::to_string(page_index) + ", which measures " + decimal_text(width_pt, 1) +
         " x " + decimal_text(height_pt, 1) + " points (the page size may be damaged)";
}

// Carries the raster plus what render_page_bytes needs beyond it: the bitmap's real size, the page
// count and both scales.
struct RgbaRender {
  RasterPage raster;
  // The bitmap's own size, which the pixel buffer follows.
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::int32_t page_count = 0;
  // scale is the clamped request; scale_used is what fitted_render_scale chose, which is lower
  // only for oversized pages.
  float scale = 0;
  float scale_used = 0;
};

enum class PageObjects { all, text_and_pictures };

using pdfium::page_bounds;
using pdfium::visit_drawn_objects;

void remove_drawn_object(FPDF_PAGE page, FPDF_PAGEOBJECT container, FPDF_PAGEOBJECT object) {
  const auto& pdf = pdfium::api();
  const bool removed =
      container == nullptr ? pdf.FPDFPage_RemoveObject(page, object) : pdf.FPDFFormObj_RemoveObject(container, object);
  // After a successful removal the page no longer holds the object, so ownership passes to an
  // OwnedPageObject that ends with this statement; a failed removal leaves the object with the
  // page.
  if (removed) pdfium::OwnedPageObject owned(object);
}

// Leaves the loaded page's vector paths and shadings undrawn, those of its
// form XObjects too (a flattened form's field boxes), and its pictures when
// they do not make up a picture of the page (illustrations, logos: no text
// layer is missing there); the file is not touched. A path is made to paint
// nothing rather than removed, since each removal searches the object list
// and a chart may hold tens of thousands of paths.
void hide_ink_that_is_no_text(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  // Decided once, before anything is removed, so the share is measured over every picture the page
  // draws.
  const bool keep_pictures = holds_page_picture(page);
  visit_drawn_objects(page, [&](FPDF_PAGEOBJECT object, FPDF_PAGEOBJECT container, const FS_MATRIX&) {
    // Text and other object types are left untouched, which is what keeps the text visible.
    const int type = pdf.FPDFPageObj_GetType(object);
    if (type == FPDF_PAGEOBJ_PATH) {
      // FILLMODE_NONE with stroke false paints neither fill nor outline, while the object stays in
      // place.
      pdf.FPDFPath_SetDrawMode(object, FPDF_FILLMODE_NONE, false);
    } else if (type == FPDF_PAGEOBJ_SHADING || (type == FPDF_PAGEOBJ_IMAGE && !keep_pictures)) {
      remove_drawn_object(page, container, object);
    }
  });
}

std::expected<RgbaRender, std::string> render_rgba(const fs::path& path, std::int32_t page_index, float scale,
                                                   PageAnnotations annotations = PageAnnotations::drawn,
                                                   PageObjects objects = PageObjects::all) {
  const auto& pdf = pdfium::api();
  // Counted before the document opens, so failed renders count too.
  renders.fetch_add(1, std::memory_order_relaxed);
  // Loaded with forms so that FPDF_FFLDraw below can draw the field appearances.
  auto document = pdfium::load_document_with_forms(path);
  if (!document) return std::unexpected(open_failure(path, document.error()));

  const int page_count = pdf.FPDF_GetPageCount(document->get());
  // Checked here so the failure states the real page count instead of a bare load failure.
  if (page_index < 0 || page_index >= page_count) {
    return std::unexpected("page_index " + std::to_string(page_index) + " out of range (document has " +
                           std::to_string(page_count) + " pages)");
  }
  auto page = TRY(pdfium::load_page(document->get(), page_index));
  pdfium::FormPageScope form_page(document->form_handle(), page.get());
  // Done before the page is measured and drawn; hiding objects does not change the page size.
  if (objects == PageObjects::text_and_pictures) hide_ink_that_is_no_text(page.get());

  const float width_pt = pdf.FPDF_GetPageWidthF(page.get());
  const float height_pt = pdf.FPDF_GetPageHeightF(page.get());
  // For example, 10 becomes 6.0 and 0.1 becomes 0.25.
  const float clamped = clamp_render_scale(scale);
  // For example, an A0 page of 2384 by 3370 points asked for at 6 would need 14304 by 20220
  // pixels, about 289 million, so the scale drops to about 2.89, roughly 6890 by 9740 pixels.
  const float s = fitted_render_scale(width_pt, height_pt, clamped);
  const std::int32_t px_width = scaled_pixels(width_pt, s);
  const std::int32_t px_height = scaled_pixels(height_pt, s);

  // A null buffer with stride 0 lets PDFium allocate the pixels and choose the row stride.
  pdfium::Bitmap bitmap(pdf.FPDFBitmap_CreateEx(px_width, px_height, FPDFBitmap_BGRA, nullptr, 0));
  if (!bitmap) return std::unexpected(bitmap_failure(page_index, px_width, px_height, width_pt, height_pt));
  pdf.FPDFBitmap_FillRect(bitmap.get(), 0, 0, px_width, px_height, kOpaqueWhite);
  const int flags = flags_for(annotations);
  pdf.FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, px_width, px_height, 0, flags);
  // Fields are drawn after, and so over, the page content. They are skipped when the document has
  // no form or annotations are left out.
  if (FPDF_FORMHANDLE form = document->form_handle(); form != nullptr && annotations != PageAnnotations::left_out) {
    pdf.FPDF_FFLDraw(form, bitmap.get(), page.get(), 0, 0, px_width, px_height, 0, flags);
  }

  // Read back from the bitmap because the copy below must follow the bitmap's own size and stride.
  const int width = pdf.FPDFBitmap_GetWidth(bitmap.get());
  const int height = pdf.FPDFBitmap_GetHeight(bitmap.get());
  const int stride = pdf.FPDFBitmap_GetStride(bitmap.get());
  const auto* buffer = static_cast<const std::uint8_t*>(pdf.FPDFBitmap_GetBuffer(bitmap.get()));
  // These checks guard the row copy: a stride narrower than width * 4 bytes would make each memcpy
  // read past its row.
  if (buffer == nullptr || width < 0 || height < 0 || stride < width * 4) {
    return std::unexpected(pdfium::failure_text("render", page_index));
  }
  // Rows are packed to exactly width * 4 bytes; for width 100, each row copies 400 bytes, and any
  // stride padding beyond that is dropped.
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  RgbaRender result;
  result.raster.pixels.resize(row_bytes * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(result.raster.pixels.data() + row_bytes * static_cast<size_t>(y),
                buffer + static_cast<size_t>(stride) * static_cast<size_t>(y), row_bytes);
  }
  result.raster.px_width = px_width;
  result.raster.px_height = px_height;
  result.raster.width_pt = width_pt;
  result.raster.height_pt = height_pt;
  result.raster.geometry = page_geometry(page.get());
  result.image_width = static_cast<std::uint32_t>(width);
  result.image_height = static_cast<std::uint32_t>(height);
  result.page_count = page_count;
  result.scale = clamped;
  result.scale_used = s;
  return result;
}

// Lets unique_ptr free the encoder context on every return path.
struct SpngContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

std::uint32_t render_flags(PageAnnotations annotations) {
  return static_cast<std::uint32_t>(flags_for(annotations));
}

std::uint64_t pages_rendered() { return renders.load(std::memory_order_relaxed); }

// NaN fails both comparisons and ends up as kMinRenderScale.
float clamp_render_scale(float scale) { return std::min(kMaxRenderScale, std::max(kMinRenderScale, scale)); }

float fitted_render_scale(float width, float height, float scale) {
  // A width or height that rounds to zero or below counts as 0 pixels, which always fits.
  const auto pixels = [&](float s) {
    const std::int64_t w = scaled_pixels(width, s);
    const std::int64_t h = scaled_pixels(height, s);
    return w > 0 && h > 0 ? static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) : 0;
  };
  // The common case: a page that fits at the requested scale keeps it unchanged.
  if (pixels(scale) <= kMaxRenderPixels) return scale;
  // No page within the format's limits needs less; one that does has a
  // damaged size, and its render fails as it would at `scale`.
  if (!(scale > kMinRenderScale) || pixels(kMinRenderScale) > kMaxRenderPixels) return scale;
  // The pixel count grows with the scale, and positive floats are ordered as
  // their bits are, so a search over the bits finds the largest scale that fits.
  auto low = std::bit_cast<std::uint32_t>(kMinRenderScale);
  // The loop keeps this invariant: low always fits, and every bit pattern above high is known not
  // to fit.
  auto high = std::bit_cast<std::uint32_t>(scale);
  while (low < high) {
    // Rounding up keeps middle above low; otherwise, with high equal to low + 1, setting low to
    // middle would loop forever.
    const std::uint32_t middle = low + (high - low + 1) / 2;
    if (pixels(std::bit_cast<float>(middle)) <= kMaxRenderPixels) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return std::bit_cast<float>(low);
}

std::int32_t scaled_pixels(float points, float scale) {
  const float value = std::round(points * scale);
  if (std::isnan(value)) return 0;
  // 2147483648 is 2^31, the first value outside int32; a float cannot hold 2147483647 exactly, so
  // the comparison is made at 2^31.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

float page_picture_share(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  FS_RECTF box{};
  if (!pdf.FPDF_GetPageBoundingBox(page, &box)) return 0;
  // A box with a swapped edge gives a negative area, which the next line turns into a share of 0.
  const float page_area = (box.right - box.left) * (box.top - box.bottom);
  if (!(page_area > 0)) return 0;
  float covered = 0;
  visit_drawn_objects(page, [&](FPDF_PAGEOBJECT object, FPDF_PAGEOBJECT, const FS_MATRIX& to_page) {
    if (pdf.FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_IMAGE) return;
    const std::optional<FS_RECTF> bounds = page_bounds(object, to_page);
    if (!bounds) return;
    // Each picture is clipped to the page box first. On a page 600 points wide, a picture spanning
    // 500 to 700 adds only 100 points of width.
    const float width = std::min(bounds->right, box.right) - std::max(bounds->left, box.left);
    const float height = std::min(bounds->top, box.top) - std::max(bounds->bottom, box.bottom);
    if (width > 0 && height > 0) covered += width * height;
  });
  // Capped because overlapping pictures are counted twice and can add up to more than the page.
  return std::min(covered / page_area, 1.0f);
}

bool holds_page_picture(FPDF_PAGE page) { return page_picture_share(page) >= kPagePictureShare; }

PageGeometry page_geometry(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  PageGeometry geometry;
  FS_RECTF box{};
  if (pdf.FPDF_GetPageBoundingBox(page, &box)) {
    // Normalised, so left is at most right and bottom is at most top, whatever order PDFium
    // reports.
    geometry.left = std::min(box.left, box.right);
    geometry.right = std::max(box.left, box.right);
    geometry.bottom = std::min(box.bottom, box.top);
    geometry.top = std::max(box.bottom, box.top);
  } else {
    // Without a bounding box, the box is taken to start at 0,0 with the page's width and height.
    geometry.right = pdf.FPDF_GetPageWidthF(page);
    geometry.top = pdf.FPDF_GetPageHeightF(page);
  }
  // Kept as quarter turns from 0 to 3; any value outside that range, such as a negative one, is
  // clamped into it.
  geometry.rotation = std::clamp(pdf.FPDFPage_GetRotation(page), 0, 3);
  return geometry;
}

std::expected<RasterPage, std::string> render_page_rgba(const fs::path& path, std::int32_t page_index, float scale,
                                                        PageAnnotations annotations) {
  auto render = TRY(render_rgba(path, page_index, scale, annotations));
  return std::move(render.raster);
}

std::expected<RasterPage, std::string> render_page_text_and_pictures(const fs::path& path, std::int32_t page_index,
                                                                     float scale) {
  // left_out keeps annotations and form fields out of both the page draw and the form draw.
  auto render = TRY(render_rgba(path, page_index, scale, PageAnnotations::left_out, PageObjects::text_and_pictures));
  return std::move(render.raster);
}

std::expected<RenderedPageBytes, std::string> render_page_bytes(const fs::path& path, std::int32_t page_index,
                                                                float scale) {
  auto render = TRY(render_rgba(path, page_index, scale));
  const RasterPage& raster = render.raster;
  // Encoded at the bitmap's own width and height, which the pixel buffer follows, rather than the
  // requested pixel sizes.
  auto png = TRY(encode_png_rgba(raster.pixels, render.image_width, render.image_height));
  return RenderedPageBytes{
      .png = std::move(png),
      .px_width = raster.px_width,
      .px_height = raster.px_height,
      .pt_width = raster.width_pt,
      .pt_height = raster.height_pt,
      .page_number = page_index + 1,
      .total_pages = render.page_count,
      .scale = render.scale,
      .scale_used = render.scale_used,
      .geometry = raster.geometry,
  };
}

// Loaded without forms, since only the page's text is read.
std::expected<std::uint64_t, std::string> page_text_length(const fs::path& path, std::int32_t page_index) {
  const auto& pdf = pdfium::api();
  auto document = pdfium::load_document(path);
  if (!document) return std::unexpected(open_failure(path, document.error()));
  auto page = TRY(pdfium::load_page(document->get(), page_index));
  pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page.get()));
  if (!text_page) return std::unexpected(pdfium::failure_text("read the text of", page_index));

  return whole_page_text(text_page.get()).size();
}

std::expected<PageOneDimensions, std::string> page_one_dimensions(const fs::path& path) {
  const auto& pdf = pdfium::api();
  auto document = pdfium::load_document(path);
  if (!document) return std::unexpected(open_failure(path, document.error()));
  const int page_count = pdf.FPDF_GetPageCount(document->get());
  // Always page 0; a document with no pages fails here with load_page's error.
  auto page = TRY(pdfium::load_page(document->get(), 0));
  return PageOneDimensions{
      .page_count = page_count,
      .width_pt = pdf.FPDF_GetPageWidthF(page.get()),
      .height_pt = pdf.FPDF_GetPageHeightF(page.get()),
  };
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                                      std::uint32_t width, std::uint32_t height) {
  std::unique_ptr<spng_ctx, SpngContextFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.compression_method = 0;
  ihdr.filter_method = 0;
  ihdr.interlace_method = SPNG_INTERLACE_NONE;

  // Each step runs only while no earlier step has failed, so the first error code is the one
  // reported.
  int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Level 1 is the fastest zlib compression; trying every row filter partly makes up for its size.
  if (!error) error = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (!error) error = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  if (!error) error = spng_set_ihdr(ctx.get(), &ihdr);
  if (!error) {
    error = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (error) return std::unexpected(std::string(spng_strerror(error)));

  size_t length = 0;
  // The encoder's buffer is released with free and copied into a vector the caller owns.
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &length, &error), &std::free);
  if (!buffer) return std::unexpected(std::string(spng_strerror(error)));
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every started group of three bytes: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, which split into four 6-bit alphabet indices.
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over gives two characters plus "=="; two bytes give three characters plus "=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

RenderedPageWire RenderedPageWire::from_render(RenderedPageBytes&& render) {
  return RenderedPageWire{
      .png_data_url = "data:image/png;base64," + base64_encode(render.png),
      .px_width = render.px_width,
      .px_height = render.px_height,
      .pt_width = render.pt_width,
      .pt_height = render.pt_height,
      .page_number = render.page_number,
      .total_pages = render.total_pages,
      .scale = render.scale,
      .scale_used = render.scale_used,
      .geometry = render.geometry,
  };
}

void to_json(Json& json, const RenderedPageWire& wire) {
  json = Json::object();
  json["png_data_url"] = wire.png_data_url;
  json["px_width"] = wire.px_width;
  json["px_height"] = wire.px_height;
  json["pt_width"] = wire.pt_width;
  json["pt_height"] = wire.pt_height;
  json["page_number"] = wire.page_number;
  json["total_pages"] = wire.total_pages;
  json["scale"] = wire.scale;
  json["scale_used"] = wire.scale_used;
  put_page_geometry(json, wire.geometry);
}

void put_page_geometry(Json& json, const PageGeometry& geometry) {
  // Stored as quarter turns and written out as degrees: 3 becomes 270.
  json["rotation"] = geometry.rotation * 90;
  json["visible_box"] =
      Json{{"left", geometry.left}, {"bottom", geometry.bottom}, {"right", geometry.right}, {"top", geometry.top}};
}

PageGeometry page_geometry_from_json(const Json& json, float width, float height) {
  PageGeometry geometry{.right = width, .top = height};
  if (auto turn = json.find("rotation"); turn != json.end() && turn->is_number_integer()) {
    // Reduced to quarter turns in 0..3: -90 gives 3, 450 gives 1, and 45 gives 0, since the
    // division truncates. A rotation that is not an integer is ignored.
    geometry.rotation = ((turn->get<int>() / 90) % 4 + 4) % 4;
  }
  if (auto box = json.find("visible_box"); box != json.end() && box->is_object()) {
    // Each edge falls back on its own, so a box missing only "right" keeps `width` there.
    geometry.left = box->value("left", geometry.left);
    geometry.bottom = box->value("bottom", geometry.bottom);
    geometry.right = box->value("right", geometry.right);
    geometry.top = box->value("top", geometry.top);
  }
  return geometry;
}

}  // namespace quorvane
