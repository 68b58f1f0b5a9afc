#include "ocr/tesseract_engine.h"

#include "ocr/recognition_memo.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "text/utf.h"

namespace quorvane {
namespace {

// Tesseract's OpenMP threads cost more CPU than they save on one page; speed
// comes from recognizing different pages on different threads instead. The
// OpenMP runtime reads OMP_THREAD_LIMIT only when it is loaded, and
// Tesseract asks for a fixed team size in its parallel loops, so the one
// switch left is to allow no active parallel level: every region then runs
// on the thread that enters it. Done through the runtime Tesseract loaded,
// when it uses one.
void run_openmp_regions_on_this_thread() {
  using SetMaxActiveLevels = void (*)(int);
  static const auto set_max_active_levels =
      reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_max_active_levels != nullptr) set_max_active_levels(0);
}

struct TessDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using TessHandle = std::unique_ptr<tesseract::TessBaseAPI, TessDeleter>;

// Owns the recognizers of all threads. It is created right after the first
// recognizer has loaded its language data, so it is destroyed before
// Tesseract's own process-wide caches that recognizers refer to; a
// recognizer owned by its thread alone would outlive them on the blocking
// pool's threads, which end last.
class RecognizerRegistry {
 public:
  static RecognizerRegistry& instance() {
    static RecognizerRegistry registry;
    return registry;
  }

  tesseract::TessBaseAPI* adopt(TessHandle recognizer) {
    std::lock_guard lock(mutex_);
    recognizers_.push_back(std::move(recognizer));
    return recognizers_.back().get();
  }

  // Ends the recognizer of a thread that ends before the process does.
  static void release(tesseract::TessBaseAPI* recognizer) {
    if (!alive_) return;
    RecognizerRegistry& self = instance();
    TessHandle ended;
    std::lock_guard lock(self.mutex_);
    auto it = std::find_if(self.recognizers_.begin(), self.recognizers_.end(),
                           [&](const TessHandle& r) { return r.get() == recognizer; });
    if (it == self.recognizers_.end()) return;
    ended = std::move(*it);
    self.recognizers_.erase(it);
  }

 private:
  RecognizerRegistry() { alive_ = true; }
  ~RecognizerRegistry() { alive_ = false; }

  // Trivially destructible, so it can still be read once the registry is gone.
  static inline std::atomic<bool> alive_ = false;
  std::mutex mutex_;
  std::vector<TessHandle> recognizers_;
};

struct ThreadRecognizer {
  tesseract::TessBaseAPI* api = nullptr;
  ~ThreadRecognizer() {
    if (api != nullptr) RecognizerRegistry::release(api);
  }
};

// This thread's recognizer, initialised on first use and used by this
// thread alone. A failed initialisation is retried on the next call.
std::expected<tesseract::TessBaseAPI*, std::string> thread_recognizer() {
  thread_local ThreadRecognizer mine;
  if (mine.api != nullptr) return mine.api;

  run_openmp_regions_on_this_thread();
  TessHandle api(new tesseract::TessBaseAPI());
  // Dictionary correction: the word lists steer the LSTM decoder.
  const std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  const std::vector<std::string> values = {"1", "1"};
  if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    return std::unexpected(std::string("Init: could not load the Tesseract language data \"eng\" (TESSDATA_PREFIX=") +
                           (prefix != nullptr ? prefix : "unset") + ")");
  }
  api->SetPageSegMode(tesseract::PSM_AUTO);
  mine.api = RecognizerRegistry::instance().adopt(std::move(api));
  return mine.api;
}

// Releases the page image and the recognition results on every path.
struct ClearOnExit {
  tesseract::TessBaseAPI* api;
  ~ClearOnExit() { api->Clear(); }
};

// One Tesseract text line: the text of its words joined by single spaces,
// with the pixel box (origin top left) and UTF-16 range of every symbol.
class TesseractLine final : public RecognizedLine {
 public:
  TesseractLine(float confidence, int image_width, int image_height)
      : confidence_(confidence), image_width_(image_width), image_height_(image_height) {}

