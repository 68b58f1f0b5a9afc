// The places where the user kept a value that the save removes elsewhere:
// the findings left unticked. What shows there is the user's choice, never a
// leak, and no retry covers it.
#pragma once

#include "pdfium/matcher.h"
#include "text/needles.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

struct KeptPlace {
  std::uint64_t page_index = 0;  // 0-based
  RectPt rect;  // page space
  std::string text;  // the finding's matched text
  bool operator==(const KeptPlace&) const = default;
};

// Whether the two rectangles share an inner point; touching is not enough.
bool rects_overlap(const RectPt& a, const RectPt& b);

// Whether `rect` on page `page_index` (0-based) overlaps a kept place there.
bool at_kept_place(std::span<const KeptPlace> kept, std::uint64_t page_index, const RectPt& rect);

// Whether the user kept `needle` somewhere on page `page_index`: a kept
// place there whose text is the needle, compared as the passes compare it.
bool needle_kept_on_page(std::span<const KeptPlace> kept, std::uint64_t page_index, const Needle& needle);

// The content streams of the pages and the forms their resources hold (and
// those of the forms), each with the needles, by index, that every page
// reaching it keeps: such a needle in such a stream is the kept occurrence,
// which the page text shows where it lies. Streams with none are left out.
std::map<QPDFObjGen, std::vector<bool>> streams_of_kept_needles(QPDF& pdf, std::span<const KeptPlace> kept,
                                                                std::span<const Needle> needles);

}  // namespace quorvane
