#include "core/files.h"

#include "core/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The limit the system puts on following links.
constexpr int kMaxLinkHops = 40;

std::string system_error_text(int error) { return std::strerror(error); }

// A new file in `folder` under a short name of its own.
std::expected<std::pair<int, fs::path>, std::string> create_temporary(const fs::path& folder, int access = O_WRONLY,
                                                                      mode_t mode = 0666) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    fs::path candidate =
        folder / (".quorvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
    const int fd = ::open(candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair(fd, std::move(candidate));
    if (errno != EEXIST || attempt == 100) return std::unexpected(system_error_text(errno));
  }
}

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
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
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
    if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) return target;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return target;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& path, const ContentWriter& write) {
  const fs::path target = write_target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat old_stat {};
  const bool keep_mode = ::stat(target.c_str(), &old_stat) == 0;

  auto temporary = TRY(create_temporary(folder));
  const auto& [fd, temporary_path] = temporary;
  std::expected<void, std::string> done;
  if (keep_mode && ::fchmod(fd, old_stat.st_mode & 07777) != 0) done = std::unexpected(system_error_text(errno));
  if (done) done = write(fd);
  if (done && ::fsync(fd) != 0) done = std::unexpected(system_error_text(errno));
  if (::close(fd) != 0 && done) done = std::unexpected(system_error_text(errno));
  if (done && ::rename(temporary_path.c_str(), target.c_str()) != 0) done = std::unexpected(system_error_text(errno));
  if (!done) {
    ::unlink(temporary_path.c_str());
    return done;
  }
  sync_folder(folder);
  return {};
}

std::expected<void, std::string> replace_file_contents(const fs::path& path, std::string_view bytes) {
  return replace_file(path, [bytes](int fd) { return write_all(fd, bytes); });
}

std::expected<AnonymousFile, std::string> AnonymousFile::create() {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: the name is removed at once.
    auto named = TRY(create_temporary(folder, O_RDWR, 0600));
    ::unlink(named.second.c_str());
    fd = named.first;
  }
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

fs::path AnonymousFile::path() const { return fs::path("/proc/self/fd") / std::to_string(fd_); }

RemovedUnlessKept::~RemovedUnlessKept() {
  if (!kept_) ::unlink(path_.c_str());
}

}  // namespace quorvane