  // Tesseract often sees a gap on either side of an "@" that PDFium draws
  // with a substitute font and splits an e-mail address there; an address
  // never holds a space, so the word goes on without one.
  void begin_word(const std::string& first_symbol) {
    if (text_.empty() || text_.back() == '@' || first_symbol.starts_with('@')) return;
    text_ += ' ';
    ++length_;
  }

  // A symbol whose box Tesseract cannot give still belongs to the text.
  void add_symbol(const std::string& text, bool has_box, int left, int top, int right, int bottom) {
    const std::size_t units = text::utf16_length(text);
    if (has_box) symbols_.push_back({length_, units, left, top, right, bottom});
    text_ += text;
    length_ += units;
  }

  const std::string& text() const override { return text_; }
  float confidence() const override { return confidence_; }

  std::optional<NormalizedBox> box_for_range(std::size_t start, std::size_t length) const override {
    bool found = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const Symbol& s : symbols_) {
      if (s.start < start || s.start + s.length > start + length) continue;
      if (!found) {
        left = s.left, top = s.top, right = s.right, bottom = s.bottom;
        found = true;
      } else {
        left = std::min(left, s.left), top = std::min(top, s.top);
        right = std::max(right, s.right), bottom = std::max(bottom, s.bottom);
      }
    }
    if (!found) return std::nullopt;
    const double w = image_width_;
    const double h = image_height_;
    return NormalizedBox{left / w, (h - bottom) / h, (right - left) / w, (bottom - top) / h};
  }

 private:
  struct Symbol {
    std::size_t start;
    std::size_t length;
    int left, top, right, bottom;
  };

  std::string text_;
  std::size_t length_ = 0;  // UTF-16 code units of text_
  std::vector<Symbol> symbols_;
  float confidence_;
  int image_width_;
  int image_height_;
};

// Pixels per inch of the raster, kept inside the range Tesseract accepts
// without a warning.
int source_resolution(const PageRaster& raster) {
  const float ppi = static_cast<float>(raster.px_width) / raster.width_pt * 72.0f;
  if (!std::isfinite(ppi)) return 72;
  return static_cast<int>(std::clamp(std::lround(ppi), 70l, 2400l));
}

std::vector<std::unique_ptr<TesseractLine>> read_lines(tesseract::TessBaseAPI& api, int width, int height) {
  std::vector<std::unique_ptr<TesseractLine>> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  constexpr auto kSymbol = tesseract::RIL_SYMBOL;
  do {
    if (it->Empty(kSymbol)) continue;
    if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      lines.push_back(std::make_unique<TesseractLine>(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, width, height));
    }
    std::unique_ptr<char[]> text(it->GetUTF8Text(kSymbol));
    if (it->IsAtBeginningOf(tesseract::RIL_WORD)) lines.back()->begin_word(text ? text.get() : "");
    int left = 0, top = 0, right = 0, bottom = 0;
    if (text) {
      bool has_box = it->BoundingBox(kSymbol, &left, &top, &right, &bottom);
      // In a block Tesseract read turned (a line that runs down the image),
      // its symbol boxes have no width; the word's box is right, so the
      // symbol takes that.
      if (has_box && (right <= left || bottom <= top)) {
        has_box = it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
      }
      lines.back()->add_symbol(text.get(), has_box, left, top, right, bottom);
    }
  } while (it->Next(kSymbol));
  return lines;
}

bool stop_requested(void* stop, int) { return static_cast<const std::stop_token*>(stop)->stop_requested(); }

