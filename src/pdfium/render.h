// Rendering one page of a PDF file to RGBA pixels or PNG bytes, and two small
// questions about a document. Every call reopens the document from its path
// and releases everything before it returns; the caller holds the PDF lock.
#pragma once

#include "core/json_util.h"
#include "pdfium/fpdf_api.h"
#include "pdfium/page_geometry.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

inline constexpr float kMinRenderScale = 0.25f;
inline constexpr float kMaxRenderScale = 6.0f;
// The most pixels one render may have: an A0 page at 200 dpi fits; a larger
// page is rendered at the largest scale that fits (fitted_render_scale), far
// below PDFium's own bitmap limit, since every render is held twice (PDFium's
// bitmap and the copy handed on) and the recognizer copies it again.
inline constexpr std::uint64_t kMaxRenderPixels = std::uint64_t{1} << 26;

struct RasterPage {
  // RGBA, rows top to bottom, no padding; alpha 255 everywhere.
  std::vector<std::uint8_t> pixels;
  std::int32_t px_width = 0;
  std::int32_t px_height = 0;
  float width_pt = 0;
  float height_pt = 0;
  // How page space lies on the image.
  PageGeometry geometry;
};

struct RenderedPageBytes {
  std::vector<std::uint8_t> png;
  std::int32_t px_width = 0;
  std::int32_t px_height = 0;
  float pt_width = 0;
  float pt_height = 0;
  // Page index + 1.
  std::int32_t page_number = 0;
  std::int32_t total_pages = 0;
  // The scale after clamping.
  float scale = 0;
  // The scale the picture was drawn at: `scale`, or less for a page too
  // large for a picture at `scale`.
  float scale_used = 0;
  // How page space lies on the image.
  PageGeometry geometry;
};

struct RenderedPageWire {
  std::string png_data_url;
  std::int32_t px_width = 0;
  std::int32_t px_height = 0;
  float pt_width = 0;
  float pt_height = 0;
  std::int32_t page_number = 0;
  std::int32_t total_pages = 0;
  float scale = 0;
  float scale_used = 0;
  // Page-space rectangles (findings, character boxes) are placed on the
  // picture through these.
  PageGeometry geometry;

  static RenderedPageWire from_render(RenderedPageBytes&& render);
};

void to_json(Json& json, const RenderedPageWire& wire);

// Adds the page's turn as `rotation` (degrees clockwise: 0, 90, 180 or 270)
// and its visible box in page space as `visible_box` (`left`, `bottom`,
// `right`, `top`) to a page record.
void put_page_geometry(Json& json, const PageGeometry& geometry);
// The same two keys read back; a record without them describes an unturned
// page whose box starts at 0,0 and is `width` by `height` points.
PageGeometry page_geometry_from_json(const Json& json, float width, float height);

struct PageOneDimensions {
  std::int32_t page_count = 0;
  float width_pt = 0;
  float height_pt = 0;
};

// The page's visible box and turn, as rendering shows it.
PageGeometry page_geometry(FPDF_PAGE page);

// The share of the page's visible box that its pictures cover, those drawn
// by its form XObjects included (pieces add up; overlaps count twice), 0
// to 1.
float page_picture_share(FPDF_PAGE page);

// A picture covers most of the page: a scan, or a page drawn as a photo.
inline constexpr float kPagePictureShare = 0.5f;
bool holds_page_picture(FPDF_PAGE page);

// Whether a render shows the page's annotations and form fields as a viewer
// shows them, as a printer prints them, or only its content.
enum class PageAnnotations { drawn, printed, left_out };

// The PDFium render flags render_page_rgba draws with: with the scale and the
// document's bytes, what decides its pixels.
std::uint32_t render_flags(PageAnnotations annotations = PageAnnotations::drawn);

// How many times this process has rendered a page to pixels (every render
// and PNG render above), for checks that a page was not rendered.
std::uint64_t pages_rendered();

// `scale` in pixels per PDF point, clamped to [kMinRenderScale, kMaxRenderScale],
// and lowered further for a page too large for a picture at that scale
// (fitted_render_scale).
std::expected<RasterPage, std::string> render_page_rgba(const std::filesystem::path& path, std::int32_t page_index,
                                                        float scale,
                                                        PageAnnotations annotations = PageAnnotations::drawn);
std::expected<RenderedPageBytes, std::string> render_page_bytes(const std::filesystem::path& path,
                                                                std::int32_t page_index, float scale);

// The page's text and pictures alone: no annotations or form fields, no
// vector paths or shadings (nor those of its form XObjects), and no pictures
// unless they cover most of the page (holds_page_picture).
std::expected<RasterPage, std::string> render_page_text_and_pictures(const std::filesystem::path& path,
                                                                     std::int32_t page_index, float scale);

// Unicode scalar values of every character of the page's text.
std::expected<std::uint64_t, std::string> page_text_length(const std::filesystem::path& path, std::int32_t page_index);
std::expected<PageOneDimensions, std::string> page_one_dimensions(const std::filesystem::path& path);

float clamp_render_scale(float scale);

// The scale a page of `width` by `height` points is rendered at when asked
// for `scale` (already clamped): `scale` itself, or the largest scale below
// it, down to kMinRenderScale, at which the picture has at most
// kMaxRenderPixels pixels. A page too large even at kMinRenderScale keeps
// `scale`.
float fitted_render_scale(float width, float height, float scale);

// round(points * scale) in 32-bit floats, halves away from zero, saturated to
// the signed 32-bit range (NaN gives 0).
std::int32_t scaled_pixels(float points, float scale);

// 8-bit RGBA PNG, fastest compression, every filter tried per row. The
// failure is the encoder's description.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                                      std::uint32_t width, std::uint32_t height);

// Standard padded Base64 (RFC 4648, "+" and "/").
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace quorvane
