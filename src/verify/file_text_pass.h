// The pass over the texts a reader shows besides the pages (bookmarks, notes,
// link targets, page labels, layer names, scripts, alternate texts), read as
// text: a value a byte search misses there (a name written in the PDF's own
// one-byte encoding) is still found.
#pragma once

#include <qpdf/QPDF.hh>

#include <span>
#include <vector>

#include "text/needles.h"
#include "verify/leak_report.h"

namespace quorvane {

// Each needle one of those texts holds and `already` does not name, located
// "the file's {place}" ("the file's bookmarks").
std::vector<LeakHit> search_file_texts(QPDF& pdf, std::span<const Needle> needles, std::span<const LeakHit> already);

}  // namespace quorvane
