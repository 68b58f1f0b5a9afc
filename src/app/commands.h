// The bodies of the shell's own small commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "commands/app_state.h"
#include "core/json_util.h"
#include "pdfium/render.h"

namespace quorvane::app {

struct BuildInfo {
  std::string version;
  std::uint64_t build_unix_ts = 0;
};
void to_json(Json& json, const BuildInfo& info);
BuildInfo build_info();

struct TestPdfInfo {
  std::string path;
  std::int32_t total_pages = 0;
  float page_one_pt_width = 0;
  float page_one_pt_height = 0;
  std::uint64_t page_one_text_chars = 0;
  std::string pdfium_version;
};
void to_json(Json& json, const TestPdfInfo& info);

// Keeps a saved output under a warning name (".UNREDACTED.pdf", or the next
// free one: ".UNREDACTED (2).pdf", …); the result is the path that now holds
// the file. Nothing already at a warning name is replaced.
std::expected<std::filesystem::path, std::string> save_anyway(const std::filesystem::path& saved_path);

// Moves a saved output to the trash; a file that is already gone is fine.
using TrashFunction = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
std::expected<void, std::string> discard_redacted(const std::filesystem::path& saved_path, const TrashFunction& trash);

// The freedesktop trash, through GIO.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// QUORVANE_FIXTURE_PDF when set, else the sample fixed at build time.
std::filesystem::path fixture_pdf_path();

std::expected<TestPdfInfo, std::string> load_test_pdf(AppState& state);
std::expected<RenderedPageWire, std::string> render_page(AppState& state, const std::filesystem::path& path,
                                                         std::int32_t page_index, float scale);

}  // namespace quorvane::app
