/*
 * Checks, for each of the four quarter turns of one visible box, that a page-space rectangle lands
 * where the displayed page shows it and that its displayed corners map back to the same rectangle.
 */
#include "pdfium/page_geometry.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Visible box [36 36 576 756]: 540 wide, 720 high, seen with each turn.
TEST(PageGeometry, PageSpaceAndTheDisplayedPageMapBothWays) {
  const RectPt page_rect{100, 200, 150, 260};
  struct Case {
    int rotation;
    RectPt displayed;
  };
  const Case cases[] = {
      {0, {64, 164, 114, 224}},
      {1, {164, 426, 224, 476}},
      {2, {426, 496, 476, 556}},
      {3, {496, 64, 556, 114}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    const PageGeometry geometry{36, 36, 576, 756, c.rotation};
    EXPECT_EQ(to_display_space(page_rect, geometry), c.displayed);
    // Back from the displayed corners to page space.
    float x0 = c.displayed.left, y0 = c.displayed.bottom, x1 = c.displayed.right, y1 = c.displayed.top;
    display_to_page_space(x0, y0, geometry);
    display_to_page_space(x1, y1, geometry);
    // A turn can swap which corner is lower or further left, so the round trip is compared after
    // taking min and max on each axis.
    EXPECT_EQ((RectPt{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)}), page_rect);
  }
  float x = 12, y = 34;
  display_to_page_space(x, y, PageGeometry{});
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 34);
}

}  // namespace
}  // namespace quorvane
