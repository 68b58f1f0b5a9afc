/*
 * Turns recognizer output into words and runs recognition off the caller's thread. push_line_words
 * splits a line at white space and counts positions in UTF-16 units. push_word_box trims
 * punctuation, keeps a word only if a letter or digit remains, and scales its normalized box to
 * page points. Recognition tasks go through a process-wide pool whose threads grow on demand and
 * persist.
 */
#include "ocr/ocr.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "text/utf.h"

namespace quorvane {

// Only the pixel buffer is moved; the sizes and geometry are copied.
PageRaster page_raster_from(RasterPage&& raster) {
  return PageRaster{.rgba = std::move(raster.pixels),
                    .px_width = raster.px_width,
                    .px_height = raster.px_height,
                    .width_pt = raster.width_pt,
                    .height_pt = raster.height_pt,
                    .geometry = raster.geometry};
}

namespace {

// Punctuation that OCR leaves around words and that a word never needs at its
// ends for detection ("(555)" must match a phone pattern as "555").
bool is_trimmed_punctuation(char32_t c) {
  return c == 0x21 || c == 0x22 || (c >= 0x27 && c <= 0x2A) || (c >= 0x2C && c <= 0x2F) || c == 0x3A || c == 0x3B ||
         c == 0x3F || (c >= 0x5B && c <= 0x5D) || c == 0x60 || (c >= 0x7B && c <= 0x7D) || c == 0x2013 || c == 0x2014 ||
         c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

bool is_alphanumeric(char32_t c) {
  // ASCII takes a fast path. Other code points count when ICU marks them Alphabetic or gives them
  // a decimal-digit, letter-number or other-number category.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// RecognizedLine ranges count UTF-16 code units, so a code point above U+FFFF advances positions
// by 2.
std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// A pool of threads for blocking work, grown by one thread whenever work
// arrives and no thread is idle, up to one thread per core. Threads stay for
// the life of the process, so each keeps whatever per-thread state the work
// builds up (one recognizer per thread).
class BlockingPool {
 public:
  static BlockingPool& instance() {
    static BlockingPool pool;
    return pool;
  }

  void submit(std::packaged_task<OcrResult()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    ++unfinished_;
    // A new thread finds the task on the queue by itself, so no notify is needed after it starts.
    // If creation fails while other threads exist, the code falls through to notify one of them.
    if (idle_ == 0 && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
        return;
      } catch (...) {
        // Without any thread the task would never run: give it back.
        if (threads_.empty()) {
          queue_.pop_back();
          --unfinished_;
          throw;
        }
      }
    }
    wake_.notify_one();
  }

  // A task counts from submit until it has run on a thread.
  std::size_t unfinished() {
    std::lock_guard lock(mutex_);
    return unfinished_;
  }

  ~BlockingPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Threads drain the queue before returning, so join waits for all queued work.
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  // hardware_concurrency may return 0, hence the floor of one thread.
  BlockingPool() : max_threads_(std::max(1u, std::thread::hardware_concurrency())) {}

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // idle_ counts threads waiting here, which lets submit avoid spawning while one is free.
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Queued work still runs at shutdown so that no waiting caller is left
      // with a broken promise.
      if (queue_.empty()) return;
      std::packaged_task<OcrResult()> task = std::move(queue_.front());
      queue_.pop_front();
      // The task runs unlocked so other threads can submit and dequeue meanwhile.
      lock.unlock();
      task();
      lock.lock();
      --unfinished_;
    }
  }

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<OcrResult()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;
};

}  // namespace

std::string OcrError::message() const {
  switch (kind) {
    case Kind::CorruptedInput:
      return "OCR corrupted input \u2014 " + detail;
    case Kind::OutOfMemory:
      return "OCR ran out of memory";
    case Kind::EngineError:
      return "OCR engine error \u2014 " + detail;
    case Kind::EnginePanicked:
      return "OCR engine panicked";
    case Kind::Cancelled:
      return std::string(kOcrCancelledMessage);
  }
  // Reached only for a kind value outside the enumerators.
  return "OCR engine error";
}

