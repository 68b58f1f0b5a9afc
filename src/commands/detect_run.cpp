#include "commands/detect_run.h"

#include "core/diagnostics.h"
#include "core/errors.h"
#include "commands/file_text_scan.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <set>
#include <stop_token>
#include <thread>

#include "ocr/adapter.h"
#include "pdfium/handles.h"
#include "pdfium/page_workers.h"
#include "pdfium/render.h"
#include "text/needles.h"
#include "text/utf.h"

namespace quorvane {
namespace {

// One page to recognize: which page, at which scale to render it, and
// whether a spare page takes its place when it cannot be rendered.
struct RecognitionJob {
  std::uint32_t page;
  float scale;
  bool replaceable = false;
};

// Renders and recognizes a fixed sequence of pages, handing results out
// strictly in order. Up to `window` pages are in hand at once: the one being
// waited for and those after it, each rendered when it joins the window, so
// no more than `window` page images exist. A page the engine remembers for
// the bytes of `source` is neither rendered nor recognized. A replaceable
// page that cannot be rendered puts the next of `spares` at the end of the
// sequence, at the same scale. When the queue
// goes (the run has ended, maybe early), the recognitions still in hand are
// stopped.
class RecognitionQueue {
 public:
  RecognitionQueue(const OcrEngine& engine, PageRenderer& renderer, std::vector<RecognitionJob> jobs,
                   std::vector<std::uint32_t> spares, std::size_t window, const std::optional<DocumentDigest>& source)
      : engine_(engine),
        renderer_(renderer),
        jobs_(std::move(jobs)),
        spares_(spares.begin(), spares.end()),
        window_(std::max<std::size_t>(window, 1)),
        source_(source),
        memo_(source ? engine.memo() : nullptr) {}

  ~RecognitionQueue() { stop_.request_stop(); }

  RecognitionQueue(const RecognitionQueue&) = delete;
  RecognitionQueue& operator=(const RecognitionQueue&) = delete;

  // Whether a page is still to be taken.
  bool more() const { return submitted_ < jobs_.size() || !in_hand_.empty(); }

  struct Next {
    std::uint32_t page;
    // It could not be rendered, and a spare page took its place.
    bool replaced;
  };
  // The page the next take answers for.
  Next peek() {
    fill();
    return {in_hand_.front().page, in_hand_.front().replaced};
  }

  // The spare pages no page had to give its place to.
  std::vector<std::uint32_t> spares_left() const { return {spares_.begin(), spares_.end()}; }

  // The next page's words; the outer failure is the page's render failure.
  std::expected<OcrResult, std::string> take_rendered() {
    fill();
    InHand front = std::move(in_hand_.front());
    in_hand_.pop_front();
    if (front.render_failure) return std::unexpected(std::move(*front.render_failure));
    OcrResult words = front.words.get();
    // A page rendered after the file changed shows other bytes than the key's.
    if (words && front.remember_as && source_->still_current()) memo_->remember_rendered(*front.remember_as, *words);
    return words;
  }

  // The next page's words; a page that could not be rendered counts as a
  // failed recognition.
  OcrResult take() {
    auto taken = take_rendered();
    if (!taken) return std::unexpected(OcrError::engine_error(taken.error()));
    return std::move(*taken);
  }

 private:
  struct InHand {
    std::uint32_t page = 0;
    bool replaced = false;
    std::future<OcrResult> words;
    std::optional<std::string> render_failure;
    // The key to remember freshly recognized words under.
    std::optional<Digest128> remember_as;
  };

  void fill() {
    while (in_hand_.size() < window_ && submitted_ < jobs_.size()) {
      // A copy: starting a job may add one to the sequence.
      const RecognitionJob job = jobs_[submitted_++];
      in_hand_.push_back(start(job));
    }
  }

  InHand start(const RecognitionJob& job) {
    InHand next;
    next.page = job.page;
    if (memo_ != nullptr) {
      const Digest128 key =
          memo_->key_of(PageRenderKey{source_->digest, job.page, clamp_render_scale(job.scale), render_flags()});
      if (std::optional<std::vector<OcrWord>> known = memo_->find_rendered(key)) {
        std::promise<OcrResult> ready;
        ready.set_value(std::move(*known));
        next.words = ready.get_future();
        return next;
      }
      next.remember_as = key;
    }
    if (auto raster = renderer_.render(job.page, job.scale)) {
      next.words = engine_.ocr_page_cancellable(std::move(*raster), stop_.get_token());
    } else {
      next.render_failure = std::move(raster.error());
      if (job.replaceable && !spares_.empty()) {
        jobs_.push_back({spares_.front(), job.scale, true});
        spares_.pop_front();
        next.replaced = true;
      }
    }
    return next;
  }

