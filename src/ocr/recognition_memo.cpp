#include "ocr/recognition_memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <system_error>
#include <thread>

namespace quorvane {
namespace {

struct Key {
  std::uint64_t k0, k1;
};

Key random_key() {
  try {
    std::random_device device;
    auto next = [&] { return (std::uint64_t{device()} << 32) ^ std::uint64_t{device()}; };
    return {next(), next()};
  } catch (...) {
    // Without an entropy source the key is still unknown outside this process.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    static int anchor;
    return {now ^ 0x9e3779b97f4a7c15ull, reinterpret_cast<std::uintptr_t>(&anchor) ^ (now << 17)};
  }
}

void put_u32(std::uint8_t*& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}

// What a remembered page costs: the words with their texts and the
// bookkeeping around them.
std::size_t entry_bytes(const std::vector<OcrWord>& words) {
  constexpr std::size_t kBookkeeping = 128;
  std::size_t bytes = kBookkeeping + words.capacity() * sizeof(OcrWord);
  for (const OcrWord& word : words) {
    if (word.text.capacity() > std::string().capacity()) bytes += word.text.capacity() + 1;
  }
  return bytes;
}

DocumentDigest::Stamp stamp_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

std::optional<DocumentDigest::Stamp> stamp_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_of(info);
}

constexpr std::uint64_t kDigestPieceBytes = 4u << 20;
constexpr const char* kChangedWhileRead = "the file changed while it was read";

// The digest of one piece of a file of `size` bytes: its number, then its bytes.
std::expected<Digest128, std::string> digest_piece(int fd, std::size_t piece, std::uint64_t size, std::uint64_t key0,
                                                   std::uint64_t key1, std::vector<std::uint8_t>& buffer) {
  SipHash128 hash(key0, key1);
  std::uint8_t header[8];
  std::uint8_t* out = header;
  put_u32(out, static_cast<std::uint32_t>(piece));
  put_u32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(piece) >> 32));
  hash.update(header);
  std::uint64_t at = piece * kDigestPieceBytes;
  const std::uint64_t end = std::min(size, at + kDigestPieceBytes);
  while (at < end) {
    const ssize_t got =
        ::pread(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at)),
                static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (got == 0) return std::unexpected(std::string(kChangedWhileRead));  // it became shorter
    hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    at += static_cast<std::uint64_t>(got);
  }
  return hash.finish();
}

// Closes the descriptor however the read ends.
struct ReadOnlyFile {
  int fd;
  ~ReadOnlyFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool DocumentDigest::still_current() const { return stamp_at(path) == stamp; }

RecognitionMemo::RecognitionMemo(std::size_t budget_bytes) : RecognitionMemo(budget_bytes, 0, 0) {
  const Key key = random_key();
  key0_ = key.k0;
  key1_ = key.k1;
}

RecognitionMemo::RecognitionMemo(std::size_t budget_bytes, std::uint64_t key0, std::uint64_t key1)
    : budget_bytes_(budget_bytes), key0_(key0), key1_(key1) {}

RecognitionMemo& RecognitionMemo::process_wide() {
  static RecognitionMemo memo(kRecognitionMemoBytes);
  return memo;
}

Digest128 RecognitionMemo::key_of(const PageRaster& raster) const {
  SipHash128 hash(key0_, key1_);
  std::uint8_t header[48];
  std::uint8_t* out = header;
  put_u32(out, static_cast<std::uint32_t>(raster.px_width));
  put_u32(out, static_cast<std::uint32_t>(raster.px_height));
  put_u32(out, std::bit_cast<std::uint32_t>(raster.width_pt));
  put_u32(out, std::bit_cast<std::uint32_t>(raster.height_pt));
  put_u32(out, std::bit_cast<std::uint32_t>(raster.geometry.left));
  put_u32(out, std::bit_cast<std::uint32_t>(raster.geometry.bottom));
  put_u32(out, std::bit_cast<std::uint32_t>(raster.geometry.right));
  put_u32(out, std::bit_cast<std::uint32_t>(raster.geometry.top));
  put_u32(out, static_cast<std::uint32_t>(raster.geometry.rotation));
  const auto pixel_bytes = static_cast<std::uint64_t>(raster.rgba.size());
  put_u32(out, static_cast<std::uint32_t>(pixel_bytes));
  put_u32(out, static_cast<std::uint32_t>(pixel_bytes >> 32));
  hash.update(std::span<const std::uint8_t>(header, static_cast<std::size_t>(out - header)));
  hash.update(raster.rgba);
  return hash.finish();
}

std::expected<DocumentDigest, std::string> RecognitionMemo::digest_file(const std::filesystem::path& path) const {
  const ReadOnlyFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0) return std::unexpected(std::string(std::strerror(errno)));
  DocumentDigest document{.path = path, .digest = {}, .stamp = stamp_of(opened)};
  const auto size = static_cast<std::uint64_t>(opened.st_size);

