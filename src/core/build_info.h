// Constants fixed when the program is built.
#pragma once

#include <string_view>

namespace quorvane {

inline constexpr std::string_view kVersion = QUORVANE_VERSION;
// The repository's PDFium library directory, as it was at build time.
inline constexpr std::string_view kBuildPdfiumLibDir = QUORVANE_PDFIUM_LIB_DIR;
// The back-end library's source directory, as it was at build time.
inline constexpr std::string_view kBuildSourceDir = QUORVANE_SOURCE_DIR;

std::string_view build_timestamp();

}  // namespace quorvane
