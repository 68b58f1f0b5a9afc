/*
 * Reads whole files and replaces a file's content atomically: replace_file follows symbolic links
 * with write_target, creates a temporary beside the target through UnfinishedFile::beside, lets
 * the writer fill it, flushes it, renames it over the target and flushes the folder. A
 * process-wide registry lists the temporary files by path under one mutex; creation, renaming,
 * destruction and remove_unfinished_files all take that mutex. Once remove_unfinished_files has
 * set the registry's ending flag, no temporary can be created or renamed into place. AnonymousFile
 * gives an unnamed temporary through O_TMPFILE, or a named one unlinked at once where that is
 * unsupported.
 */
#include "core/files.h"

#include "core/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The limit the system puts on following links.
constexpr int kMaxLinkHops = 40;

std::string system_error_text(int error) { return std::strerror(error); }

// A new file in `folder`, named `prefix`, six random letters or digits and
// `suffix`.
std::expected<std::pair<int, fs::path>, std::string> create_new_file(const fs::path& folder, std::string_view prefix,
                                                                     std::string_view suffix, int access,
                                                                     mode_t mode) {
  // 62 characters, so `pick` yields an index from 0 to 61.
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded once, so concurrent callers share no state and need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
  for (int attempt = 0;; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    name += suffix;
    fs::path candidate = folder / name;
    // O_EXCL makes the open fail with EEXIST instead of opening a file that already has the name,
    // which is how a collision is detected.
    const int fd = ::open(candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair(fd, std::move(candidate));
    // Only a collision is retried, with a new name; after 101 tries (attempts 0 to 100), or on any
    // other error, the system's text for errno is returned.
    if (errno != EEXIST || attempt == 100) return std::unexpected(system_error_text(errno));
  }
}

// The unfinished files of the process. Never destroyed: a thread may still
// use it while the process ends.
struct UnfinishedFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
  // Set by remove_unfinished_files; once true, beside and move_to refuse.
  bool ending = false;

  void forget(const fs::path& path) {
    // Only the first entry equal to the path is erased.
    const auto found = std::find(paths.begin(), paths.end(), path.native());
    if (found != paths.end()) paths.erase(found);
  }
};

UnfinishedFiles& unfinished_files() {
  // Allocated and never freed, so no static destructor runs at exit while another thread may still
  // lock the mutex.
  static auto* files = new UnfinishedFiles;
  return *files;
}

constexpr std::string_view kEnding = "the program is ending";

// A rename is durable once the folder's entry is on disk; failing to flush
// the folder loses nothing that was not at risk before, so it is not an error.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::string bytes;
  // Sized once: growing by doubling would hold up to twice a long file.
  struct stat info {};
  // A size of 0, as some system files report, skips the reservation; the loop below still reads
  // until end of file.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      // An interrupted read is retried.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_error_text(error));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

fs::path write_target(const fs::path& path) {
  fs::path target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    // Stops at the first component that is not a link or whose status can't be read;
    // symlink_status does not follow the link, so a dangling link still yields its target.
    if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) return target;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return target;
    // A relative link is resolved against the link's own folder: /a/doc.pdf linking to
    // ../b/doc.pdf gives /a/../b/doc.pdf.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  // After 40 hops the path reached is returned even if it is still a link.
  return target;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    // A short write drops the bytes already written and the loop writes the rest.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& path, const ContentWriter& write) {
  // The temporary is made in the resolved target's folder, so the rename replaces the file the
  // link names rather than the link.
  const fs::path target = write_target(path);
  auto temporary = TRY(UnfinishedFile::beside(target, ".quorvane-", ".tmp"));
  // On any failure from here on, the temporary's destructor closes and unlinks it and drops it
  // from the registry.
  TRY(write(temporary.fd()));
  // The data is flushed before the rename, so the target's name never points at content not yet on
  // disk.
  if (::fsync(temporary.fd()) != 0) return std::unexpected(system_error_text(errno));
  TRY(temporary.move_to(target));
  sync_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
  return {};
}