  const OcrEngine& engine_;
  PageRenderer& renderer_;
  std::vector<RecognitionJob> jobs_;
  std::deque<std::uint32_t> spares_;
  std::size_t window_;
  const std::optional<DocumentDigest>& source_;
  RecognitionMemo* memo_;
  std::size_t submitted_ = 0;
  std::deque<InHand> in_hand_;
  std::stop_source stop_;
};

std::uint32_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds.count()) * 1000u +
                                    static_cast<std::uint64_t>(nanos.count()) / 1000000u);
}

void emit_progress(ProgressSink& sink, std::uint32_t page, std::uint32_t total, std::uint32_t elapsed) {
  try {
    sink.emit(OcrProgress{page, total, elapsed});
  } catch (...) {
    // A progress event that cannot be delivered changes nothing in the run.
  }
}

bool is_text_layer_finding(const Detection& finding, std::uint64_t page) {
  return finding.page_index == page && !finding.match_info.ocr_rects_pt.has_value() &&
         !finding.match_info.annotation.has_value();
}

// What the annotations of `page` draw, when they were read.
std::span<const DrawnAnnotation> annotations_on(const DetectInputs& inputs, std::size_t page) {
  return page < inputs.drawn_annotations.size() ? std::span<const DrawnAnnotation>(inputs.drawn_annotations[page])
                                                : std::span<const DrawnAnnotation>();
}

// Whether a text-layer finding and an OCR finding of one page are the same
// secret seen twice: the layer finding covers most of the OCR finding's own
// area, line by line, and the layer spells the OCR finding's letters and
// digits there. A smaller finding inside a longer value (a name inside an
// e-mail address) is not that value.
bool same_secret(const PageText& layer, const Detection& layer_finding, const PageText& ocr_text,
                 const Detection& ocr_finding) {
  return covered_share(finding_line_rects(ocr_text, ocr_finding), finding_line_rects(layer, layer_finding)) > 0.5f &&
         layer_spells(layer, ocr_finding);
}

// Whether a text-layer finding of `page` covers most of the vision finding's
// own area, line by line.
bool covered_by_layer_finding(const std::vector<Detection>& findings, std::uint64_t page, const PageText& layer,
                              const PageText& vision_text, const Detection& vision) {
  const std::vector<RectPt> own = finding_line_rects(vision_text, vision);
  return std::any_of(findings.begin(), findings.end(), [&](const Detection& finding) {
    return is_text_layer_finding(finding, page) && covered_share(own, finding_line_rects(layer, finding)) > 0.5f;
  });
}

// An OCR page's findings: those OCR reads, then those of its text layer that
// are not the same secret as one of them. The layer is in the file whatever
// the picture shows (an invisible layer over blank paper), so its findings
// are as real as the picture's.
std::vector<Detection> with_layer_findings(std::vector<Detection> ocr_findings, const PageText& ocr_text,
                                           const PageText& layer, std::vector<Detection> layer_findings) {
  const std::size_t seen = ocr_findings.size();
  for (Detection& finding : layer_findings) {
    const auto same = [&](std::size_t i) { return same_secret(layer, finding, ocr_text, ocr_findings[i]); };
    bool found = false;
    for (std::size_t i = 0; i < seen && !found; ++i) found = same(i);
    if (!found) ocr_findings.push_back(std::move(finding));
  }
  return ocr_findings;
}

std::string one_decimal(float value) { return decimal_text(value, 1); }

std::string str(std::size_t value) { return std::to_string(value); }

// Renders pages of the file at `path`, taking the PDF lock for each render
// only, so other commands use PDFium between them.
class LockedRenderer final : public PageRenderer {
 public:
  LockedRenderer(PdfiumMutex& pdfium, const std::filesystem::path& path) : pdfium_(pdfium), path_(path) {}

  std::expected<PageRaster, std::string> render(std::uint32_t page, float scale) override {
    auto guard = TRY(pdfium_.lock());
    auto raster = TRY(render_page_rgba(path_, static_cast<std::int32_t>(page), scale));
    return page_raster_from(std::move(raster));
  }

