#include "ocr/recognition_memo.h"

#include <bit>
#include <chrono>
#include <new>
#include <random>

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

}  // namespace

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

OcrResult RecognitionMemo::recognize(const PageRaster& raster,
                                     const std::function<OcrResult(const PageRaster&)>& fresh) {
  const Digest128 key = key_of(raster);
  try {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
      recent_.splice(recent_.begin(), recent_, found->second);
      ++hits_;
      return found->second->words;
    }
    ++misses_;
  } catch (const std::bad_alloc&) {
    // No room for a copy of the words: recognize the page instead.
  }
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
  return Counts{hits_, misses_, recent_.size(), bytes_};
}

}  // namespace quorvane
