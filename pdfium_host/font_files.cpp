// Read-only access for the module to the system's font folders, so PDFium
// can substitute installed fonts for fonts a document does not embed. Every
// other path is reported missing and nothing can be written. Each instance
// has its own table of open files; calls arrive with that instance's lock
// held, one at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_internal.h"

namespace {

// Emscripten's errno numbers, which differ from Linux's.
constexpr uint32_t kEACCES = 2;
// The __syscall imports return these negated through negated(); the WASI calls at the end of the
// file return them as they are.
constexpr uint32_t kEBADF = 8;
constexpr uint32_t kEINVAL = 28;
constexpr uint32_t kENOENT = 44;
constexpr uint32_t kENOTDIR = 54;
constexpr uint32_t kENOTTY = 59;
constexpr uint32_t kEROFS = 69;

// Module descriptors are keys into the instance's own table, not host descriptors; numbering
// starts here so no open file is ever given 0, 1 or 2.
constexpr uint32_t kFirstFd = 3;  // 0 to 2 are the console streams
// Each entry written by getdents64 takes this fixed size: inode at 0, offset at 8, record length
// at 16, type at 18, and the name from 19. The name is cut to 255 bytes so the zero fill still
// ends it.
constexpr uint32_t kDirentBytes = 280;

// Syscall-style results are negative error numbers carried in a u32; for example kENOENT, 44,
// becomes 0xFFFFFFD4.
uint32_t negated(uint32_t error) { return static_cast<uint32_t>(-static_cast<int32_t>(error)); }

struct DirEntry {
  std::string name;
  uint64_t inode;
  uint8_t type;
};

// One open module descriptor. host_fd is closed by fd_close or close_module_files. next_entry
// indexes entries, advances through getdents64, and is reset to 0 by fd_seek.
struct OpenFile {
  int host_fd = -1;
  bool directory = false;
  std::vector<DirEntry> entries;  // for a directory, read when it is opened
  size_t next_entry = 0;
};


// Built once on first use and kept for the life of the process. Only folders that exist are
// listed, in realpath form, so allowed compares realpath output with realpath output. If none
// exist, every path is refused.
const std::vector<std::string>& font_roots() {
  static const auto* roots = [] {
    auto* list = new std::vector<std::string>;
    for (const char* candidate : {"/usr/share/fonts", "/usr/local/share/fonts", "/usr/share/X11/fonts"}) {
      char resolved[PATH_MAX];
      if (realpath(candidate, resolved) != nullptr) list->emplace_back(resolved);
    }
    return list;
  }();
  return *roots;
}

wasm_rt_memory_t& memory_of(Z_env_instance_t* env) { return env->module->w2c_memory; }
wasm_rt_memory_t& memory_of(Z_wasi_snapshot_preview1_instance_t* wasi) { return wasi->module->w2c_memory; }

// The sum is done in 64 bits, so a 32-bit address plus a length cannot wrap around and pass the
// check.
bool in_bounds(const wasm_rt_memory_t& memory, uint64_t address, uint64_t length) {
  return address + length <= memory.size;
}

// A NUL-terminated string in linear memory, or nothing when it runs off the end.
bool read_path(const wasm_rt_memory_t& memory, uint32_t address, std::string& out) {
  if (address >= memory.size) return false;
  // The search for the terminator stops at the end of memory, so an unterminated string is refused
  // rather than read past.
  const void* end = std::memchr(memory.data + address, 0, memory.size - address);
  if (end == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(memory.data + address), static_cast<const char*>(end));
  return true;
}

// The path resolved, when it lies inside a font folder.
bool allowed(const std::string& path, std::string& resolved) {
  // Relative paths are refused because every dirfd argument is ignored. realpath resolves links
  // and dot segments, so a link inside a font folder that points outside is judged by its target.
  // A path that does not exist fails here.
  if (path.empty() || path[0] != '/') return false;
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  resolved = buffer;
  for (const std::string& root : font_roots()) {
    // The '/' check keeps a sibling such as /usr/share/fonts2 from matching the root
    // /usr/share/fonts.
    if (resolved == root || (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
                             resolved[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

template <typename T>
void put(wasm_rt_memory_t& memory, uint32_t address, T value) {
  // The store goes through memcpy because linear memory gives no alignment; callers check bounds
  // before calling.
  std::memcpy(memory.data + address, &value, sizeof value);
}

// Emscripten's struct stat: 96 bytes.
uint32_t store_stat(wasm_rt_memory_t& memory, uint32_t address, const struct stat& info) {
  // Fields not written below, including bytes 12 to 23, stay zero from the memset. The block size
  // is always reported as 4096, whatever the host says.
  if (!in_bounds(memory, address, 96)) return negated(kEINVAL);
  std::memset(memory.data + address, 0, 96);
  put<uint32_t>(memory, address + 0, static_cast<uint32_t>(info.st_dev));
  put<uint32_t>(memory, address + 4, info.st_mode);
  put<uint32_t>(memory, address + 8, static_cast<uint32_t>(info.st_nlink));
  put<int64_t>(memory, address + 24, info.st_size);
  put<uint32_t>(memory, address + 32, 4096);
  put<uint32_t>(memory, address + 36, static_cast<uint32_t>(info.st_blocks));
  put<int64_t>(memory, address + 40, info.st_atim.tv_sec);
  put<uint32_t>(memory, address + 48, static_cast<uint32_t>(info.st_atim.tv_nsec));
  put<int64_t>(memory, address + 56, info.st_mtim.tv_sec);
  put<uint32_t>(memory, address + 64, static_cast<uint32_t>(info.st_mtim.tv_nsec));
  put<int64_t>(memory, address + 72, info.st_ctim.tv_sec);
  put<uint32_t>(memory, address + 80, static_cast<uint32_t>(info.st_ctim.tv_nsec));
  put<uint64_t>(memory, address + 88, info.st_ino);
  return 0;
}

uint32_t stat_path(wasm_rt_memory_t& memory, uint32_t path_address, uint32_t out, bool follow) {
  std::string path, resolved;
  // A path that cannot be read is EINVAL. One outside the font folders, or one that is gone before
  // stat, is ENOENT, as if it did not exist.
  if (!read_path(memory, path_address, path)) return negated(kEINVAL);
  if (!allowed(path, resolved)) return negated(kENOENT);
  struct stat info {};
  if ((follow ? stat(resolved.c_str(), &info) : lstat(resolved.c_str(), &info)) != 0) return negated(kENOENT);
  return store_stat(memory, out, info);
}

}  // namespace

namespace qv_host {

struct ModuleFiles {
  // Keyed by module descriptor; after fd_close, the lowest free key from kFirstFd is reused.
  std::map<uint32_t, OpenFile> open;
};

ModuleFiles* make_module_files() { return new ModuleFiles; }

void close_module_files(ModuleFiles* files) {
  // Closes every host descriptor but leaves the ModuleFiles object itself for the caller to
  // delete.
  for (auto& [fd, file] : files->open) close(file.host_fd);
  files->open.clear();
}

}  // namespace qv_host

namespace {

std::map<uint32_t, OpenFile>& open_files(Z_env_instance_t* env) { return env->files->open; }
std::map<uint32_t, OpenFile>& open_files(Z_wasi_snapshot_preview1_instance_t* wasi) { return wasi->files->open; }

template <typename Instance>
OpenFile* file_of(Instance* instance, uint32_t fd) {
  auto& files = open_files(instance);
  auto it = files.find(fd);
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

u32 Z_envZ___syscall_openat(Z_env_instance_t* env, u32 /*dirfd*/, u32 path_address, u32 flags, u32 /*varargs*/) {
  std::string path, resolved;
  if (!read_path(memory_of(env), path_address, path)) return negated(kEINVAL);
  // Any access mode other than read-only, or the 0100 bit, asks to write. A path inside a font
  // folder then gets EROFS and any other path EACCES, so the module cannot learn whether an
  // outside path exists.
  if ((flags & 3u) != 0 || (flags & 0100u) != 0) return negated(allowed(path, resolved) ? kEROFS : kEACCES);
  if (!allowed(path, resolved)) return negated(kENOENT);
  // O_CLOEXEC keeps these descriptors out of any process the host starts.
  int host_fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (host_fd < 0) return negated(kENOENT);
  struct stat info {};
  fstat(host_fd, &info);
  OpenFile file;
  file.host_fd = host_fd;
  file.directory = S_ISDIR(info.st_mode);
  if (file.directory) {
    // The listing is a snapshot taken now, including . and .., so later changes to the folder are
    // not seen. If opendir fails, the directory simply reads as empty.
    if (DIR* dir = opendir(resolved.c_str())) {
      while (dirent* entry = readdir(dir)) {
        // Only directories and links keep their own type; every other kind, unknown included, is
        // reported with the plain-file value.
        uint8_t type = entry->d_type == DT_DIR ? 4 : entry->d_type == DT_LNK ? 10 : 8;
        file.entries.push_back({entry->d_name, entry->d_ino, type});
      }
      closedir(dir);
    }
  } else if ((flags & 0200000u) != 0) {  // O_DIRECTORY on a file
    close(host_fd);
    return negated(kENOTDIR);
  }
  auto& files = open_files(env);
  // Takes the lowest free number: with 3 and 5 open, the next open gets 4.
  uint32_t fd = kFirstFd;
  while (files.contains(fd)) ++fd;
  files[fd] = std::move(file);
  return fd;
}

u32 Z_envZ___syscall_fstat64(Z_env_instance_t* env, u32 fd, u32 out) {
  OpenFile* file = file_of(env, fd);
  if (file == nullptr) return negated(kEBADF);
  struct stat info {};
  if (fstat(file->host_fd, &info) != 0) return negated(kEBADF);
  return store_stat(memory_of(env), out, info);
}

u32 Z_envZ___syscall_stat64(Z_env_instance_t* env, u32 path, u32 out) {
  return stat_path(memory_of(env), path, out, true);
}
u32 Z_envZ___syscall_lstat64(Z_env_instance_t* env, u32 path, u32 out) {
  return stat_path(memory_of(env), path, out, false);
}
u32 Z_envZ___syscall_newfstatat(Z_env_instance_t* env, u32 /*dirfd*/, u32 path, u32 out, u32 flags) {
  // Bit 256 of flags asks not to follow a final link; without it the path is followed, as in
  // stat64.
  return stat_path(memory_of(env), path, out, (flags & 256u) == 0);
}

u32 Z_envZ___syscall_getdents64(Z_env_instance_t* env, u32 fd, u32 out, u32 count) {
  OpenFile* file = file_of(env, fd);
  if (file == nullptr) return negated(kEBADF);
  if (!file->directory) return negated(kENOTDIR);
  wasm_rt_memory_t& memory = memory_of(env);
  uint32_t written = 0;
  // Only whole entries are written. With count 600 and entries left, two fit (560 bytes) and the
  // third waits for the next call.
  while (file->next_entry < file->entries.size() && written + kDirentBytes <= count) {
    if (!in_bounds(memory, uint64_t{out} + written, kDirentBytes)) return negated(kEINVAL);
    const DirEntry& entry = file->entries[file->next_entry];
    uint32_t at = out + written;
    std::memset(memory.data + at, 0, kDirentBytes);
    put<uint64_t>(memory, at, entry.inode);
    // The offset field is the end position of this record in the listing, so entry 0 reports 280
    // and entry 1 reports 560.
    put<int64_t>(memory, at + 8, static_cast<int64_t>(file->next_entry + 1) * kDirentBytes);
    put<uint16_t>(memory, at + 16, kDirentBytes);
    put<uint8_t>(memory, at + 18, entry.type);
    std::memcpy(memory.data + at + 19, entry.name.data(), std::min<size_t>(entry.name.size(), 255));
    written += kDirentBytes;
    ++file->next_entry;
  }
  // A return of 0 means the listing has ended. So when entries remain but the buffer cannot hold
  // even one 280-byte record, EINVAL is returned instead.
  if (written == 0 && file->next_entry < file->entries.size()) return negated(kEINVAL);
  return written;
}

u32 Z_envZ___syscall_fcntl64(Z_env_instance_t* env, u32 fd, u32 command, u32) {
  // The descriptor is checked first, so an unknown descriptor gets EBADF even with an unknown
  // command. Commands above 4 get EINVAL; lower ones return 0 without touching the file.
  if (file_of(env, fd) == nullptr) return negated(kEBADF);
  return command <= 4 ? 0 : negated(kEINVAL);  // descriptor and status flags: nothing to report
}

u32 Z_envZ___syscall_ioctl(Z_env_instance_t* env, u32 fd, u32, u32) {
  // The console descriptors are not in the table but still count as open, so they and every open
  // file get ENOTTY; any other number gets EBADF.
  return fd < kFirstFd || file_of(env, fd) != nullptr ? negated(kENOTTY) : negated(kEBADF);
}

u32 Z_envZ___syscall_ftruncate64(Z_env_instance_t* env, u32 fd, u32, u32) {
  // Nothing here can change size, so an open descriptor gets EINVAL and an unknown one EBADF.
  return file_of(env, fd) == nullptr ? negated(kEBADF) : negated(kEINVAL);
}
// Removal is refused with EROFS without reading the path, whether or not it exists.
u32 Z_envZ___syscall_rmdir(Z_env_instance_t*, u32) { return negated(kEROFS); }
u32 Z_envZ___syscall_unlinkat(Z_env_instance_t*, u32, u32, u32) { return negated(kEROFS); }

// WASI calls return the error number itself, not negated. The console descriptors are not in the
// table, so closing them gives EBADF.
u32 Z_wasi_snapshot_preview1Z_fd_close(Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd) {
  auto& files = open_files(wasi);
  auto it = files.find(fd);
  if (it == files.end()) return kEBADF;
  close(it->second.host_fd);
  files.erase(it);
  return 0;
}

u32 Z_wasi_snapshot_preview1Z_fd_read(Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd, u32 iov, u32 iov_count,
                                      u32 read_address) {
  OpenFile* file = file_of(wasi, fd);
  if (file == nullptr || file->directory) return kEBADF;
  wasm_rt_memory_t& memory = memory_of(wasi);
  // Each iovec is 8 bytes, a buffer address followed by a length. The array size is computed in 64
  // bits, so a huge iov_count cannot wrap past the check.
  if (!in_bounds(memory, iov, uint64_t{iov_count} * 8) || !in_bounds(memory, read_address, 4)) return kEINVAL;
  uint32_t total = 0;
  for (uint32_t i = 0; i < iov_count; ++i) {
    uint32_t buffer, length;
    std::memcpy(&buffer, memory.data + iov + 8 * i, 4);
    std::memcpy(&length, memory.data + iov + 8 * i + 4, 4);
    if (!in_bounds(memory, buffer, length)) return kEINVAL;
    // Reads go straight into linear memory. A short read means end of file, so the loop stops
    // instead of trying the remaining buffers.
    ssize_t n = read(file->host_fd, memory.data + buffer, length);
    if (n < 0) return kEINVAL;
    total += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) < length) break;
  }
  put<uint32_t>(memory, read_address, total);
  return 0;
}

u32 Z_wasi_snapshot_preview1Z_fd_seek(Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd, u32 offset_low,
                                      u32 offset_high, u32 whence, u32 position_address) {
  OpenFile* file = file_of(wasi, fd);
  if (file == nullptr) return kEBADF;
  wasm_rt_memory_t& memory = memory_of(wasi);
  if (!in_bounds(memory, position_address, 8) || whence > 2) return kEINVAL;
  // The module passes the 64-bit offset as two halves. They are joined and read as signed, so -1
  // arrives as 0xFFFFFFFF in both halves.
  const auto offset = static_cast<int64_t>((uint64_t{offset_high} << 32) | offset_low);
  if (file->directory) {
    // A directory listing can only be rewound to its start, which resets next_entry for
    // getdents64; any other seek is EINVAL.
    if (offset != 0 || whence != 0) return kEINVAL;
    file->next_entry = 0;
    put<int64_t>(memory, position_address, 0);
    return 0;
  }
  // whence 0, 1 and 2 go straight to lseek, whose SEEK_SET, SEEK_CUR and SEEK_END have those
  // values on the host.
  off_t position = lseek(file->host_fd, offset, static_cast<int>(whence));
  if (position < 0) return kEINVAL;
  put<int64_t>(memory, position_address, position);
  return 0;
}

u32 Z_wasi_snapshot_preview1Z_fd_sync(Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd) {
  // Nothing is ever written, so there is nothing to flush; an open descriptor succeeds at once.
  return file_of(wasi, fd) == nullptr ? kEBADF : 0;
}

}  // extern "C"
