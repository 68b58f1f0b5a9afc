// The detection run behind `detect_pii`: read the document under the PDF
// lock, recognize the OCR pages, run the rules on every page, and cross-check
// text pages against OCR of their image.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/annotation_findings.h"
#include "commands/app_state.h"
#include "core/json_util.h"
#include "detect/detect.h"
#include "ocr/ocr.h"
#include "ocr/recognition_memo.h"
#include "pdfium/matcher.h"
#include "redact/file_texts.h"

namespace quorvane {

inline constexpr std::size_t kOcrPageCap = 50;
inline constexpr float kOcrRenderScale = 200.0f / 72.0f;
inline constexpr float kCrosscheckRenderScale = 150.0f / 72.0f;

// What a run reads under the PDF lock before it recognizes anything. Pages
// are rendered later, each when its turn comes, so that a run holds only as
// many page images as it recognizes at once.
struct DetectInputs {
  // One entry per page; absent for the OCR pages of this run.
  std::vector<std::optional<PageText>> page_texts;
  // One entry per page (or none at all): the text layer of an OCR page of
  // this run that has one, searched besides what OCR reads.
  std::vector<std::optional<PageText>> ocr_page_layers;
  // The OCR pages of this run, in page order, to render at kOcrRenderScale.
  std::vector<std::uint32_t> ocr_pages;
  // Requested OCR pages left over by the cap, in the given order.
  std::vector<std::uint32_t> ocr_pages_remaining;
  // The pages to cross-check, in page order, to render at kCrosscheckRenderScale.
  std::vector<std::uint32_t> crosscheck_pages;
  // Text pages past the cross-check cap, in page order. The cap counts only
  // pages that could be rendered, so each page that cannot gives its place to
  // the first of these; those left over are reported as not cross-checked.
  std::vector<std::uint32_t> crosscheck_spares;
  // What each page's annotations draw, one entry per page (none read: empty).
  std::vector<std::vector<DrawnAnnotation>> drawn_annotations;
  // The bytes the pages are rendered from, when the engine remembers pages: a
  // page it remembers for those bytes is looked up instead of rendered.
  std::optional<DocumentDigest> source;
};

// Renders a page of the run's document for recognition; the failure is the
// render's own text.
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  virtual std::expected<PageRaster, std::string> render(std::uint32_t page, float scale) = 0;
};

struct DetectResult {
  std::vector<Detection> detections;
  std::vector<std::pair<std::uint32_t, float>> ocr_recall_per_page;
  std::vector<std::uint32_t> ocr_pages_remaining;
  std::vector<std::uint32_t> pdfium_blind_pages;
  // Text pages the cap left without a cross-check, ascending.
  std::vector<std::uint32_t> crosscheck_pages_remaining;
  // What the file's own texts outside its pages hold.
  std::vector<FileTextFinding> file_texts;
};

void to_json(Json& json, const DetectResult& result);

// Where "ocr:progress" events go. A sink that fails is ignored.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void emit(const OcrProgress& progress) = 0;
};

struct DetectionOutcome {
  std::vector<Detection> findings;
  std::vector<std::pair<std::uint32_t, float>> ocr_recall_per_page;
  std::vector<std::uint32_t> pdfium_blind_pages;
  std::vector<std::uint32_t> crosscheck_pages_remaining;
};

// Reads the document for one run. Must be called with the PDF lock held.
std::expected<DetectInputs, std::string> collect_inputs(const PdfiumHandle& pdfium, const std::filesystem::path& path,
                                                        const std::vector<std::uint32_t>& ocr_pages, bool cap_on,
                                                        std::size_t cap);

// Recognizes, detects and cross-checks; touches no PDF library itself and
// holds no lock while it waits for recognition. Results are taken strictly in
// page order; up to `lookahead` pages are rendered and recognized ahead of
// the one being taken (0: one per core). When the run ends early the
// recognitions still under way are stopped.
std::expected<DetectionOutcome, std::string> run_detection(DetectInputs inputs,
                                                           const std::vector<std::string>& keywords,
                                                           bool case_insensitive, const OcrEngine& engine,
                                                           PageRenderer& renderer, ProgressSink& progress,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                           std::size_t lookahead = 0);

struct DetectArgs {
  std::filesystem::path path;
  std::vector<std::string> keywords;
  bool case_insensitive = false;
  std::vector<std::uint32_t> ocr_pages_pending;
  bool override_cap = false;
};

// The body of `detect_pii`: the PDF lock is held only while the inputs are
// collected. A run with the cap overridden lifts the caps for every later run
// of the same document (AppState::lifted_caps).
std::expected<DetectResult, std::string> detect_pii(AppState& state, const DetectArgs& args, ProgressSink& progress);

// Two findings are the same place when their rectangles share at least half
// of the smaller one's area; rectangles that only touch do not overlap.
bool findings_overlap(const RectPt& a, const RectPt& b);

}  // namespace quorvane
