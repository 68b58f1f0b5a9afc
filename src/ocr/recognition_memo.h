// The words of rasters recognized before, so that the same page image is
// never recognized twice in one process: a second scan of an unchanged
// document, or the open probe's page 0 seen again by the cross-check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

#include "ocr/ocr.h"
#include "ocr/siphash.h"

namespace quorvane {

inline constexpr std::size_t kRecognitionMemoBytes = 64u * 1024 * 1024;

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

  struct Counts {
    std::size_t hits = 0;
    std::size_t misses = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;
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

  const std::size_t budget_bytes_;
  std::uint64_t key0_;
  std::uint64_t key1_;
  mutable std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<Digest128, std::list<Entry>::iterator, DigestHash> index_;
  std::size_t bytes_ = 0;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

}  // namespace quorvane
