// Values drawn where a page's text never reaches them: the cells of tiling
// patterns and the glyph procedures of Type 3 fonts. Their text objects that
// show a redacted string lose that text, in copies that only the pages with
// findings draw, before the pages are edited; a picture made of such a page
// shows none of the copies the pattern repeats.
#pragma once

#include "text/needles.h"

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quorvane {

// For each listed page (0-based), every tiling pattern and Type 3 font its
// resources name (its own or inherited, and through the forms, patterns and
// glyphs they name, 16 levels deep) whose cell or glyph procedure shows a
// needle is replaced there by a copy whose text objects that show one have
// no text; the resources on the way are copied for the page. Pages not
// listed keep the originals. Returns the number of cells and glyph
// procedures cut. Never throws: what cannot be read stays as it is.
std::uint64_t cut_drawn_cells(QPDF& pdf, std::span<const std::uint32_t> pages, std::span<const Needle> needles);

// The bytes of the file at `path` after cut_drawn_cells, written as qpdf
// writes them; none when nothing was cut or the file cannot be read or
// written (the pages are then edited from the file as it is).
std::optional<std::string> with_drawn_cells_cut(const std::filesystem::path& path,
                                                std::span<const std::uint32_t> pages, std::span<const Needle> needles);

}  // namespace quorvane
