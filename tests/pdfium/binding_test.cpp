/*
 * Tests how the PDFium library directory is chosen and how binding its entry points behaves.
 * search_pdfium_lib_dir is driven with explicit inputs over a tree of real files, directories and
 * symbolic links, and pdfium_lib_dir is checked to read the override from the environment.
 * bind_pdfium is checked to keep its first table on a second call, to fail without keeping a table
 * when the library or an entry point is missing, and to end the program when its directory is not
 * UTF-8. Failures that would touch process-wide state run in child processes: death tests, and a
 * spawned copy of this executable.
 */
#include "pdfium/pdfium_binding.h"

#include "core/build_info.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// This is the process environment, copied for the spawned child so it keeps every variable except
// the override.
extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Creates parent directories first; the single byte only makes the file exist.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(PdfiumLibDir, SearchOrder) {
  testing::TempDir tmp;
  const fs::path t = tmp.path();
  fs::create_directories(t / "override_empty");
  touch(t / "override_file");
  fs::create_directory_symlink(t / "override_empty", t / "override_link");
  fs::create_directory_symlink(t / "nowhere", t / "override_dangling");
  // The directory name is a byte that is not valid UTF-8, used as an override that must be
  // ignored.
  fs::create_directories(t / "\xff");
  // Each tree below is one executable layout: the library in ../Frameworks, in both bin and
  // ../Frameworks, in ../Resources/lib, in lib below bin, through a link, through a broken link,
  // or nowhere.
  touch(t / "app" / "Frameworks" / "libpdfium.so");
  touch(t / "both" / "bin" / "libpdfium.so");
  touch(t / "both" / "Frameworks" / "libpdfium.so");
  touch(t / "res" / "Resources" / "lib" / "libpdfium.so");
  touch(t / "sub" / "bin" / "lib" / "libpdfium.so");
  touch(t / "linked" / "real.so");
  fs::create_directories(t / "linked" / "bin");
  fs::create_symlink(t / "linked" / "real.so", t / "linked" / "bin" / "libpdfium.so");
  fs::create_directories(t / "dangling" / "bin");
  fs::create_symlink(t / "nowhere.so", t / "dangling" / "bin" / "libpdfium.so");
  fs::create_directories(t / "none" / "bin");
  // The executables' directories exist, as they do for a running program.
  fs::create_directories(t / "app" / "MacOS");
  fs::create_directories(t / "res" / "bin");
  fs::create_directories(t / "buildlib");

  // The fallback is built from the source directory with its .. kept, and the case that reaches it
  // expects this exact text, because the search returns it without checking it.
  const fs::path fallback = t / "src" / ".." / "vendor" / "pdfium" / "linux-x86_64" / "lib";
  struct Case {
    std::string label;
    std::optional<std::string> override_dir;
    std::optional<fs::path> executable;
    fs::path build_lib_dir;
    fs::path expected;
  };
  // The search order shown by these cases: an existing override is returned as given, whatever it
  // names; otherwise a library next to the executable, its own directory before ../Frameworks;
  // then the build directory if it exists; then the source fallback.
  const std::vector<Case> cases = {
      {"override wins without the library in it", (t / "override_empty").string(), t / "both" / "bin" / "exe",
       t / "buildlib", t / "override_empty"},
      {"override may name any entry", (t / "override_file").string(), t / "both" / "bin" / "exe", t / "buildlib",
       t / "override_file"},
      {"override through a symbolic link", (t / "override_link").string(), std::nullopt, t / "buildlib",
       t / "override_link"},
      {"relative override is returned unchanged", ".", std::nullopt, t / "buildlib", "."},
      {"missing override is ignored", (t / "missing").string(), t / "app" / "MacOS" / "exe", t / "buildlib",
       t / "app" / "MacOS" / "../Frameworks"},
      {"dangling override is ignored", (t / "override_dangling").string(), std::nullopt, t / "buildlib",
       t / "buildlib"},
      {"override that is not UTF-8 is ignored", (t / "\xff").string(), std::nullopt, t / "buildlib", t / "buildlib"},
      {"empty override is ignored", "", std::nullopt, t / "buildlib", t / "buildlib"},
      {"executable's own directory beats ../Frameworks", std::nullopt, t / "both" / "bin" / "exe", t / "buildlib",
       t / "both" / "bin" / ""},
      {"../Resources/lib", std::nullopt, t / "res" / "bin" / "exe", t / "buildlib",
       t / "res" / "bin" / "../Resources/lib"},
      {"lib below the executable", std::nullopt, t / "sub" / "bin" / "exe", t / "buildlib", t / "sub" / "bin" / "lib"},
      {"library through a symbolic link", std::nullopt, t / "linked" / "bin" / "exe", t / "buildlib",
       t / "linked" / "bin" / ""},
      {"dangling library link does not count", std::nullopt, t / "dangling" / "bin" / "exe", t / "buildlib",
       t / "buildlib"},
      {"nothing next to the executable", std::nullopt, t / "none" / "bin" / "exe", t / "buildlib", t / "buildlib"},
      {"executable unknown", std::nullopt, std::nullopt, t / "buildlib", t / "buildlib"},
      {"executable without a parent", std::nullopt, fs::path("exe"), t / "buildlib", t / "buildlib"},
      {"last fallback is unchecked", std::nullopt, t / "none" / "bin" / "exe", t / "nobuildlib", fallback},
  };
  for (const Case& c : cases) {
    const PdfiumSearchInputs inputs{c.override_dir, c.executable, c.build_lib_dir, t / "src"};
    // Native strings are compared, so a trailing separator and any unresolved .. must match
    // exactly.
    EXPECT_EQ(search_pdfium_lib_dir(inputs).native(), c.expected.native()) << c.label;
  }
  // The executable's directory ends with a separator.
  const PdfiumSearchInputs both{std::nullopt, t / "both" / "bin" / "exe", t / "buildlib", t / "src"};
  EXPECT_TRUE(search_pdfium_lib_dir(both).native().ends_with("/bin/"));
}

