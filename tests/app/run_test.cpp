// Start-up of the real program when PDFium cannot be bound.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/desktop_session.h"
#include "support/fixtures.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// An override directory that exists wins the library search even when it is
// empty, so neither the copy next to the build nor the repository's library
// is reachable. The program is also run from a copy in a directory of its
// own, so nothing sits next to the executable.
TEST(Startup, WithoutPdfiumPrintsTheFourLineMessageAndExits101) {
  TempDir dir;
  const std::filesystem::path empty = dir.path() / "no-pdfium";
  std::filesystem::create_directory(empty);
  const std::filesystem::path program = dir.path() / "bin" / "quorvane";
  std::filesystem::create_directory(program.parent_path());
  std::filesystem::copy_file(QUORVANE_PROGRAM, program);

  auto result = run_program({.argv = {program.string(), "--ignored", "argument"},
                             // No display: had start-up gone on, it could not open a window either.
                             .environment = {"QUORVANE_PDFIUM_DIR=" + empty.string(), "DISPLAY", "WAYLAND_DISPLAY",
                                             "ASAN_OPTIONS=detect_leaks=0"}},
                            60s);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_status, 101);

  const std::string& text = result->standard_error;
  const std::string failure_start = "Failed to bind to PDFium: ";
  ASSERT_TRUE(text.starts_with(failure_start)) << text;
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = text.substr(0, first_end);
  EXPECT_TRUE(first.ends_with(".")) << first;
  EXPECT_NE(first.find((empty / "libpdfium.so").string()), std::string::npos) << "names the loader's error: " << first;
  EXPECT_EQ(text.substr(first_end + 1), "Looked in: " + empty.string() +
                                            ".\n"
                                            "Make sure scripts/vendor-pdfium.sh has been run for this platform,\n"
                                            "or set QUORVANE_PDFIUM_DIR to override the search path.\n");
}

// PDFium binds (the repository's library, found by the build-time
// directory), but there is no display to open the window on.
TEST(Startup, WithoutADisplayReportsThatRunningFailedAndExits101) {
  auto result = run_program({.argv = {QUORVANE_PROGRAM},
                             .environment = {"QUORVANE_PDFIUM_DIR", "DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND=x11",
                                             "ASAN_OPTIONS=detect_leaks=0"}},
                            60s);
  ASSERT_TRUE(result.has_value()) << result.error();
  if (result->standard_error.starts_with("Failed to bind to PDFium")) GTEST_SKIP() << "no PDFium library here";
  EXPECT_EQ(result->exit_status, 101);
  EXPECT_NE(result->standard_error.find("error while running the application: cannot open the display\n"),
            std::string::npos)
      << result->standard_error;
}

}  // namespace
}  // namespace quorvane::testing
