// The words of pages recognized before, so that the same page image is never
// recognized twice in one process, and a page of a document whose bytes have
// not changed is not even rendered again: a second scan of an unchanged
// document, or the open probe's page 0 seen again by the cross-check.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "ocr/ocr.h"
#include "ocr/siphash.h"

namespace quorvane {

inline constexpr std::size_t kRecognitionMemoBytes = 64u * 1024 * 1024;

// A file's bytes as they were read, and what the file system said of the file
// then: whatever writes to the file or puts another in its place changes that.
struct DocumentDigest {
  std::filesystem::path path;
  Digest128 digest;
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  } stamp;

  // Whether the file still holds the bytes the digest was taken of, so that a
  // page rendered from it since shows those bytes.
  bool still_current() const;
};

// What decides the pixels of a rendered page: the document's bytes, the page,
// the scale (after clamping) and the render flags.
struct PageRenderKey {
  Digest128 document;
  std::uint32_t page = 0;
  float scale = 0;
  std::uint32_t render_flags = 0;
};

// Least recently used entries go first once the remembered words take more
// than the budget. Safe to use from any number of threads at once.
class RecognitionMemo {
 public:
  // The key of the hash is drawn at random per memo, so no document can be
  // made to collide with another one.
  explicit RecognitionMemo(std::size_t budget_bytes);
  // A fixed key, for checking the hash against its reference values.
  RecognitionMemo(std::size_t budget_bytes, std::uint64_t key0, std::uint64_t key1);

  // The one the recognizer of the application uses.
  static RecognitionMemo& process_wide();

  // The words remembered for `raster`, or those `fresh` returns, which are
  // remembered when it succeeds. `fresh` runs outside the memo's lock, so two
  // threads may recognize one new raster at the same time.
  OcrResult recognize(const PageRaster& raster, const std::function<OcrResult(const PageRaster&)>& fresh);

  // What identifies a raster: every pixel byte, the pixel size, the page size
  // in points and the page geometry.
  Digest128 key_of(const PageRaster& raster) const;

  // The digest of every byte of the file at `path`, keyed like the rasters'.
  // The failure is the system's error text, or says that the file changed
  // while it was read.
  std::expected<DocumentDigest, std::string> digest_file(const std::filesystem::path& path) const;

  // What identifies a page rendered from a document, before it is rendered.
  Digest128 key_of(const PageRenderKey& page) const;

  // The words remembered for a rendered page, without rendering it.
  std::optional<std::vector<OcrWord>> find_rendered(const Digest128& key);
  // Remembers what recognizing the page rendered under `key` gave.
  void remember_rendered(const Digest128& key, const std::vector<OcrWord>& words);

  struct Counts {
    std::size_t hits = 0;
    std::size_t misses = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;
    // Rendered pages looked up before rendering them: found, and not found.
    std::size_t render_hits = 0;
    std::size_t render_misses = 0;
  };
  Counts counts() const;

 private:
  struct DigestHash {
    std::size_t operator()(const Digest128& d) const { return static_cast<std::size_t>(d.low ^ (d.high * 31)); }
  };
  struct Entry {
    Digest128 key;
    std::vector<OcrWord> words;
    std::size_t bytes;
  };

  void remember(const Digest128& key, const std::vector<OcrWord>& words);
  std::optional<std::vector<OcrWord>> find(const Digest128& key, std::size_t& hits, std::size_t& misses);

  const std::size_t budget_bytes_;
  std::uint64_t key0_;
  std::uint64_t key1_;
  mutable std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<Digest128, std::list<Entry>::iterator, DigestHash> index_;
  std::size_t bytes_ = 0;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
  std::size_t render_hits_ = 0;
  std::size_t render_misses_ = 0;
};

}  // namespace quorvane
