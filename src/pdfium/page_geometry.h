// Where a page's points land on its rendered image. A page is rendered as
// displayed: its visible box (crop box within the media box), turned
// clockwise by its /Rotate quarter turns. Everything else in the system —
// character boxes, findings, black boxes — is in page space.
#pragma once

#include "pdfium/matcher.h"

namespace quorvane {

struct PageGeometry {
  float left = 0, bottom = 0, right = 0, top = 0;
  int rotation = 0;  // quarter turns clockwise, 0 to 3
  bool operator==(const PageGeometry&) const = default;
};

// A page-space rectangle on the displayed page (points, origin at the
// displayed lower-left corner).
RectPt to_display_space(const RectPt& rect, const PageGeometry& geometry);

// A point of the displayed page (points, origin at its lower left) in page
// space. The default geometry leaves points as they are.
void display_to_page_space(float& x, float& y, const PageGeometry& geometry);

}  // namespace quorvane
