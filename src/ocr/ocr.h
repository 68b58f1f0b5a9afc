// Text recognition on rendered pages: the records handed to and returned by
// the recognizer, the engine interface, and the recognizer-independent steps
// that turn one recognized line into words (splitting, trimming, the keep
// rule and the box arithmetic).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pdfium/page_geometry.h"
#include "pdfium/render.h"

namespace quorvane {

// One rendered page handed to OCR: RGBA, 4 bytes per pixel, rows from the
// top with no padding.
struct PageRaster {
  std::vector<std::uint8_t> rgba;
  std::int32_t px_width = 0;
  std::int32_t px_height = 0;
  float width_pt = 0;
  float height_pt = 0;
  // How page space lies on the image; recognized boxes are given in page space.
  PageGeometry geometry;
};

// A rendered page as OCR takes it; the pixels are moved, not copied.
PageRaster page_raster_from(RasterPage&& raster);

// One recognized word, box in PDF points with the origin at the lower left.
// A word whose box is unavailable has all four corners 0.
struct OcrWord {
  std::string text;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  float confidence = 0;

  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};

// The whole failure text of a recognition or detection run the user cancelled.
// It crosses the command bridge as it is, so the interface tells a cancelled
// run from a failed one by comparing the whole text with it.
inline constexpr std::string_view kOcrCancelledMessage = "OCR cancelled";

struct OcrError {
  enum class Kind { CorruptedInput, OutOfMemory, EngineError, EnginePanicked, Cancelled };

  Kind kind;
  std::string detail;  // only for CorruptedInput and EngineError

  static OcrError corrupted_input(std::string detail) { return {Kind::CorruptedInput, std::move(detail)}; }
  static OcrError out_of_memory() { return {Kind::OutOfMemory, {}}; }
  static OcrError engine_error(std::string detail) { return {Kind::EngineError, std::move(detail)}; }
  static OcrError engine_panicked() { return {Kind::EnginePanicked, {}}; }
  static OcrError cancelled() { return {Kind::Cancelled, {}}; }

  // The display text every caller shows or logs.
  std::string message() const;

  friend bool operator==(const OcrError&, const OcrError&) = default;
};

using OcrResult = std::expected<std::vector<OcrWord>, OcrError>;

class RecognitionMemo;

// The recognizer behind the application. One engine object is shared by every
// thread for the life of the program.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // Recognizes the page off the calling thread; the future can be waited on
  // from any thread and never throws.
  virtual std::future<OcrResult> ocr_page(PageRaster raster) const = 0;
  // The same, for work whose result may stop mattering: once `stop` is
  // requested, a recognition not yet started never starts, and one under way
  // may end early; either completes with Cancelled. An engine that cannot
  // stop early recognizes the page all the same.
  virtual std::future<OcrResult> ocr_page_cancellable(PageRaster raster, std::stop_token stop) const {
    (void)stop;
    return ocr_page(std::move(raster));
  }
  // Where this engine remembers the words of the pages it has read, so that a
  // caller who knows which rendering of which document a page would be can
  // look its words up without rendering it; nothing when it remembers none.
  virtual RecognitionMemo* memo() const { return nullptr; }
};

// A rectangle normalised to the image (0 to 1), origin at the lower left.
struct NormalizedBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One line as a recognizer returns it. Ranges count UTF-16 code units of
// `text()`.
class RecognizedLine {
 public:
  virtual ~RecognizedLine() = default;
  virtual const std::string& text() const = 0;
  virtual float confidence() const = 0;
  // The box covering a range of the text, or nothing when the recognizer
  // cannot give one.
  virtual std::optional<NormalizedBox> box_for_range(std::size_t start, std::size_t length) const = 0;
};

// The per-word step: trims `word`, drops it unless it holds a letter or digit,
// and appends it with the box of the untrimmed range (zero when unavailable).
void push_word_box(const RecognizedLine& line, std::string_view word, std::size_t range_start, std::size_t range_length,
                   std::vector<OcrWord>& words, float width_pt, float height_pt, float confidence);

// Splits the line's text at white space and hands every non-empty word to
// push_word_box, left to right.
void push_line_words(const RecognizedLine& line, std::vector<OcrWord>& words, float width_pt, float height_pt);

// The size check every recognizer runs before reading the pixels: a failure
// text when `rgba` is shorter than px_width × px_height × 4 or that size
// overflows.
std::optional<std::string> rgba_length_error(const PageRaster& raster);

// Runs `recognize` on the process-wide blocking pool (created on first use).
// An exception escaping `recognize` completes the future with EnginePanicked.
// When `stop` is requested before a thread takes the work up, the future
// completes with Cancelled and `recognize` never runs.
std::future<OcrResult> run_on_blocking_pool(std::function<OcrResult()> recognize, std::stop_token stop = {});

// Work handed to the blocking pool that has not ended yet, queued or running.
std::size_t blocking_pool_unfinished();

}  // namespace quorvane
