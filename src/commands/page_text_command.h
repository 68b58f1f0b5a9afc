// The body of `get_page_text`: one page's text with a rectangle per
// character, from its text layer or, on a page marked for OCR, from
// recognition of its image.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "pdfium/matcher.h"

namespace quorvane {

// Page numbers in the failure texts count from 1. The PDF lock is held only
// while the page is read or rendered, never during recognition.
std::expected<PageTextWire, std::string> get_page_text(AppState& state, const std::filesystem::path& path,
                                                       std::int32_t page_index,
                                                       const std::vector<std::uint32_t>& ocr_pages_pending);

}  // namespace quorvane