 private:
  PdfiumMutex& pdfium_;
  const std::filesystem::path& path_;
};

}  // namespace

void to_json(Json& json, const DetectResult& result) {
  json = Json::object();
  json["detections"] = result.detections;
  Json recall = Json::array();
  for (const auto& [page, value] : result.ocr_recall_per_page) {
    recall.push_back(Json::array({page, value}));
  }
  json["ocr_recall_per_page"] = std::move(recall);
  json["ocr_pages_remaining"] = result.ocr_pages_remaining;
  json["pdfium_blind_pages"] = result.pdfium_blind_pages;
  json["crosscheck_pages_remaining"] = result.crosscheck_pages_remaining;
  // Left out when empty, so a document without such findings reads as before.
  if (!result.file_texts.empty()) json["file_texts"] = result.file_texts;
}

bool findings_overlap(const RectPt& a, const RectPt& b) {
  const float left = std::max(a.left, b.left);
  const float bottom = std::max(a.bottom, b.bottom);
  const float right = std::min(a.right, b.right);
  const float top = std::min(a.top, b.top);
  if (right <= left || top <= bottom) return false;
  auto area = [](const RectPt& r) { return std::max(r.right - r.left, 0.0f) * std::max(r.top - r.bottom, 0.0f); };
  const float smaller = std::min(area(a), area(b));
  if (smaller <= 0) return false;
  return (right - left) * (top - bottom) / smaller >= 0.5f;
}

std::expected<DetectInputs, std::string> collect_inputs(const PdfiumHandle&, const std::filesystem::path& path,
                                                        const std::vector<std::uint32_t>& ocr_pages, bool cap_on,
                                                        std::size_t cap) {
  auto document = pdfium::load_document(path);
  if (!document) return std::unexpected("Couldn't open PDF for detection: " + document.error());

  DetectInputs inputs;
  std::vector<std::uint32_t> this_run = ocr_pages;
  if (cap_on && ocr_pages.size() > cap) {
    this_run.assign(ocr_pages.begin(), ocr_pages.begin() + static_cast<std::ptrdiff_t>(cap));
    inputs.ocr_pages_remaining.assign(ocr_pages.begin() + static_cast<std::ptrdiff_t>(cap), ocr_pages.end());
  }
  const std::set<std::uint32_t> ocr_set(this_run.begin(), this_run.end());
  const std::size_t crosscheck_limit = cap_on ? cap : SIZE_MAX;

  // OCR pages are loaded too, so that a page PDFium cannot read fails the run
  // whichever kind it is.
  const int page_count = pdfium::api().FPDF_GetPageCount(document->get());
  auto page_texts = pdfium::read_pages<std::optional<PageText>>(
      document->get(), {.path = path, .bytes = {}}, page_count,
      [](FPDF_DOCUMENT copy, int index) -> std::expected<std::optional<PageText>, std::string> {
        auto page = pdfium::load_page(copy, index);
        if (!page) {
          return std::unexpected("Couldn't read page " + str(static_cast<std::size_t>(index)) + ": " + page.error());
        }
        return extract_page_text(page->get());
      });
  if (!page_texts) return std::unexpected(std::move(page_texts.error()));
  inputs.page_texts = std::move(*page_texts);
  inputs.drawn_annotations = read_drawn_annotations(path, inputs.page_texts.size());
  inputs.ocr_page_layers.resize(inputs.page_texts.size());
  for (std::size_t index = 0; index < inputs.page_texts.size(); ++index) {
    if (ocr_set.contains(static_cast<std::uint32_t>(index))) {
      if (!inputs.page_texts[index]->joined.empty()) inputs.ocr_page_layers[index] = std::move(inputs.page_texts[index]);
      inputs.page_texts[index].reset();
      inputs.ocr_pages.push_back(static_cast<std::uint32_t>(index));
    } else if (inputs.crosscheck_pages.size() < crosscheck_limit) {
      inputs.crosscheck_pages.push_back(static_cast<std::uint32_t>(index));
    } else {
      inputs.crosscheck_spares.push_back(static_cast<std::uint32_t>(index));
    }
  }
  return inputs;
}

