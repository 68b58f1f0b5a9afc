/*
 * Finds the directory that holds the PDFium shared library, loads the library with dlopen,
 * resolves its entry points into one process-wide table, and turns PDFium's error state into
 * readable failure text. bind_pdfium gets the directory from pdfium_lib_dir, which gathers the
 * environment, executable and build constants for search_pdfium_lib_dir. Under a mutex, it then
 * fills an Api table and publishes it through an atomic pointer; api() and the error helpers read
 * that pointer and abort when nothing has been published. Every required entry point must resolve,
 * or the module is closed and nothing is kept. The error helpers ask FPDF_GetLastError first and
 * otherwise probe with a one-pixel bitmap to tell a stopped engine from a silent failure.
 */
#include "pdfium/pdfium_binding.h"

#include "core/build_info.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// fs::exists follows symlinks, so a dangling link counts as absent, and a filesystem error also
// gives false instead of throwing.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  // On Linux, /proc/self/exe links to the running binary; without it the result is nullopt and the
  // search skips the candidates next to the executable.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// Written once by the first successful bind, read-only afterwards.
std::atomic<const pdfium::Api*> g_api{nullptr};
// Serialises binds, so two concurrent first calls cannot both load and initialise the library.
std::mutex g_bind_mutex;

}  // namespace

fs::path search_pdfium_lib_dir(const PdfiumSearchInputs& inputs) {
  // An override that is not valid UTF-8, or that names nothing, is silently skipped. Only the
  // directory is checked, not the library file inside it.
  if (inputs.override_dir && is_valid_utf8(*inputs.override_dir)) {
    fs::path dir(*inputs.override_dir);
    if (exists_following_links(dir)) return dir;
  }
  // A bare file name has no parent path, so no neighbour directories are tried.
  if (inputs.executable && inputs.executable->has_parent_path()) {
    const fs::path exe_dir = inputs.executable->parent_path();
    // The first candidate is joined with an empty component, so it ends with
    // a separator; the relative ones are kept unnormalised.
    for (const char* candidate : {"", "../Frameworks", "../Resources/lib", "lib"}) {
      fs::path dir = exe_dir / candidate;
      // Unlike the override, a candidate counts only when the library file itself is there; for an
      // executable /opt/q/bin/app, the first try is /opt/q/bin/ followed by the library file.
      if (exists_following_links(dir / kPdfiumLibraryFile)) return dir;
    }
  }
  if (exists_following_links(inputs.build_lib_dir)) return inputs.build_lib_dir;
  // Returned without a check, so a missing vendor directory surfaces later as dlopen's error.
  return inputs.build_source_dir / ".." / "vendor" / "pdfium" / "linux-x86_64" / "lib";
}

fs::path pdfium_lib_dir() {
  PdfiumSearchInputs inputs;
  if (const char* value = std::getenv(kPdfiumDirEnv)) inputs.override_dir = value;
  inputs.executable = executable_path();
  inputs.build_lib_dir = fs::path(kBuildPdfiumLibDir);
  inputs.build_source_dir = fs::path(kBuildSourceDir);
  return search_pdfium_lib_dir(inputs);
}

std::expected<PdfiumHandle, std::string> bind_pdfium() {
  const fs::path dir = pdfium_lib_dir();
  // Checked before taking the lock, so a bad path ends the process even when the library is
  // already bound.
  if (!is_valid_utf8(dir.native())) {
    std::fputs("pdfium directory path is not valid UTF-8\n", stderr);
    std::exit(101);
  }
  const fs::path library = dir / kPdfiumLibraryFile;

  std::lock_guard lock(g_bind_mutex);
  // A second check under the lock: a bind that won the race leaves this call with nothing to load.
  if (g_api.load(std::memory_order_acquire) != nullptr) return PdfiumHandle{};

  // Clears any stale loader error, so the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_LOCAL keeps the library's symbols out of the global namespace; RTLD_LAZY defers binding
  // until each function is first called.
  void* module = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = dlerror();
    return std::unexpected(error ? std::string(error) : "cannot load " + library.string());
  }

  auto table = std::make_unique<pdfium::Api>();
  std::string missing;
