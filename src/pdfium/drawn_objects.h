// Every object a page draws, those inside its form XObjects included, with
// the map from each object's space to page space.
#pragma once

#include "pdfium/pdfium_binding.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace quorvane::pdfium {

// Maps a point of a form XObject's space to the space around it.
inline FS_MATRIX concat(const FS_MATRIX& inner, const FS_MATRIX& outer) {
  return FS_MATRIX{inner.a * outer.a + inner.b * outer.c,           inner.a * outer.b + inner.b * outer.d,
                   inner.c * outer.a + inner.d * outer.c,           inner.c * outer.b + inner.d * outer.d,
                   inner.e * outer.a + inner.f * outer.c + outer.e, inner.e * outer.b + inner.f * outer.d + outer.f};
}

inline constexpr FS_MATRIX kIdentity{1, 0, 0, 1, 0, 0};

// Calls `visit(object, container, to_page)` for every object the page draws,
// those inside form XObjects included (`container` is the form object, null
// on the page itself; `to_page` maps the object's space to page space).
// Objects are visited last to first, so a visitor may remove the one it is
// given.
template <typename Visit>
void visit_drawn_objects(FPDF_PAGEOBJECT container, int count, const FS_MATRIX& to_page, FPDF_PAGE page,
                         const Visit& visit, int depth = 0) {
  const auto& pdf = pdfium::api();
  for (int i = count - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = container == nullptr ? pdf.FPDFPage_GetObject(page, i)
                                                  : pdf.FPDFFormObj_GetObject(container, static_cast<unsigned long>(i));
    if (object == nullptr) continue;
    // A form drawn inside itself would never end; real documents nest a few levels.
    if (pdf.FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_FORM && depth < 8) {
      FS_MATRIX matrix{};
      if (!pdf.FPDFPageObj_GetMatrix(object, &matrix)) continue;
      visit_drawn_objects(object, pdf.FPDFFormObj_CountObjects(object), concat(matrix, to_page), page, visit,
                          depth + 1);
      continue;
    }
    visit(object, container, to_page);
  }
}

template <typename Visit>
void visit_drawn_objects(FPDF_PAGE page, const Visit& visit) {
  visit_drawn_objects(nullptr, pdfium::api().FPDFPage_CountObjects(page), kIdentity, page, visit);
}

// The object's bounds in page space (the hull of its mapped corners).
inline std::optional<FS_RECTF> page_bounds(FPDF_PAGEOBJECT object, const FS_MATRIX& to_page) {
  float left = 0, bottom = 0, right = 0, top = 0;
  if (!pdfium::api().FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) return std::nullopt;
  FS_RECTF hull{INFINITY, -INFINITY, -INFINITY, INFINITY};
  for (auto [x, y] : {std::pair{left, bottom}, std::pair{left, top}, std::pair{right, bottom}, std::pair{right, top}}) {
    const float px = x * to_page.a + y * to_page.c + to_page.e;
    const float py = x * to_page.b + y * to_page.d + to_page.f;
    hull.left = std::min(hull.left, px);
    hull.right = std::max(hull.right, px);
    hull.bottom = std::min(hull.bottom, py);
    hull.top = std::max(hull.top, py);
  }
  return hull;
}

}  // namespace quorvane::pdfium
