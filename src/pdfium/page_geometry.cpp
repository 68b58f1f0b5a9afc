/*
 * Maps page-space rectangles onto the displayed page and displayed points back into page space for
 * each quarter turn; for rotations 1 to 3 the two functions invert each other.
 */
#include "pdfium/page_geometry.h"

#include <algorithm>
#include <utility>

namespace quorvane {

RectPt to_display_space(const RectPt& rect, const PageGeometry& g) {
  auto map = [&](float x, float y) -> std::pair<float, float> {
    switch (g.rotation) {
      case 1:
        return {y - g.bottom, g.right - x};
      case 2:
        return {g.right - x, g.top - y};
      case 3:
        return {g.top - y, x - g.left};
      // Any rotation other than 1 to 3 is treated as no turn.
      default:
        return {x - g.left, y - g.bottom};
    }
  };
  auto [x0, y0] = map(rect.left, rect.bottom);
  auto [x1, y1] = map(rect.right, rect.top);
  // A turn can swap which corner is lower left (rotation 2, right 600: left 100 and right 200
  // become 500 and 400), so min and max normalise the result.
  return RectPt{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

void display_to_page_space(float& x, float& y, const PageGeometry& g) {
  const float dx = x, dy = y;
  switch (g.rotation) {
    case 1:
      x = g.right - dy;
      y = g.bottom + dx;
      break;
    case 2:
      x = g.right - dx;
      y = g.top - dy;
      break;
    case 3:
      x = g.left + dy;
      y = g.top - dx;
      break;
    default:
      x = g.left + dx;
      y = g.bottom + dy;
      break;
  }
}

}  // namespace quorvane