TEST(PdfiumLibDir, ReadsTheOverrideFromTheEnvironment) {
  testing::TempDir tmp;
  // An overwrite flag of 1 replaces any value the environment already had.
  ASSERT_EQ(setenv(kPdfiumDirEnv, tmp.path().c_str(), 1), 0);
  EXPECT_EQ(pdfium_lib_dir(), tmp.path());
  ASSERT_EQ(setenv(kPdfiumDirEnv, (tmp.path() / "missing").c_str(), 1), 0);
  const fs::path searched = pdfium_lib_dir();
  // The variable is unset before the second call, so that call searches with no override at all; a
  // missing override must give the same result as none.
  ASSERT_EQ(unsetenv(kPdfiumDirEnv), 0);
  EXPECT_EQ(searched, pdfium_lib_dir());
  // The build directory is expected only where it exists; otherwise the search goes on past it.
  if (fs::exists(fs::path(kBuildPdfiumLibDir))) {
    EXPECT_EQ(searched, fs::path(kBuildPdfiumLibDir));
  }
}

TEST(BindPdfium, SecondCallKeepsTheFirstTable) {
  auto first = bind_pdfium();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(pdfium::is_bound());
  // The table's address is kept so the second call can be checked to leave that same table in
  // place.
  const pdfium::Api* table = &pdfium::api();
  auto second = bind_pdfium();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(&pdfium::api(), table);
  // Every entry point resolved, the vendored library's instance and
  // glyph-removal functions too.
#define QUORVANE_EXPECT_RESOLVED(name) EXPECT_NE(table->name, nullptr) << #name;
  // Each function list expands to one EXPECT_NE per name, so a name added to a list is checked
  // with no change to this test.
  QUORVANE_PDFIUM_FUNCTIONS(QUORVANE_EXPECT_RESOLVED)
  QUORVANE_PDFIUM_HOST_FUNCTIONS(QUORVANE_EXPECT_RESOLVED)
  QUORVANE_PDFIUM_GLYPH_FUNCTIONS(QUORVANE_EXPECT_RESOLVED)
  EXPECT_TRUE(pdfium::has_glyph_removal(*table));
#undef QUORVANE_EXPECT_RESOLVED
}