std::expected<DetectionOutcome, std::string> run_detection(DetectInputs inputs,
                                                           const std::vector<std::string>& keywords,
                                                           bool case_insensitive, const OcrEngine& engine,
                                                           PageRenderer& renderer, ProgressSink& progress,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                           std::size_t lookahead) {
  const auto start = std::chrono::steady_clock::now();
  if (lookahead == 0) lookahead = std::max(1u, std::thread::hardware_concurrency());
  const auto cancelled = [&] { return cancel_flag && cancel_flag->load(); };

  // Phase A and phase C recognize one sequence: the OCR pages, then the
  // cross-check pages, taken strictly in that order.
  std::vector<RecognitionJob> sequence;
  for (std::uint32_t page : inputs.ocr_pages) sequence.push_back({page, kOcrRenderScale});
  for (std::uint32_t page : inputs.crosscheck_pages) sequence.push_back({page, kCrosscheckRenderScale, true});
  const auto crosscheck_total = static_cast<std::uint32_t>(inputs.crosscheck_pages.size());
  RecognitionQueue queue(engine, renderer, std::move(sequence), std::move(inputs.crosscheck_spares), lookahead,
                         inputs.source);

  // Phase A.
  const auto ocr_total = static_cast<std::uint32_t>(inputs.ocr_pages.size());
  std::vector<std::optional<OcrAdapterResult>> ocr_results(inputs.page_texts.size());
  for (std::uint32_t i = 0; i < ocr_total; ++i) {
    const std::uint32_t page = inputs.ocr_pages[i];
    if (cancelled()) return std::unexpected(std::string(kOcrCancelledMessage));
    OcrResult words = TRY(queue.take_rendered());
    if (!words) return std::unexpected("OCR failed on page " + str(page) + ": " + words.error().message());
    if (page < ocr_results.size()) ocr_results[page] = page_text_from_ocr(*words);
    emit_progress(progress, i + 1, ocr_total, elapsed_ms(start));
  }

  // Phase B.
  DetectionOutcome outcome;
  for (std::size_t p = 0; p < inputs.page_texts.size(); ++p) {
    std::uint64_t text_end = 0;
    if (inputs.page_texts[p]) {
      auto found = TRY(detect_in_page(*inputs.page_texts[p], p, keywords, case_insensitive));
      std::move(found.begin(), found.end(), std::back_inserter(outcome.findings));
      text_end = inputs.page_texts[p]->joined.size();
    } else if (ocr_results[p]) {
      outcome.ocr_recall_per_page.emplace_back(static_cast<std::uint32_t>(p), ocr_results[p]->mean_confidence);
      auto found = TRY(detect_in_page(ocr_results[p]->page, p, keywords, case_insensitive));
      attach_ocr_rects(found, ocr_results[p]->word_boxes);
      if (p < inputs.ocr_page_layers.size() && inputs.ocr_page_layers[p]) {
        const PageText& layer = *inputs.ocr_page_layers[p];
        found = with_layer_findings(std::move(found), ocr_results[p]->page, layer,
                                    TRY(detect_in_page(layer, p, keywords, case_insensitive)));
      }
      std::move(found.begin(), found.end(), std::back_inserter(outcome.findings));
      text_end = ocr_results[p]->page.joined.size();
    }
    TRY(add_annotation_findings(outcome.findings, annotations_on(inputs, p), p, text_end, keywords, case_insensitive));
  }

  // Phase C.
  std::uint32_t done = 0;
  while (queue.more()) {
    if (cancelled()) return std::unexpected(std::string(kOcrCancelledMessage));
    const auto [page, replaced] = queue.peek();
    OcrResult words = queue.take();
    if (!words) {
      // A page whose place went to another is not one of the pages checked.
      if (!replaced) ++done;
      continue;
    }
    OcrAdapterResult vision_page = page_text_from_ocr(*words);
    auto found = TRY(detect_in_page(vision_page.page, page, keywords, case_insensitive));
    std::vector<Detection> vision = std::move(found);
    attach_ocr_rects(vision, vision_page.word_boxes);

    const auto before =
        static_cast<std::size_t>(std::count_if(outcome.findings.begin(), outcome.findings.end(),
                                               [&](const Detection& d) { return is_text_layer_finding(d, page); }));

    // Text-layer findings all stay, whatever the image shows: the text is in
    // the file, so anyone who copies it gets it (invisible, white or covered
    // text, or small print the recognizer misreads).
    diagnostic("[PLAN_101] page " + str(page) + ": vision_words=" + str(words->size()) +
               " vision_dets=" + str(vision.size()) + " matcher_text_dets_before=" + str(before) + " pruned=0");
    for (const Detection& finding : outcome.findings) {
      if (!is_text_layer_finding(finding, page)) continue;
      const RectPt& r = finding.match_info.rect_pt;
      const bool keyword = finding.category.kind == Category::Keyword;
      const std::string kind = keyword ? "keyword" : finding.category.tag();
      diagnostic("[PLAN_101]   surviving matcher det: cat=" +
                 (keyword ? "keyword:" + masked(kind, finding.category.term) : kind) +
                 " text=" + masked(kind, finding.matched_text) +
                 " spans=" + str(finding.match_info.spans.size()) + " rect_pt=(" + one_decimal(r.left) + "," +
                 one_decimal(r.bottom) + ")-(" + one_decimal(r.right) + "," + one_decimal(r.top) + ")");
    }

    std::size_t added = 0;
    std::size_t blind = 0;
    // A vision finding the layer spells where the image shows it is the
    // layer's own text read again (the same secret when a layer finding
    // covers it, OCR joining words the layer keeps apart otherwise). Any
    // other is added, so its area is removed; it shows the layer blind
    // unless a layer finding covers most of it (a value read with another
    // digit, an SSN read as a ZIP+4), which goes with it.
    for (Detection& v : vision) {
      if (inputs.page_texts[page] && layer_spells(*inputs.page_texts[page], v)) continue;
      const bool covered = inputs.page_texts[page] && covered_by_layer_finding(outcome.findings, page,
                                                                              *inputs.page_texts[page],
                                                                              vision_page.page, v);
      if (drawn_by_annotation(outcome.findings, annotations_on(inputs, page), v)) continue;
      outcome.findings.push_back(std::move(v));
      ++added;
      if (!covered) ++blind;
    }

    if (blind > 0) {
      outcome.pdfium_blind_pages.push_back(page);
      diagnostic("[PLAN_101]   \u2192 page " + str(page) + " marked pdfium_blind (added=" + str(added) + ", pruned=0)");
    } else {
      diagnostic("[PLAN_101]   \u2192 page " + str(page) + " NOT marked blind (added=" + str(added) + ", pruned=0)");
    }
    ++done;
    emit_progress(progress, ocr_total + done, ocr_total + crosscheck_total, elapsed_ms(start));
  }
  std::sort(outcome.pdfium_blind_pages.begin(), outcome.pdfium_blind_pages.end());
  outcome.pdfium_blind_pages.erase(std::unique(outcome.pdfium_blind_pages.begin(), outcome.pdfium_blind_pages.end()),
                                   outcome.pdfium_blind_pages.end());
  outcome.crosscheck_pages_remaining = queue.spares_left();
  return outcome;
}

