/*
 * Implements the shell's small commands: build info, keeping or trashing a saved output, and
 * loading or rendering a test PDF. save_anyway renames an output to a warning name through
 * rename_without_replacing, which never overwrites an existing file. discard_redacted hands the
 * file to an injected trash function, and move_to_trash supplies the GIO one. The PDF commands
 * hold state.pdfium's lock for their whole body.
 */
#include "app/commands.h"

#include "core/errors.h"

#include <gio/gio.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/build_info.h"
#include "pdfium/pdfium_binding.h"

namespace quorvane::app {
namespace {

std::string lowercase(const std::string& text) {
  std::string out;
  // ICU case mapping on UTF-8 lets ".PDF" and ".pdf" suffixes match alike.
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

// Whether the file's metadata can be read (links followed). No file has a
// NUL byte in its name; the system call would see only the part before it
// and so name another file.
bool metadata_readable(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat info {};
  // stat follows links. Any failure, such as a missing file or a denied directory, counts as
  // unreadable.
  return ::stat(path.c_str(), &info) == 0;
}

// Caps the search for a free warning name, so a folder full of them ends in an error.
constexpr unsigned kMaxWarningNames = 1000;

// Renames `from` to `to` unless something is at `to` already (the error is
// then EEXIST); the error number otherwise.
std::expected<void, int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With RENAME_NOREPLACE the rename fails with EEXIST instead of replacing a file at the target.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL or ENOSYS means the flag or the call isn't supported. Any other error is final.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A file system without the flag: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  // If the old name can't be removed, the new link is undone so the file isn't left under two
  // names, and the unlink error is reported.
  if (::unlink(from.c_str()) != 0) {
    const int failure = errno;
    ::unlink(to.c_str());
    return std::unexpected(failure);
  }
  return {};
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void to_json(Json& json, const BuildInfo& info) {
  json = Json::object();
  json["version"] = info.version;
  json["build_unix_ts"] = info.build_unix_ts;
}

BuildInfo build_info() { return BuildInfo{std::string(kVersion), QUORVANE_BUILD_UNIX_TS}; }

void to_json(Json& json, const TestPdfInfo& info) {
  json = Json::object();
  json["path"] = info.path;
  json["total_pages"] = info.total_pages;
  json["page_one_pt_width"] = info.page_one_pt_width;
  json["page_one_pt_height"] = info.page_one_pt_height;
  json["page_one_text_chars"] = info.page_one_text_chars;
  json["pdfium_version"] = info.pdfium_version;
}

std::expected<std::filesystem::path, std::string> save_anyway(const std::filesystem::path& saved_path) {
  // A file that is gone is reported before any rename is tried.
  if (!metadata_readable(saved_path)) {
    return std::unexpected("Couldn't rename \u2014 the file isn't there anymore: " + saved_path.string());
  }
  const std::string name = saved_path.has_filename() ? saved_path.filename().string() : std::string();
  const std::string lower = lowercase(name);
  // A name already ending in ".unredacted.pdf", in any case, is kept as is:
  // "Report.UNREDACTED.pdf" isn't renamed.
  if (ends_with(lower, ".unredacted.pdf")) return saved_path;
  // "Scan.PDF" gives the stem "Scan". A name without ".pdf" keeps it whole: "notes" becomes
  // "notes.UNREDACTED.pdf".
  const std::string stem = ends_with(lower, ".pdf") ? name.substr(0, name.size() - 4) : name;
  // An earlier kept file may already have the warning name: the next free
  // one is taken (" (2)", " (3)", …), never an existing file replaced.
  for (unsigned n = 1; n <= kMaxWarningNames; ++n) {
    // n = 1 gives ".UNREDACTED.pdf", and n = 2 gives ".UNREDACTED (2).pdf".
    const std::string suffix = n == 1 ? ".UNREDACTED.pdf" : ".UNREDACTED (" + std::to_string(n) + ").pdf";
    const std::filesystem::path target = saved_path.parent_path() / (stem + suffix);
    if (auto renamed = rename_without_replacing(saved_path, target); !renamed) {
      // Only a taken name moves on to the next number. Any other error stops, leaving the file at
      // its old path.
      if (renamed.error() == EEXIST) continue;
      return std::unexpected("Couldn't rename to " + target.string() + ": " + std::strerror(renamed.error()) +
                             ". The file is still at " + saved_path.string() + ".");
    }
    return target;
  }
  return std::unexpected("Couldn't rename \u2014 every warning name next to it is taken. The file is still at " +
                         saved_path.string() + ".");
}

std::expected<void, std::string> discard_redacted(const std::filesystem::path& saved_path, const TrashFunction& trash) {
  // A file already gone counts as discarded without calling trash.
  if (!metadata_readable(saved_path)) return {};
  if (auto moved = trash(saved_path); !moved) {
    return std::unexpected("Couldn't move " + saved_path.string() + " to Trash: " + moved.error() +
                           ". You can drag it to the Trash yourself if you want to discard it.");
  }
  return {};
}

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!moved) {
    // The message is copied before the error is freed.
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

std::filesystem::path fixture_pdf_path() {
  // The variable is used only when it is valid UTF-8; otherwise the build-time sample is used.
  if (const char* value = std::getenv("QUORVANE_FIXTURE_PDF"); value != nullptr && is_valid_utf8(value)) {
    return value;
  }
  return QUORVANE_SAMPLE_PDF;
}

std::expected<TestPdfInfo, std::string> load_test_pdf(AppState& state) {
  // The guard keeps the lock until the function returns, across both reads of the file.
  auto guard = TRY(state.pdfium.lock());
  const std::filesystem::path fixture = fixture_pdf_path();
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(fixture, error);
  // If the path can't be canonicalised, it is reported as given.
  if (error) canonical = fixture;
  // The fixture path itself is opened, not the canonical one.
  auto dimensions = TRY(page_one_dimensions(fixture));
  auto chars = TRY(page_text_length(fixture, 0));
  return TestPdfInfo{canonical.string(),
                     dimensions.page_count,
                     dimensions.width_pt,
                     dimensions.height_pt,
                     chars,
                     "quorvane-pdfium " + std::string(kVersion)};
}

std::expected<RenderedPageWire, std::string> render_page(AppState& state, const std::filesystem::path& path,
                                                         std::int32_t page_index, float scale) {
  // The lock is held through rendering and through the conversion to the wire form.
  auto guard = TRY(state.pdfium.lock());
  auto rendered = TRY(render_page_bytes(path, page_index, scale));
  return RenderedPageWire::from_render(std::move(rendered));
}

}  // namespace quorvane::app
