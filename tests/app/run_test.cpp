// Start-up of the real program when PDFium cannot be bound, and its end
// while a save is still running.
#include "app/exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>

#include "app/dispatcher.h"
#include "app/executors.h"
#include "pdfium/pdfium_binding.h"
#include "support/desktop_session.h"
#include "support/fixtures.h"
#include "support/redact_fixtures.h"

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

// Recognition that never answers: a save that reaches it (after its file is
// written and checked as text) waits there until the process ends.
class RecognitionThatNeverAnswers : public OcrEngine {
 public:
  explicit RecognitionThatNeverAnswers(std::promise<void>& reached) : reached_(reached) {}
  std::future<OcrResult> ocr_page(PageRaster) const override {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) reached_.set_value();
    return answers_.emplace_back().get_future();
  }

 private:
  std::promise<void>& reached_;
  mutable std::mutex mutex_;
  mutable std::deque<std::promise<OcrResult>> answers_;
};

struct NoDesktop : app::Platform {
  std::expected<void, std::string> move_to_trash(const std::filesystem::path&) override {
    return std::unexpected(std::string("no trash here"));
  }
  void emit_progress(const OcrProgress&) override {}
};

// A save that answers has ended before recognition: the child says so and stops.
struct NoAnswerExpected : app::Reply {
  [[noreturn]] static void answered(const Json& value) {
    std::fprintf(stderr, "the save answered: %s\n", value.dump().c_str());
    std::_Exit(3);
  }
  void ok(Json value) override { answered(value); }
  void err(Json value) override { answered(value); }
};

// Starts a save of `input` to `output` as the window does and, once it has
// reached recognition, ends the program as closing the window does.
[[noreturn]] void quit_during_save(const std::filesystem::path& input, const std::filesystem::path& output) {
  if (!bind_pdfium()) std::_Exit(2);
  std::promise<void> reached;
  std::future<void> saving = reached.get_future();
  AppState state(PdfiumHandle{}, std::make_unique<RecognitionThatNeverAnswers>(reached));
  app::ThreadPoolExecutor serial(1), tasks(1);
  NoDesktop platform;
  app::Dispatcher dispatcher(state, platform, serial, tasks);
  const Json findings = detect_in_page(page_text_of(input, 0), 0, {"Nightjar"}, true).value();
  dispatcher.dispatch("apply_redactions",
                      {{"inputPath", input.string()},
                       {"outputPath", output.string()},
                       {"detections", findings},
                       {"ocrPagesPending", Json::array()}},
                      std::make_shared<NoAnswerExpected>());
  saving.wait();
  app::end_program(0);
}

// The window closes while a save runs on the task thread: neither the
// chosen name nor anything half-written is left in the folder.
TEST(Quitting, DuringASaveLeavesNothingInTheFolder) {
  TempDir dir;
  const std::filesystem::path input =
      dir.write("in.pdf", make_pdf({FixturePage{.texts = {{.text = "Project Nightjar", .x = 72, .y = 700}}}}));
  const std::filesystem::path folder = dir.path() / "saved";
  std::filesystem::create_directory(folder);
  EXPECT_EXIT(quit_during_save(input, folder / "redacted.pdf"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane::testing