std::expected<void, std::string> replace_file_contents(const fs::path& path, std::string_view bytes) {
  // The lambda holds a view of `bytes`, which stays valid because replace_file calls the writer
  // before returning.
  return replace_file(path, [bytes](int fd) { return write_all(fd, bytes); });
}

std::expected<AnonymousFile, std::string> AnonymousFile::create() {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  // With O_TMPFILE the path names the folder to create an unnamed file in, readable and writable
  // only by its owner.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These error codes mean the kernel or file system lacks O_TMPFILE; any other error falls
  // through to the failure below.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: the name is removed at once.
    auto named = TRY(create_new_file(folder, ".quorvane-", ".tmp", O_RDWR, 0600));
    ::unlink(named.second.c_str());
    fd = named.first;
  }
  // Reached with fd < 0 only when the first open failed for another reason, so errno is still that
  // open's.
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return AnonymousFile(fd);
}

AnonymousFile& AnonymousFile::operator=(AnonymousFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AnonymousFile::~AnonymousFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The /proc/self/fd name reopens the file only within this process and only while fd_ is open.
fs::path AnonymousFile::path() const { return fs::path("/proc/self/fd") / std::to_string(fd_); }

std::expected<UnfinishedFile, std::string> UnfinishedFile::beside(const fs::path& target, std::string_view prefix,
                                                                   std::string_view suffix) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat old_stat {};
  // When the target can't be stat'ed (it doesn't exist yet), the new file keeps 0666 less the
  // umask.
  const bool keep_mode = ::stat(target.c_str(), &old_stat) == 0;
  UnfinishedFiles& files = unfinished_files();
  std::pair<int, fs::path> created;
  {
    // Created and listed in one step, so the exit path misses none.
    std::lock_guard lock(files.mutex);
    // After the exit path has run, no new temporary is created.
    if (files.ending) return std::unexpected(std::string(kEnding));
    // A creation failure returns here with the lock released by the guard and nothing listed.
    created = TRY(create_new_file(folder, prefix, suffix, O_WRONLY, 0666));
    files.paths.push_back(created.second.native());
  }
  UnfinishedFile file(std::move(created.second), created.first);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits; if
  // fchmod fails, `file`'s destructor removes it.
  if (keep_mode && ::fchmod(file.fd(), old_stat.st_mode & 07777) != 0) return std::unexpected(system_error_text(errno));
  return file;
}

UnfinishedFile::~UnfinishedFile() {
  (void)close();
  // An empty path means the file was moved into place or moved from, so there is nothing to
  // unlink.
  if (path_.empty()) return;
  UnfinishedFiles& files = unfinished_files();
  // Unlinking and forgetting under the lock keeps this from racing remove_unfinished_files over
  // the same path.
  std::lock_guard lock(files.mutex);
  ::unlink(path_.c_str());
  files.forget(path_);
}

std::expected<void, std::string> UnfinishedFile::close() {
  if (fd_ < 0) return {};
  // fd_ is set to -1 even when close fails, so the descriptor is never closed twice.
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> UnfinishedFile::move_to(const fs::path& target) {
  // If closing fails, the file keeps its name and path_, and the destructor removes it.
  TRY(close());
  UnfinishedFiles& files = unfinished_files();
  // Under the lock, so nothing is renamed into place once the exit path has
  // removed the unfinished files.
  std::lock_guard lock(files.mutex);
  if (files.ending) return std::unexpected(std::string(kEnding));
  // A failed rename keeps path_, so the destructor still removes the temporary.
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(system_error_text(errno));
  files.forget(path_);
  // Cleared so the destructor does not unlink the file now living under the target's name.
  path_.clear();
  return {};
}

void remove_unfinished_files() {
  UnfinishedFiles& files = unfinished_files();
  std::lock_guard lock(files.mutex);
  // The flag is set under the same lock as the unlinks, so no beside or move_to can slip in
  // between.
  files.ending = true;
  for (const std::string& path : files.paths) ::unlink(path.c_str());
  files.paths.clear();
}

}  // namespace quorvane
