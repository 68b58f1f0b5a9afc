// Locating and loading the PDFium shared library, once per process.
#pragma once

#include "pdfium/fpdf_api.h"
#include "text/utf.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr std::string_view kPdfiumLibraryFile = "libpdfium.so";
inline constexpr const char* kPdfiumDirEnv = "QUORVANE_PDFIUM_DIR";

// Stands for the bound library; it carries no state of its own. Whoever holds
// it (behind the PDF lock) may call PDFium.
class PdfiumHandle {};

// Everything the library search looks at, so it can be run on given values.
struct PdfiumSearchInputs {
  // The raw value of QUORVANE_PDFIUM_DIR, when set.
  std::optional<std::string> override_dir;
  // The running executable's path, when the system reports one.
  std::optional<std::filesystem::path> executable;
  std::filesystem::path build_lib_dir;
  std::filesystem::path build_source_dir;
};

// The first hit of: the override (when it is valid UTF-8 and names anything
// that exists), a candidate next to the executable that holds the library
// file, the build-time library directory (when it exists), and finally the
// build-time source directory's ../vendor/pdfium/linux-x86_64/lib, unchecked.
std::filesystem::path search_pdfium_lib_dir(const PdfiumSearchInputs& inputs);

// search_pdfium_lib_dir over this process's environment, executable and
// build-time constants. Never fails.
std::filesystem::path pdfium_lib_dir();

// Loads the library from pdfium_lib_dir(), resolves every entry point and
// initialises PDFium, the first time it succeeds; later calls return at once.
// The failure is the loader's text or names the missing entry point; nothing
// is kept then, so a later call tries again. A directory path that is not
// valid UTF-8 ends the program with status 101.
std::expected<PdfiumHandle, std::string> bind_pdfium();

// Paths and settings given as text must be valid UTF-8.
using text::is_valid_utf8;

namespace pdfium {

// The resolved entry points, one member per function of fpdf_api.h. The
// host layer's instance functions and the glyph-removal functions stay null
// when the library lacks them.
struct Api {
#define QUORVANE_PDFIUM_API_MEMBER(name) decltype(&::name) name = nullptr;
  QUORVANE_PDFIUM_FUNCTIONS(QUORVANE_PDFIUM_API_MEMBER)
  QUORVANE_PDFIUM_HOST_FUNCTIONS(QUORVANE_PDFIUM_API_MEMBER)
  QUORVANE_PDFIUM_GLYPH_FUNCTIONS(QUORVANE_PDFIUM_API_MEMBER)
#undef QUORVANE_PDFIUM_API_MEMBER
};

// Whether the library has every glyph-removal function (see fpdf_api.h).
bool has_glyph_removal(const Api& api);

// Whether bind_pdfium has succeeded in this process.
bool is_bound();

// The process-wide table. Calling it before bind_pdfium has succeeded is a
// programming error and aborts.
const Api& api();

// PDFium's description of its last error code (FPDF_GetLastError). When
// PDFium set no code, or the engine stopped, a plain sentence that says so
// and that the document may be damaged: never a bare "Unknown error".
std::string last_error_text();

// Whether the engine stopped inside an earlier call (the host layer trapped
// a fault): it then refuses every call until the next document is opened.
bool engine_stopped();

// Why the PDFium step `action` failed, for a failure text. `action` finishes
// "PDFium couldn't …" ("load", "render"); `page` (0-based) follows it when
// the step concerns one page. PDFium's own description when it set an error
// code; "PDFium stopped on page N (the page may be damaged)" when the engine
// stopped; otherwise the step, the page and that the document may be damaged.
std::string failure_text(std::string_view action, std::optional<std::int64_t> page = std::nullopt);

}  // namespace pdfium
}  // namespace quorvane