void push_word_box(const RecognizedLine& line, std::string_view word, std::size_t range_start, std::size_t range_length,
                   std::vector<OcrWord>& words, float width_pt, float height_pt, float confidence) {
  const std::vector<text::Utf8Char> chars = text::decode_utf8(word);
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && is_trimmed_punctuation(chars[first].code)) ++first;
  while (last > first && is_trimmed_punctuation(chars[last - 1].code)) --last;
  const bool keep =
      std::any_of(chars.begin() + static_cast<std::ptrdiff_t>(first), chars.begin() + static_cast<std::ptrdiff_t>(last),
                  [](const text::Utf8Char& c) { return is_alphanumeric(c.code); });
  if (!keep) return;

  OcrWord out;
  out.text = std::string(word.substr(chars[first].begin, chars[last - 1].end - chars[first].begin));
  out.confidence = confidence;
  // The box covers the untrimmed range, so "(555)" keeps the box of its parentheses. Example: x
  // 0.25, width 0.1 on a 600 pt page give x0 150 and x1 210.
  if (std::optional<NormalizedBox> box = line.box_for_range(range_start, range_length)) {
    const auto x = static_cast<float>(box->x);
    const auto y = static_cast<float>(box->y);
    const auto w = static_cast<float>(box->width);
    const auto h = static_cast<float>(box->height);
    out.x0 = x * width_pt;
    out.y0 = y * height_pt;
    out.x1 = (x + w) * width_pt;
    out.y1 = (y + h) * height_pt;
  }
  words.push_back(std::move(out));
}

void push_line_words(const RecognizedLine& line, std::vector<OcrWord>& words, float width_pt, float height_pt) {
  const std::string& text = line.text();
  std::size_t position = 0;
  std::size_t word_start = 0;
  std::size_t word_begin_byte = 0;
  std::size_t word_end_byte = 0;
  // For "Call (555)" this yields "Call" at range 0, length 4 and "(555)" at range 5, length 5.
  // Consecutive spaces produce no empty words, because the byte bounds are then equal.
  for (const text::Utf8Char& c : text::decode_utf8(text)) {
    if (text::is_white_space(c.code)) {
      if (word_end_byte > word_begin_byte) {
        push_word_box(line, std::string_view(text).substr(word_begin_byte, word_end_byte - word_begin_byte), word_start,
                      position - word_start, words, width_pt, height_pt, line.confidence());
      }
      position += utf16_units(c.code);
      word_start = position;
      word_begin_byte = word_end_byte = c.end;
    } else {
      position += utf16_units(c.code);
      word_end_byte = c.end;
    }
  }
  if (word_end_byte > word_begin_byte) {
    push_word_box(line, std::string_view(text).substr(word_begin_byte, word_end_byte - word_begin_byte), word_start,
                  position - word_start, words, width_pt, height_pt, line.confidence());
  }
}

std::optional<std::string> rgba_length_error(const PageRaster& raster) {
  const auto width = static_cast<std::uint32_t>(raster.px_width);
  const auto height = static_cast<std::uint32_t>(raster.px_height);
  std::uint64_t needed = 0;
  // Negative sizes become large unsigned values and fail the check. A buffer longer than needed
  // passes.
  const bool overflow = __builtin_mul_overflow(std::uint64_t{width} * 4u, std::uint64_t{height}, &needed);
  if (!overflow && needed <= raster.rgba.size()) return std::nullopt;
  // The expected size is written from the signed values, as the caller passed them.
  const auto expected = static_cast<std::uint64_t>(std::int64_t{raster.px_width} * std::int64_t{raster.px_height}) * 4u;
  return "rgba buffer length mismatch: got " + std::to_string(raster.rgba.size()) + " bytes, expected " +
         std::to_string(raster.px_width) + "\u00D7" + std::to_string(raster.px_height) +
         "\u00D74 = " + std::to_string(expected);
}

std::future<OcrResult> run_on_blocking_pool(std::function<OcrResult()> recognize, std::stop_token stop) {
  std::packaged_task<OcrResult()> task([recognize = std::move(recognize), stop = std::move(stop)]() -> OcrResult {
    // Stop is checked when a pool thread takes the task up, not at submit.
    if (stop.stop_requested()) return std::unexpected(OcrError::cancelled());
    try {
      return recognize();
    } catch (...) {
      return std::unexpected(OcrError::engine_panicked());
    }
  });
  std::future<OcrResult> result = task.get_future();
  try {
    BlockingPool::instance().submit(std::move(task));
  } catch (const std::exception& e) {
    std::promise<OcrResult> failed;
    failed.set_value(std::unexpected(OcrError::engine_error(std::string("spawn_blocking join: ") + e.what())));
    return failed.get_future();
  }
  return result;
}

std::size_t blocking_pool_unfinished() { return BlockingPool::instance().unfinished(); }

}  // namespace quorvane