std::expected<DetectResult, std::string> detect_pii(AppState& state, const DetectArgs& args, ProgressSink& progress) {
  state.ocr_cancel_flag->exchange(false);
  const bool cap_on = !args.override_cap && !state.lifted_caps.lifted(args.path);
  DetectInputs inputs = TRY([&]() -> std::expected<DetectInputs, std::string> {
    auto guard = TRY(state.pdfium.lock());
    return collect_inputs(guard.handle(), args.path, args.ocr_pages_pending, cap_on, kOcrPageCap);
  }());
  std::vector<std::uint32_t> remaining = inputs.ocr_pages_remaining;
  const bool renders_pages = !inputs.ocr_pages.empty() || !inputs.crosscheck_pages.empty();
  if (RecognitionMemo* memo = state.ocr_engine->memo(); memo != nullptr && renders_pages) {
    // A file that cannot be read through is rendered page by page as before.
    if (auto source = memo->digest_file(args.path)) inputs.source = std::move(*source);
  }
  LockedRenderer renderer(state.pdfium, args.path);
  auto outcome = TRY(run_detection(std::move(inputs), args.keywords, args.case_insensitive, *state.ocr_engine, renderer,
                                   progress, state.ocr_cancel_flag));
  if (args.override_cap) state.lifted_caps.lift(args.path);
  auto file_texts = TRY(scan_file_texts(args.path, args.keywords, args.case_insensitive));
  return DetectResult{std::move(outcome.findings), std::move(outcome.ocr_recall_per_page), std::move(remaining),
                      std::move(outcome.pdfium_blind_pages), std::move(outcome.crosscheck_pages_remaining),
                      std::move(file_texts)};
}

}  // namespace quorvane
