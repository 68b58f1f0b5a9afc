// What the glyph cut leaves for the saved file to finish in the forms it
// edited. PDFium writes each page its own copy of a form the cut changed, and
// writes it while the cut runs, when the pictures inside it that the cut kept
// out are still off the page.
#pragma once

#include "redact/text_removal.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quorvane {

// In the saved file: every moved picture goes back to its place in the forms
// the cut wrote, and the pages in `cut_pages` (0-based) whose copies of one
// form came out alike draw one copy, so a form drawn by many pages is held
// once. The file is rewritten only when something changed.
std::expected<void, std::string> finish_form_cuts_in_file(const std::filesystem::path& path,
                                                          const FormPictureMoves& moves,
                                                          std::span<const std::uint32_t> cut_pages);

}  // namespace quorvane