// Once one name is missing, the rest are skipped, so the failure names only the first missing
// entry point.
#define QUORVANE_PDFIUM_RESOLVE(name)                             \
  if (missing.empty()) {                                          \
    dlerror();                                                    \
    void* symbol = dlsym(module, #name);                          \
    if (symbol == nullptr) {                                      \
      const char* error = dlerror();                              \
      missing = "missing PDFium entry point " #name;              \
      if (error != nullptr) missing += std::string(": ") + error; \
    } else {                                                      \
      table->name = reinterpret_cast<decltype(&::name)>(symbol);  \
    }                                                             \
  }
  QUORVANE_PDFIUM_FUNCTIONS(QUORVANE_PDFIUM_RESOLVE)
#undef QUORVANE_PDFIUM_RESOLVE
  if (!missing.empty()) {
    // The table is freed with its unique_ptr and the module is closed, so g_api stays null and a
    // later call can retry.
    dlclose(module);
    return std::unexpected(missing);
  }
// A missing symbol simply leaves the member null here; has_glyph_removal is how callers find out.
#define QUORVANE_PDFIUM_RESOLVE_OPTIONAL(name) table->name = reinterpret_cast<decltype(&::name)>(dlsym(module, #name));
  QUORVANE_PDFIUM_HOST_FUNCTIONS(QUORVANE_PDFIUM_RESOLVE_OPTIONAL)
  QUORVANE_PDFIUM_GLYPH_FUNCTIONS(QUORVANE_PDFIUM_RESOLVE_OPTIONAL)
#undef QUORVANE_PDFIUM_RESOLVE_OPTIONAL

  table->FPDF_InitLibrary();
  // The library stays loaded and the table alive for the rest of the process.
  g_api.store(table.release(), std::memory_order_release);
  // The handle carries nothing; the release store pairs with the acquire loads in is_bound and
  // api.
  return PdfiumHandle{};
}

namespace pdfium {

bool has_glyph_removal(const Api& api) {
  bool all = true;
// A single null among the glyph functions makes the whole answer false.
#define QUORVANE_PDFIUM_PRESENT(name) all = all && api.name != nullptr;
  QUORVANE_PDFIUM_GLYPH_FUNCTIONS(QUORVANE_PDFIUM_PRESENT)
#undef QUORVANE_PDFIUM_PRESENT
  return all;
}

bool is_bound() { return g_api.load(std::memory_order_acquire) != nullptr; }

const Api& api() {
  const Api* table = g_api.load(std::memory_order_acquire);
  if (table == nullptr) {
    std::fputs("PDFium used before bind_pdfium succeeded\n", stderr);
    std::abort();
  }
  return *table;
}

namespace {

// The description of an error code PDFium sets; none for "no code" and for
// the code the host layer also reports when the engine stopped.
std::optional<std::string> described_error(unsigned long code) {
  // Any code not listed, including the success code, gives nullopt, so callers fall through to the
  // stopped-engine probe.
  switch (code) {
    case FPDF_ERR_FILE:
      return "File not found or could not be opened";
    case FPDF_ERR_FORMAT:
      return "File not in PDF format or corrupted";
    case FPDF_ERR_PASSWORD:
      return "Password required or incorrect password";
    case FPDF_ERR_SECURITY:
      return "Unsupported security scheme";
    case FPDF_ERR_PAGE:
      return "Page not found or content error";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string last_error_text() {
  if (auto described = described_error(api().FPDF_GetLastError())) return *described;
  if (engine_stopped()) return "PDFium stopped (the document may be damaged)";
  return "PDFium gave no reason (the document may be damaged)";
}

bool engine_stopped() {
  // A stopped engine refuses even a one-pixel bitmap, which a running one
  // always makes.
  const Api& pdf = api();
  FPDF_BITMAP probe = pdf.FPDFBitmap_CreateEx(1, 1, FPDFBitmap_BGRA, nullptr, 0);
  if (probe == nullptr) return true;
  // The probe is freed right away, so checking leaves no bitmap behind.
  pdf.FPDFBitmap_Destroy(probe);
  return false;
}

std::string failure_text(std::string_view action, std::optional<std::int64_t> page) {
  if (auto described = described_error(api().FPDF_GetLastError())) return *described;
  // For example, action "render" with page 3 gives "render page 3"; without a page, just "render".
  const std::string subject = page ? std::string(action) + " page " + std::to_string(*page) : std::string(action);
  if (engine_stopped()) {
    // With a page, this message names only the page and not the action.
    if (page) return "PDFium stopped on page " + std::to_string(*page) + " (the page may be damaged)";
    return "PDFium stopped while trying to " + subject + " (the document may be damaged)";
  }
  return "PDFium couldn't " + subject + " and gave no reason (the document may be damaged)";
}

}  // namespace pdfium
}  // namespace quorvane