OcrResult recognize(const PageRaster& raster, const std::stop_token& stop) {
  std::expected<tesseract::TessBaseAPI*, std::string> api = thread_recognizer();
  if (!api) return std::unexpected(OcrError::engine_error(api.error()));

  // Tesseract copies the pixels into its own image here.
  (*api)->SetImage(raster.rgba.data(), raster.px_width, raster.px_height, 4, raster.px_width * 4);
  ClearOnExit clear{*api};
  (*api)->SetSourceResolution(source_resolution(raster));
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = stop_requested;
  monitor.cancel_this = const_cast<std::stop_token*>(&stop);
  if ((*api)->Recognize(stop.stop_possible() ? &monitor : nullptr) != 0) {
    if (stop.stop_requested()) return std::unexpected(OcrError::cancelled());
    return std::unexpected(OcrError::engine_error("Recognize: Tesseract could not recognize the page"));
  }
  // Words of a page cut short are not the page's words.
  if (stop.stop_requested()) return std::unexpected(OcrError::cancelled());

  std::vector<OcrWord> words;
  for (const auto& line : read_lines(**api, raster.px_width, raster.px_height)) {
    push_line_words(*line, words, raster.width_pt, raster.height_pt);
  }
  // The boxes are on the displayed page; the rest of the system works in page space.
  for (OcrWord& word : words) {
    if (word.x0 == 0 && word.y0 == 0 && word.x1 == 0 && word.y1 == 0) continue;  // no box
    display_to_page_space(word.x0, word.y0, raster.geometry);
    display_to_page_space(word.x1, word.y1, raster.geometry);
    if (word.x0 > word.x1) std::swap(word.x0, word.x1);
    if (word.y0 > word.y1) std::swap(word.y0, word.y1);
  }
  return words;
}

std::optional<OcrError> unreadable(const PageRaster& raster) {
  if (std::optional<std::string> error = rgba_length_error(raster)) {
    return OcrError::corrupted_input("PNG encode for Vision: " + *error);
  }
  // What an image encoder would refuse: no pixels, or rows too long to address.
  if (raster.px_width <= 0 || raster.px_height <= 0 || raster.px_width > INT_MAX / 4) {
    return OcrError::corrupted_input("PNG encode for Vision: PNG encode: invalid image size " +
                                     std::to_string(raster.px_width) + "\u00D7" + std::to_string(raster.px_height));
  }
  return std::nullopt;
}

OcrResult recognize_checked(const PageRaster& raster, const std::stop_token& stop) {
  // No exception leaves this module: one from inside Tesseract is a panic.
  try {
    return recognize(raster, stop);
  } catch (...) {
    return std::unexpected(OcrError::engine_panicked());
  }
}

}  // namespace

OcrResult recognize_page_fresh(const PageRaster& raster, std::stop_token stop) {
  if (std::optional<OcrError> error = unreadable(raster)) return std::unexpected(std::move(*error));
  return recognize_checked(raster, stop);
}

OcrResult ocr_page_sync_stoppable(const PageRaster& raster, std::stop_token stop) {
  if (std::optional<OcrError> error = unreadable(raster)) return std::unexpected(std::move(*error));
  try {
    return RecognitionMemo::process_wide().recognize(
        raster, [&stop](const PageRaster& page) { return recognize_checked(page, stop); });
  } catch (...) {
    return std::unexpected(OcrError::engine_panicked());
  }
}

OcrResult ocr_page_sync(const PageRaster& raster) { return ocr_page_sync_stoppable(raster, {}); }

std::future<OcrResult> TesseractEngine::ocr_page(PageRaster raster) const {
  return ocr_page_cancellable(std::move(raster), {});
}

RecognitionMemo* TesseractEngine::memo() const { return &RecognitionMemo::process_wide(); }

std::future<OcrResult> TesseractEngine::ocr_page_cancellable(PageRaster raster, std::stop_token stop) const {
  // The pixels go as soon as the page is read, not when the caller lets go.
  return run_on_blocking_pool(
      [raster = std::move(raster), stop]() mutable {
        OcrResult words = ocr_page_sync_stoppable(raster, stop);
        raster = PageRaster{};
        return words;
      },
      stop);
}

}  // namespace quorvane
