// Pages that keep their pictures: the pixels under each box are cleared in
// the page's own copy of every picture the box covers, re-encoded as the
// picture was (JPEG stays JPEG, the colour space stays), while the glyphs
// under the box are cut as text. A scanned page keeps its scan when this
// can be done; any page where it cannot be done safely becomes a picture
// instead.
#pragma once

#include "detect/detect.h"
#include "pdfium/fpdf_api.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// Whether the boxes of an open page can be cut in place: each lies over the
// page's one scan, and every other object they touch is text, which the glyph
// cut takes. A box over a second picture (a scan drawn in pieces), over no
// picture, a drawing, a shading or a form object, which may hold pictures the
// cut cannot reach, makes the page a picture instead.
bool scan_cut_is_safe(FPDF_PAGE page, std::span<const RectPt> boxes);

// The pixel columns [x0, x1) and rows [y0, y1) (row 0 on top) of a
// `width` × `height` picture that `ctm` draws (its unit square onto the
// page) lying under `box`, clamped to the picture; empty when it misses.
struct PixelBlock {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool operator==(const PixelBlock&) const = default;
};
PixelBlock pixel_block(const FS_MATRIX& ctm, std::int64_t width, std::int64_t height, const RectPt& box);

// In the saved file at `path`, clears the pixels under each page's boxes
// in every picture the boxes cover: the page's own, those its forms draw at
// any depth, and its inline pictures (made picture objects first). Each
// cleared picture is a new one that the page draws through its own copies
// of the resources and forms on the way, so what other pages draw stays as
// it was (pages that clear the same pixels of one picture share one copy;
// a picture drawn twice by one content stream is cleared under both). Its
// soft mask or image mask is cleared with it; it keeps its colour space and
// encoding and is at most twice the old one's size. Returns the pages where
// that could not be done (the caller makes them pictures); the file is
// rewritten only when a picture changed.
std::expected<std::vector<std::uint32_t>, std::string> clear_pixels_under_boxes_in_file(
    const std::filesystem::path& path, const std::map<std::uint32_t, std::vector<RectPt>>& boxes_by_page);

}  // namespace quorvane
