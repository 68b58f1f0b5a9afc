// Reading a whole file, replacing a file's content in one step (long names,
// links, permissions and failures part-way), and the files still being
// written when the program ends.
#include "core/files.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

using testing::names_in;

// Keeps only the permission bits (the low twelve bits of st_mode) and returns 0 when stat fails,
// so a file that does not exist compares as mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each case starts in a fresh folder, calls replace_file_contents on either the plain name or a
// link to it, then checks the content, the permissions, that a link is still a link, and that no
// other name is left in the folder.
TEST(ReplaceFile, WritesWhereTheNameLeadsAndKeepsWhatTheFileWas) {
  const std::string longest(NAME_MAX, 'n');
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // files written before, "old" each
    const char* link_target;  // the written name is a link to this, when set
    mode_t mode;  // given to the existing file, when not 0
    std::string written;  // the name that must hold the new content
  };
  const Case cases[] = {
      {"a new file", {}, nullptr, 0, "out.pdf"},
      {"the longest name the folder allows", {}, nullptr, 0, longest},
      {"an existing file keeps its permissions", {"out.pdf"}, nullptr, 0640, "out.pdf"},
      {"a link is written through", {"real.pdf"}, "real.pdf", 0600, "real.pdf"},
      {"a dangling link creates its target", {}, "made.pdf", 0, "made.pdf"},
  };
  // The umask can only be read by setting it, so it is set and at once put back; new files then
  // get 0666 & ~umask, e.g. 0644 under 022.
  const mode_t umask_value = ::umask(022);
  ::umask(umask_value);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const std::string& name : c.existing) dir.write(name, "old");
    // In a link case the name handed to replace_file_contents is "link.pdf", and the new content
    // must land in the link's target, c.written.
    const std::string name = c.link_target ? "link.pdf" : c.written;
    if (c.link_target) fs::create_symlink(c.link_target, dir.path() / name);
    // The mode goes on c.written, which in a link case is the target, so it is the target's
    // permissions that must survive.
    if (c.mode != 0) ::chmod((dir.path() / c.written).c_str(), c.mode);

    auto replaced = replace_file_contents(dir.path() / name, "new content");
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(testing::read_file(dir.path() / c.written), "new content");
    EXPECT_EQ(mode_of(dir.path() / c.written), c.mode != 0 ? c.mode : 0666 & ~umask_value);
    EXPECT_EQ(fs::is_symlink(dir.path() / name), c.link_target != nullptr);
    // Expected listing: the files written before, plus the link, plus the written name once. For
    // the dangling link this is {} + "link.pdf" + "made.pdf".
    std::vector<std::string> expected = c.existing;
    if (c.link_target) expected.push_back(name);
    if (std::find(expected.begin(), expected.end(), c.written) == expected.end()) expected.push_back(c.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
  }
}