  // The file is hashed in pieces, each on its own and several at once, then
  // the pieces' digests in order: the largest file a user may open takes
  // about as long as rendering a page or two on one core.
  const std::size_t pieces = static_cast<std::size_t>((size + kDigestPieceBytes - 1) / kDigestPieceBytes);
  std::atomic<std::size_t> next{0};
  std::vector<std::expected<Digest128, std::string>> digests;
  const auto hash_pieces = [&]() noexcept {
    try {
      std::vector<std::uint8_t> buffer(1u << 20);
      for (std::size_t piece; (piece = next.fetch_add(1)) < pieces;) {
        digests[piece] = digest_piece(file.fd, piece, size, key0_, key1_, buffer);
      }
    } catch (const std::bad_alloc&) {
      // The pieces this thread took stay unread, and the digest fails.
    }
  };
  try {
    digests.assign(pieces, std::unexpected(std::string("out of memory")));
    const std::size_t helpers = std::min<std::size_t>(pieces, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < helpers; ++i) {
      try {
        threads.emplace_back(hash_pieces);
      } catch (const std::system_error&) {
        break;  // fewer threads share the pieces
      }
    }
    hash_pieces();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }

  SipHash128 hash(key0_, key1_);
  std::uint8_t header[16] = {'d', 'o', 'c', 'u', 'm', 'e', 'n', 't'};
  std::uint8_t* out = header + 8;
  put_u32(out, static_cast<std::uint32_t>(size));
  put_u32(out, static_cast<std::uint32_t>(size >> 32));
  hash.update(header);
  for (const auto& digest : digests) {
    if (!digest) return std::unexpected(digest.error());
    const std::array<std::uint8_t, 16> bytes = digest->bytes();
    hash.update(bytes);
  }
  document.digest = hash.finish();
  // The bytes are those of the file the path names only if nothing wrote to
  // it or put another file in its place while they were read.
  if (!document.still_current()) return std::unexpected(std::string(kChangedWhileRead));
  return document;
}

Digest128 RecognitionMemo::key_of(const PageRenderKey& page) const {
  SipHash128 hash(key0_, key1_);
  // Set apart from every raster's key, whose message starts with its size.
  static constexpr std::uint8_t kTag[8] = {'r', 'e', 'n', 'd', 'e', 'r', 'e', 'd'};
  std::uint8_t message[sizeof kTag + 28];
  std::memcpy(message, kTag, sizeof kTag);
  std::uint8_t* out = message + sizeof kTag;
  put_u32(out, static_cast<std::uint32_t>(page.document.low));
  put_u32(out, static_cast<std::uint32_t>(page.document.low >> 32));
  put_u32(out, static_cast<std::uint32_t>(page.document.high));
  put_u32(out, static_cast<std::uint32_t>(page.document.high >> 32));
  put_u32(out, page.page);
  put_u32(out, std::bit_cast<std::uint32_t>(page.scale));
  put_u32(out, page.render_flags);
  hash.update(message);
  return hash.finish();
}

std::optional<std::vector<OcrWord>> RecognitionMemo::find(const Digest128& key, std::size_t& hits,
                                                          std::size_t& misses) {
  try {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
      recent_.splice(recent_.begin(), recent_, found->second);
      ++hits;
      return found->second->words;
    }
    ++misses;
  } catch (const std::bad_alloc&) {
    // No room for a copy of the words: the page is read again instead.
  }
  return std::nullopt;
}

std::optional<std::vector<OcrWord>> RecognitionMemo::find_rendered(const Digest128& key) {
  return find(key, render_hits_, render_misses_);
}

void RecognitionMemo::remember_rendered(const Digest128& key, const std::vector<OcrWord>& words) {
  try {
    remember(key, words);
  } catch (const std::bad_alloc&) {
    // The page is simply not remembered.
  }
}

OcrResult RecognitionMemo::recognize(const PageRaster& raster,
                                     const std::function<OcrResult(const PageRaster&)>& fresh) {
  const Digest128 key = key_of(raster);
  if (std::optional<std::vector<OcrWord>> known = find(key, hits_, misses_)) return std::move(*known);
  OcrResult result = fresh(raster);
  // A failure (a cancelled recognition among them) may not happen next time.
  if (result) {
    try {
      remember(key, *result);
    } catch (const std::bad_alloc&) {
      // The page is simply not remembered.
    }
  }
  return result;
}

void RecognitionMemo::remember(const Digest128& key, const std::vector<OcrWord>& words) {
  Entry entry{key, words, 0};
  entry.bytes = entry_bytes(entry.words);
  if (entry.bytes > budget_bytes_) return;
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) {
    // Recognized twice at once: the words are the same, keep the first.
    recent_.splice(recent_.begin(), recent_, found->second);
    return;
  }
  while (!recent_.empty() && bytes_ + entry.bytes > budget_bytes_) {
    bytes_ -= recent_.back().bytes;
    index_.erase(recent_.back().key);
    recent_.pop_back();
  }
  recent_.push_front(std::move(entry));
  try {
    index_.emplace(key, recent_.begin());
  } catch (...) {
    recent_.pop_front();
    throw;
  }
  bytes_ += recent_.front().bytes;
}

RecognitionMemo::Counts RecognitionMemo::counts() const {
  std::lock_guard lock(mutex_);
  return Counts{hits_, misses_, recent_.size(), bytes_, render_hits_, render_misses_};
}

}  // namespace quorvane