// Runs in a fresh process: binding from `dir` fails with a text containing
// `expected`, nothing is kept, and binding from the default place then works.
void expect_failed_bind_then_retry(const fs::path& dir, const std::string& expected) {
  // The threadsafe style re-executes the test binary and runs only this test in the child, so
  // state bound in the parent does not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 2 if the bind succeeded or kept a table, 3 if the error lacks `expected`,
  // and 4 if the retry without the override failed. The stderr pattern also requires that the
  // failure text was printed.
  EXPECT_EXIT(
      {
        setenv(kPdfiumDirEnv, dir.c_str(), 1);
        auto failed = bind_pdfium();
        unsetenv(kPdfiumDirEnv);
        if (failed.has_value() || pdfium::is_bound()) std::_Exit(2);
        std::fprintf(stderr, "failure: %s\n", failed.error().c_str());
        if (failed.error().find(expected) == std::string::npos) std::_Exit(3);
        auto retried = bind_pdfium();
        std::_Exit(retried.has_value() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "failure: ");
}

TEST(BindPdfiumDeathTest, OverrideWithoutTheLibraryFailsWithTheLoadersText) {
  testing::TempDir empty;
  // The loader's message names the full path it tried, which is the library file inside the empty
  // directory.
  expect_failed_bind_then_retry(empty.path(), (empty.path() / "libpdfium.so").string());
}

TEST(BindPdfiumDeathTest, MissingEntryPointIsNamed) {
  testing::TempDir dir;
  // A loadable library that is not PDFium.
  const fs::path other = "/lib/x86_64-linux-gnu/libz.so.1";
  // The test is skipped where that library is not at this path.
  if (!fs::exists(other)) GTEST_SKIP() << other << " not present";
  // Under the PDFium file name the library loads, but symbol lookup fails, and the error is
  // expected to name FPDF_InitLibrary.
  fs::create_symlink(other, dir.path() / "libpdfium.so");
  expect_failed_bind_then_retry(dir.path(), "FPDF_InitLibrary");
}

// This variable is set only in the spawned child, so the same test takes the child branch there.
constexpr const char* kChildEnv = "QUORVANE_TEST_BIND_CHILD";

TEST(BindPdfium, DirectoryThatIsNotUtf8EndsTheProgram) {
  // In the child, bind_pdfium finds the library beside its executable in the non-UTF-8 directory
  // and is expected to end the process itself. Reaching _Exit(0) would fail the parent's exit-code
  // check.
  if (std::getenv(kChildEnv) != nullptr) {
    // The copied executable: its own directory holds the library.
    (void)bind_pdfium();
    std::_Exit(0);
  }
  const fs::path library = pdfium_lib_dir() / kPdfiumLibraryFile;
  ASSERT_TRUE(fs::exists(library)) << library;
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "\xff\xfe";
  fs::create_directories(dir);
  const fs::path exe = dir / "binding_test";
  // The running binary is copied so that its own directory, the one the executable-relative search
  // uses, is the non-UTF-8 path.
  fs::copy_file("/proc/self/exe", exe);
  // owner_all lets this user run the copy.
  fs::permissions(exe, fs::perms::owner_all);
  // The link puts the library in the executable's own directory, where the search finds it once
  // the override is gone.
  fs::create_symlink(fs::absolute(library), dir / kPdfiumLibraryFile);

  std::vector<std::string> env_storage = {std::string(kChildEnv) + "=1"};
  // The override variable is dropped so the child's search falls through to the executable's
  // directory.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string(*e).starts_with(std::string(kPdfiumDirEnv) + "=")) env_storage.push_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The filter limits the child's run to this one test.
  std::string filter = "--gtest_filter=BindPdfium.DirectoryThatIsNotUtf8EndsTheProgram";
  std::string exe_text = exe.string();
  char* argv[] = {exe_text.data(), filter.data(), nullptr};

  const fs::path stderr_file = tmp.path() / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to a file so the message can be checked, and its stdout is discarded.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child must exit normally with a code, not die from a signal, before its status is
  // compared.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(testing::read_file(stderr_file).find("pdfium directory path is not valid UTF-8\n"), std::string::npos)
      << testing::read_file(stderr_file);
}

}  // namespace
}  // namespace quorvane