TEST(ReplaceFile, AFailureLeavesTheOldContentAndNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path path = dir.write("out.pdf", "old");
  // The writer writes part of the content and then reports failure; replace_file must pass that
  // error through unchanged and must not leave the partial bytes in place of "old".
  auto failed = replace_file(path, [](int fd) -> std::expected<void, std::string> {
    (void)write_all(fd, "half of it");
    return std::unexpected(std::string("the writer gave up"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the writer gave up");
  EXPECT_EQ(testing::read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.pdf"});

  // With no parent folder, the error is the system's message text for the failed call.
  auto no_folder = replace_file_contents(dir.path() / "missing" / "out.pdf", "x");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), "No such file or directory");
}

TEST(AnonymousFile, HoldsWhatIsWrittenUnderNoNameAndReopensThroughItsPath) {
  testing::TempDir dir;
  // TMPDIR points at the test folder, so any named file the call creates would show up in
  // names_in.
  testing::ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  auto file = AnonymousFile::create();
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(write_all(file->fd(), "pages in between").has_value());
  struct stat info {};
  ASSERT_EQ(::fstat(file->fd(), &info), 0);
  // A link count of 0 means no folder holds a name for the file, yet reading through path() still
  // returns what was written.
  EXPECT_EQ(info.st_nlink, 0u);  // no name anywhere, so nothing is left behind
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_EQ(testing::read_file(file->path()), "pages in between");
  const int fd = file->fd();
  AnonymousFile moved = std::move(*file);
  EXPECT_EQ(moved.fd(), fd);
  // Moving hands over the descriptor and leaves -1 behind, so only one object owns it.
  EXPECT_EQ(file->fd(), -1);
}

TEST(UnfinishedFile, LiesBesideItsTargetUntilMovedThereAndIsRemovedOtherwise) {
  const mode_t umask_value = ::umask(022);
  ::umask(umask_value);
  struct Case {
    const char* name;
    mode_t existing_mode;  // of a file already at the target, when not 0
    bool moved;
  };
  const Case cases[] = {
      {"a new file dropped", 0, false},
      {"a new file moved into place", 0, true},
      {"over an existing file, dropped", 0640, false},
      {"over an existing file, moved into place", 0604, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path target = dir.path() / "saved.pdf";
    if (c.existing_mode != 0) {
      dir.write("saved.pdf", "older");
      ASSERT_EQ(::chmod(target.c_str(), c.existing_mode), 0);
    }
    {
      // The file lives only inside this block. Its name is the prefix (16 characters), then 6
      // more, then ".pdf" (4 characters): 26 in all.
      auto file = UnfinishedFile::beside(target, ".saved.quorvane-", ".pdf");
      ASSERT_TRUE(file.has_value()) << file.error();
      const std::string name = file->path().filename();
      EXPECT_EQ(file->path().parent_path(), dir.path());
      EXPECT_TRUE(name.starts_with(".saved.quorvane-") && name.ends_with(".pdf") && name.size() == 26) << name;
      // A new file copies the mode of a file already at the target; with no such file it gets the
      // umask default.
      EXPECT_EQ(mode_of(file->path()), c.existing_mode != 0 ? c.existing_mode : 0666 & ~umask_value);
      ASSERT_TRUE(write_all(file->fd(), "checked").has_value());
      if (c.moved) {
        // The file is moved into a second object first, so that move_to is shown to work on a
        // moved-to object while the moved-from one is destroyed without removing anything.
        UnfinishedFile moved = std::move(*file);
        auto placed = moved.move_to(target);
        ASSERT_TRUE(placed.has_value()) << placed.error();
      }
    }
    // When the file is dropped at the end of the block it is removed. Any older file at the target
    // keeps "older", and with no older file the folder ends empty.
    if (c.moved || c.existing_mode != 0) {
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"saved.pdf"});
      EXPECT_EQ(testing::read_file(target), c.moved ? "checked" : "older");
    } else {
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    }
  }
}

// The exit path, run in a child process as the program runs it when its
// window closes: a document still being checked and a rewrite half-way go
// with it, and nothing is created or moved into place afterwards.
TEST(UnfinishedFileDeathTest, TheExitPathRemovesEveryFileStillBeingWritten) {
  testing::TempDir dir;
  const fs::path earlier = dir.write("earlier.pdf", "old");
  const fs::path saved = dir.path() / "saved.pdf";
  // The child exits 0 only when, after remove_unfinished_files, the rewrite fails with "the
  // program is ending", a new unfinished file cannot be made and move_to refuses. The parent then
  // finds that no temporary file remains and "earlier.pdf" still holds "old".
  EXPECT_EXIT(
      {
        auto checked = UnfinishedFile::beside(saved, ".saved.quorvane-", ".pdf");
        if (!checked) std::_Exit(2);
        auto rewrite = replace_file(earlier, [](int fd) -> std::expected<void, std::string> {
          (void)write_all(fd, "half");
          // This is called from inside the writer, half-way through the rewrite, so the rest of
          // the write and the final replace happen after the exit path has run.
          remove_unfinished_files();
          return write_all(fd, " and the rest");
        });
        const bool refused = !rewrite && rewrite.error() == "the program is ending" &&
                             !UnfinishedFile::beside(saved, ".saved.quorvane-", ".pdf") &&
                             !checked->move_to(saved);
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"earlier.pdf"});
  EXPECT_EQ(testing::read_file(earlier), "old");
}

TEST(ReadWholeFile, ReadsEveryByteOrNamesTheSystemError) {
  testing::TempDir dir;
  // More than three read blocks, with a NUL and every other byte value in it.
  std::string bytes;
  // 31 is odd, so it has no common factor with 256, and i * 31 % 256 runs through all 256 byte
  // values, 0 included, in every 256 consecutive bytes.
  for (size_t i = 0; i < 3 * 65536 + 7; ++i) bytes += static_cast<char>(i * 31 % 256);
  const struct {
    const char* name;
    fs::path path;
    std::string content;
    std::string failure;
  } cases[] = {
      {"several blocks", dir.write("long.bin", bytes), bytes, ""},
      {"empty file", dir.write("empty.bin", ""), "", ""},
      {"missing file", dir.path() / "missing.bin", "", "No such file or directory"},
      {"folder", dir.path(), "", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_whole_file(c.path);
    if (c.failure.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, c.content);
    } else {
      ASSERT_FALSE(read.has_value());
      // The failure text is the system's message alone, with no path in it.
      EXPECT_EQ(read.error(), c.failure);
    }
  }
}

}  // namespace
}  // namespace quorvane
