// Reading a whole file, and replacing a file's content so that no reader ever
// sees it half-written and a failure leaves the old content: every rewrite of
// a saved document goes through here. The files still being written are
// known, so that the program's exit path removes them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// Writes the new content into an open descriptor; the failure is a text.
using ContentWriter = std::function<std::expected<void, std::string>(int fd)>;

// Writes the new content of `path` (created when missing) through `write`
// into a new file beside it and renames that over the old one. A symbolic
// link is written through (the file it names is replaced and the link
// stays), an existing file keeps its permission bits, a new one gets 0666
// before the umask, and the data reaches the disk before the rename. The
// temporary name is short, so every name the folder allows works. On failure
// the temporary file is gone, the old content stays, and the text is the
// system's error text (or the writer's).
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const ContentWriter& write);

// replace_file with `bytes` as the new content.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; the
// failure is the system's error text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// The whole file, read in one piece; the failure is the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// The file a write to `path` lands in: symbolic links of the last component
// followed one by one, so a dangling link leads to the file it would create.
std::filesystem::path write_target(const std::filesystem::path& path);

// An open file without a name in the system's temporary folder, for content
// that must never outlive the process: it is gone when its descriptor is
// closed, even when the process is killed. While it is open, `path()`
// reopens it (a reader that takes a path reads it through that name).
class AnonymousFile {
 public:
  // The failure is the system's error text.
  static std::expected<AnonymousFile, std::string> create();

  AnonymousFile(AnonymousFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AnonymousFile& operator=(AnonymousFile&& other) noexcept;
  AnonymousFile(const AnonymousFile&) = delete;
  AnonymousFile& operator=(const AnonymousFile&) = delete;
  ~AnonymousFile();

  int fd() const { return fd_; }
  std::filesystem::path path() const;

 private:
  explicit AnonymousFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file this process writes under a name of its own before it moves into
// place: the temporary of replace_file, or a saved document while it is
// checked. It is created new (never an existing file) and removed when it
// goes out of scope unless moved into place first. Until then the exit path's
// remove_unfinished_files removes it as well, so a process that ends part-way
// leaves none behind.
class UnfinishedFile {
 public:
  // A file in the folder of `target`, named `prefix`, six random letters or
  // digits and `suffix`, open for writing, with the permission bits `target`
  // has (0666 before the umask when there is none). The failure is the
  // system's error text.
  static std::expected<UnfinishedFile, std::string> beside(const std::filesystem::path& target,
                                                           std::string_view prefix, std::string_view suffix);

  UnfinishedFile(UnfinishedFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
  }
  UnfinishedFile& operator=(UnfinishedFile&&) = delete;
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;
  ~UnfinishedFile();

  const std::filesystem::path& path() const { return path_; }
  // The descriptor it was created with, until it is closed.
  int fd() const { return fd_; }
  // The failure is the system's error text.
  std::expected<void, std::string> close();
  // Closes it and renames it to `target`, after which it is the caller's.
  // Once the process is ending this is refused and the file is removed.
  std::expected<void, std::string> move_to(const std::filesystem::path& target);

 private:
  UnfinishedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;  // empty once moved into place
  int fd_ = -1;
};

// Removes every unfinished file, and makes creating or moving one fail from
// now on: for the program's exit path, just before the process ends. It takes
// a lock, so it must not run in a signal handler.
void remove_unfinished_files();

}  // namespace quorvane
