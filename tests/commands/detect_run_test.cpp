// The detection run: OCR pages, the cap, cancellation, progress and the
// text-layer cross-check, with a scripted recognizer; one real run with
// Tesseract.
#include "commands/detect_run.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <stop_token>
#include <thread>

#include "commands/file_open.h"
#include "ocr/adapter.h"
#include "ocr/recognition_memo.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/render.h"
#include "support/fixtures.h"
#include "support/locale_fixtures.h"

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

OcrWord word(std::string text, float x0, float x1, float y0 = 100, float y1 = 110) {
  return OcrWord{std::move(text), x0, y0, x1, y1, 0.9f};
}

// A text layer laid out like the given words.
PageText text_layer(const std::vector<OcrWord>& words) { return page_text_from_ocr(words).page; }

// Rasters carry their identity in their width; the fake recognizer answers by it.
PageRaster raster(int key) {
  PageRaster r;
  r.px_width = key;
  r.px_height = 1;
  r.rgba.assign(static_cast<std::size_t>(key) * 4, 255);
  r.width_pt = 612;
  r.height_pt = 792;
  return r;
}

class ScriptedEngine : public OcrEngine {
 public:
  struct Script {
    OcrResult result = std::vector<OcrWord>{};
    std::function<void()> during;
  };
  std::map<int, Script> scripts;
  mutable std::mutex mutex;
  mutable std::vector<int> recognized;

  std::future<OcrResult> ocr_page(PageRaster page) const override {
    const Script& script = scripts.at(page.px_width);
    {
      std::lock_guard lock(mutex);
      recognized.push_back(page.px_width);
    }
    if (script.during) script.during();
    std::promise<OcrResult> done;
    done.set_value(script.result);
    return done.get_future();
  }
};

struct RecordingSink : ProgressSink {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
  void emit(const OcrProgress& progress) override { events.emplace_back(progress.page, progress.total); }
};

using Events = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Renders page p as the raster with key p + 1 and notes every render.
struct KeyedRenderer : PageRenderer {
  std::vector<std::pair<std::uint32_t, float>> renders;
  std::map<std::uint32_t, std::string> failures;  // pages whose render fails, with the text
  std::function<void()> during;  // runs inside each render

  std::expected<PageRaster, std::string> render(std::uint32_t page, float scale) override {
    renders.emplace_back(page, scale);
    if (during) during();
    if (auto failure = failures.find(page); failure != failures.end()) return std::unexpected(failure->second);
    return raster(static_cast<int>(page) + 1);
  }
};

// Pages 0..n-1 with the given OCR pages (no text); every other page is
// cross-checked.
DetectInputs inputs_for(std::size_t pages, const std::vector<std::uint32_t>& ocr_pages,
                        const std::map<std::uint32_t, std::vector<OcrWord>>& text_layers = {}) {
  DetectInputs in;
  for (std::uint32_t p = 0; p < pages; ++p) {
    if (std::find(ocr_pages.begin(), ocr_pages.end(), p) != ocr_pages.end()) {
      in.ocr_pages.push_back(p);
      in.page_texts.emplace_back(std::nullopt);
    } else {
      auto layer = text_layers.find(p);
      in.page_texts.emplace_back(text_layer(layer == text_layers.end() ? std::vector<OcrWord>{} : layer->second));
      in.crosscheck_pages.push_back(p);
    }
  }
  return in;
}

TEST(DetectionRun, ProgressCountsBothPhasesAndSkipsFailedCrossChecks) {
  struct Case {
    const char* name;
    int failing_key;  // a cross-check page whose recognition fails; 0 for none
    Events events;
  };
  const Case cases[] = {
      {"all recognized", 0, {{1, 3}, {2, 3}, {3, 3}, {4, 7}, {5, 7}, {6, 7}, {7, 7}}},
      {"second cross-check fails", 3, {{1, 3}, {2, 3}, {3, 3}, {4, 7}, {6, 7}, {7, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    for (int key = 1; key <= 7; ++key) engine.scripts[key] = {};
    if (c.failing_key) engine.scripts[c.failing_key].result = std::unexpected(OcrError::engine_error("boom"));
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ::testing::internal::CaptureStderr();
    KeyedRenderer renderer;
    auto outcome = run_detection(inputs_for(7, {1, 3, 5}), {}, true, engine, renderer, sink, cancel, 1);
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(sink.events, c.events);
    EXPECT_EQ(engine.recognized, (std::vector<int>{2, 4, 6, 1, 3, 5, 7}));  // OCR pages, then cross-checks
    // Recall only for the OCR pages, in page order.
    ASSERT_EQ(outcome->ocr_recall_per_page.size(), 3u);
    EXPECT_EQ(outcome->ocr_recall_per_page[0].first, 1u);
    EXPECT_EQ(outcome->ocr_recall_per_page[2].first, 5u);
    EXPECT_EQ(diagnostics.find("page 2: vision_words") == std::string::npos, c.failing_key == 3);
  }
}

TEST(DetectionRun, CancellingDuringAPageLetsItFinishThenStops) {
  ScriptedEngine engine;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  for (int key = 1; key <= 5; ++key) engine.scripts[key] = {};
  engine.scripts[2].during = [&] { cancel->store(true); };  // the user cancels while page 2 is read
  RecordingSink sink;
  KeyedRenderer renderer;
  auto outcome = run_detection(inputs_for(5, {0, 1, 2, 3, 4}), {}, true, engine, renderer, sink, cancel, 1);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "OCR cancelled");
  EXPECT_EQ(sink.events, (Events{{1, 5}, {2, 5}}));
  EXPECT_EQ(engine.recognized, (std::vector<int>{1, 2}));
  EXPECT_EQ(renderer.renders.size(), 2u);  // pages after the cancel are never rendered
}

TEST(DetectionRun, APatternSearchErrorFailsTheRunNamingTheCategoryAndPage) {
  // Text that is not UTF-8 stops every pattern search with an error.
  const OcrWord broken = word("\xff", 10, 60);
  struct Case {
    const char* name;
    std::map<std::uint32_t, std::vector<OcrWord>> text_layers;
    int broken_key;  // the recognition that returns the broken word; 0 for none
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"text layer", {{2, {broken}}}, 0, "Search for email failed on page 2: "},
      {"OCR page", {}, 2, "Search for email failed on page 1: "},
      {"cross-check", {}, 1, "Search for email failed on page 0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    for (int key = 1; key <= 3; ++key) engine.scripts[key] = {};
    if (c.broken_key) engine.scripts[c.broken_key].result = std::vector<OcrWord>{broken};
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    KeyedRenderer renderer;
    ::testing::internal::CaptureStderr();
    auto outcome = run_detection(inputs_for(3, {1}, c.text_layers), {}, true, engine, renderer, sink, cancel, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with(c.expected_prefix)) << outcome.error();
  }
}

TEST(DetectionRun, RecognizingAheadChangesNothingThatShows) {
  auto run = [](std::size_t lookahead, int fail_key) {
    ScriptedEngine engine;
    for (int key = 1; key <= 6; ++key) engine.scripts[key].result = std::vector<OcrWord>{word("a@b.co", 10, 60)};
    if (fail_key) engine.scripts[fail_key].result = std::unexpected(OcrError::engine_error("bad page"));
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    KeyedRenderer renderer;
    ::testing::internal::CaptureStderr();
    auto outcome = run_detection(inputs_for(6, {1, 4}, {{0, {word("a@b.co", 10, 60)}}}), {}, true, engine, renderer,
                                 sink, cancel, lookahead);
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    Json json =
        outcome ? Json(DetectResult{outcome->findings, outcome->ocr_recall_per_page, {}, outcome->pdfium_blind_pages})
                : Json(outcome.error());
    return std::tuple(dump_json(json), sink.events, diagnostics);
  };
  for (int fail_key : {0, 5}) {
    SCOPED_TRACE(fail_key);
    auto serial = run(1, fail_key);
    EXPECT_EQ(run(4, fail_key), serial);
    EXPECT_EQ(run(16, fail_key), serial);
  }
  // A failing OCR page names its 0-based index, whatever ran ahead of it.
  EXPECT_EQ(std::get<0>(run(4, 2)),
            dump_json(Json("OCR failed on page 1: " + OcrError::engine_error("bad page").message())));
}

TEST(DetectionRun, CrossCheckKeepsEveryTextFindingAndAddsWhatOnlyTheImageShows) {
  // Page 0's text layer holds an address at x 0..100; the image shows one at
  // the given place. Page 1 holds a date, so dates occur in the run.
  struct Case {
    const char* name;
    std::vector<OcrWord> vision;
    std::size_t findings_on_page_0;
    bool blind;
  };
  const Case cases[] = {
      {"image confirms it", {word("jo@example.com", 0, 100)}, 1, false},
      {"half of the image's box shared: another place", {word("jo@example.com", 50, 150)}, 2, true},
      {"less than half shared: kept and the other added", {word("jo@example.com", 51, 151)}, 2, true},
      {"boxes only touch: kept and the other added", {word("jo@example.com", 100, 200)}, 2, true},
      {"image shows none: kept, page not blind", {word("nothing", 0, 100)}, 1, false},
      {"image misreads it: both kept, page not blind", {word("jo@exarnple.corn", 0, 100)}, 2, false},
      {"image has no words", {}, 1, false},
      {"a kind found nowhere else is added too",
       {word("jo@example.com", 0, 100), word("555-12-3456", 300, 400)},
       2,
       true},
      {"a kind found elsewhere is added", {word("jo@example.com", 0, 100), word("2024-01-31", 300, 400)}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    engine.scripts[1].result = c.vision;
    engine.scripts[2].result = std::vector<OcrWord>{word("2023-05-06", 0, 80)};
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto in = inputs_for(2, {}, {{0, {word("jo@example.com", 0, 100)}}, {1, {word("2023-05-06", 0, 80)}}});
    KeyedRenderer renderer;
    ::testing::internal::CaptureStderr();
    auto outcome = run_detection(std::move(in), {}, true, engine, renderer, sink, cancel, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value());
    auto on_page_0 = std::count_if(outcome->findings.begin(), outcome->findings.end(),
                                   [](const Detection& d) { return d.page_index == 0; });
    EXPECT_EQ(static_cast<std::size_t>(on_page_0), c.findings_on_page_0);
    EXPECT_TRUE(std::any_of(outcome->findings.begin(), outcome->findings.end(), [](const Detection& d) {
      return d.page_index == 0 && d.matched_text == "jo@example.com" && !d.match_info.ocr_rects_pt;
    })) << "the text-layer finding is gone";
    EXPECT_EQ(outcome->pdfium_blind_pages, c.blind ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
  }
}

// OCR reads the layer's own text differently: labels joined, an SSN as a
// ZIP+4 at the SSN's place, an en dash and a comma as hyphens, a comma as a
// space. The layer holds that text there, so the page is not blind. Page 1
// gives the run a ZIP code, an address, a phone number and a date elsewhere.
TEST(DetectionRun, AVisionFindingTheLayerHoldsInPlaceIsSplitTextNotBlindness) {
  struct Case {
    const char* name;
    std::vector<OcrWord> layer;
    std::vector<OcrWord> vision;
    bool added;
    bool blind;
  };
  const Case cases[] = {
      {"two labels 22 pt apart read as one number",
       {word("25", 0, 10), word("100", 32, 47)},
       {word("25100", 0, 47)},
       false,
       false},
      {"one word split in two on the layer, other letter case",
       {word("Jo@Ex", 0, 40), word("ample.COM", 41, 100)},
       {word("jo@example.com", 0, 100)},
       false,
       false},
      {"the layer shows other digits there",
       {word("25", 0, 10), word("101", 32, 47)},
       {word("25100", 0, 47)},
       true,
       true},
      {"the layer holds the digits, but not inside the image's box",
       {word("25", 300, 310), word("100", 32, 47)},
       {word("25100", 0, 47)},
       true,
       true},
      {"the layer holds nothing there", {}, {word("25100", 0, 47)}, true, true},
      {"an SSN read as a ZIP+4 with another digit where the layer's SSN is: its area goes with the SSN",
       {word("SSN", 0, 30), word("014-18-9961", 40, 120)},
       {word("SSN", 0, 30), word("01418-9061", 40, 120)},
       true,
       false},
      {"a citation's digits read as a phone number",
       {word("pp.", 0, 20), word("134\u2013174,", 30, 80), word("2006", 84, 110)},
       {word("pp.", 0, 20), word("134-174-2006", 30, 110)},
       false,
       false},
      {"a date whose comma OCR reads as a space",
       {word("Dec", 0, 25), word("31,2010", 29, 80)},
       {word("Dec", 0, 25), word("31", 29, 46), word("2010", 47, 80)},
       false,
       false},
      {"other digits there are what the layer does not show",
       {word("pp.", 0, 20), word("134\u2013174,", 30, 80), word("2006", 84, 110)},
       {word("pp.", 0, 20), word("134-174-2996", 30, 110)},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    engine.scripts[1].result = c.vision;
    engine.scripts[2].result = std::vector<OcrWord>{};
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto in = inputs_for(2, {},
                         {{0, c.layer},
                          {1,
                           {word("62704", 0, 30), word("me@example.org", 40, 120), word("555-867-5309", 130, 210),
                            word("Jan", 220, 240), word("5,", 244, 254), word("2023", 258, 290)}}});
    KeyedRenderer renderer;
    ::testing::internal::CaptureStderr();
    auto outcome = run_detection(std::move(in), {}, true, engine, renderer, sink, cancel, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value());
    const bool vision_added = std::any_of(outcome->findings.begin(), outcome->findings.end(), [](const Detection& d) {
      return d.page_index == 0 && d.match_info.ocr_rects_pt.has_value();
    });
    EXPECT_EQ(vision_added, c.added);
    EXPECT_EQ(outcome->pdfium_blind_pages, c.blind ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
  }
}

// One run of a document whose one recognized page (the first OCR page, or
// else the first page cross-checked) reads `words`.
std::expected<DetectionOutcome, std::string> run_reading(DetectInputs in, std::vector<OcrWord> words,
                                                         const std::vector<std::string>& keywords = {}) {
  ScriptedEngine engine;
  engine.scripts[1].result = std::move(words);
  RecordingSink sink;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  KeyedRenderer renderer;
  ::testing::internal::CaptureStderr();
  auto outcome = run_detection(std::move(in), keywords, true, engine, renderer, sink, cancel, 1);
  ::testing::internal::GetCapturedStderr();
  return outcome;
}

// A vision finding is the same secret as a text-layer finding only where
// that finding covers most of its own area, line by line, and the layer
// spells its letters and digits there; any other is added, so that its area
// is removed.
TEST(DetectionRun, AVisionFindingIsTheSameSecretOnlyWhereALayerFindingCoversAndSpellsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> keywords;
    std::vector<OcrWord> layer;
    std::vector<OcrWord> vision;
    std::vector<std::string> added;  // the vision findings added, in order
    bool blind;
  };
  const Case cases[] = {
      {"a name inside an address whose \"@\" the layer reads as \"x\"",
       {"Jane"},
       {word("jane.roexexample.com", 0, 100)},
       {word("jane.roe@example.com", 0, 100)},
       {"jane.roe@example.com"},
       true},
      {"a name wrapped onto the next line over a layer value between its lines",
       {"Rosamund Ellingworth"},
       {word("62704", 100, 140, 86, 96)},
       {word("Dear", 0, 30), word("Rosamund", 200, 260), word("Ellingworth", 0, 80, 76, 86)},
       {"Rosamund Ellingworth"},
       true},
      {"the layer's own address where the image shows it",
       {"Jane"},
       {word("jane.roe@example.com", 0, 100)},
       {word("jane.roe@example.com", 0, 100)},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run_reading(inputs_for(1, {}, {{0, c.layer}}), c.vision, c.keywords);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    std::vector<std::string> added;
    for (const Detection& d : outcome->findings) {
      if (d.match_info.ocr_rects_pt) added.push_back(d.matched_text);
    }
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(outcome->pdfium_blind_pages, c.blind ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
  }
}

// An OCR page's text layer is in the file whatever its picture shows, so it
// is searched too; a value both read at one place is one finding, the one
// OCR read, whose boxes lie where the picture shows it.
TEST(DetectionRun, AnOcrPagesTextLayerIsSearchedBesideWhatOcrReads) {
  struct Case {
    const char* name;
    std::vector<OcrWord> ocr;
    std::optional<std::vector<OcrWord>> layer;
    std::vector<std::string> found;  // matched text, "(ocr)" when OCR read it
  };
  const std::vector<OcrWord> ssn = {word("SSN", 0, 30), word("123-45-6789", 40, 120)};
  const Case cases[] = {
      {"an invisible layer over blank paper",
       {word("Patient", 0, 40, 700, 710)},
       ssn,
       {"123-45-6789"}},
      {"both read the value at one place", ssn, ssn, {"123-45-6789 (ocr)"}},
      {"the layer 3 mm below the picture's words",
       ssn,
       std::vector<OcrWord>{word("SSN", 0, 30, 91.5f, 101.5f), word("123-45-6789", 40, 120, 91.5f, 101.5f)},
       {"123-45-6789 (ocr)", "123-45-6789"}},
      {"the layer reads another value there",
       ssn,
       std::vector<OcrWord>{word("SSN", 0, 30), word("123-45-6780", 40, 120)},
       {"123-45-6789 (ocr)", "123-45-6780"}},
      {"no layer", ssn, std::nullopt, {"123-45-6789 (ocr)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectInputs in = inputs_for(1, {0});
    in.ocr_page_layers.resize(1);
    if (c.layer) in.ocr_page_layers[0] = text_layer(*c.layer);
    auto outcome = run_reading(std::move(in), c.ocr);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    std::vector<std::string> found;
    for (const Detection& d : outcome->findings) {
      found.push_back(d.matched_text + (d.match_info.ocr_rects_pt ? " (ocr)" : ""));
    }
    EXPECT_EQ(found, c.found);
  }
}

TEST(DetectionRun, WritesItsDiagnosticLines) {
  struct Case {
    const char* name;
    std::vector<OcrWord> vision;
    std::string expected;
  };
  const Case cases[] = {
      {"page not marked",
       {word("jo@example.com", 0, 100), word("x\"y", 400, 410)},
       "[PLAN_101] page 0: vision_words=2 vision_dets=2 matcher_text_dets_before=2 pruned=0\n"
       "[PLAN_101]   surviving matcher det: cat=email text=<email, 14 chars> spans=1 "
       "rect_pt=(0.0,100.0)-(100.0,110.0)\n"
       "[PLAN_101]   surviving matcher det: cat=keyword:<keyword, 3 chars> text=<keyword, 3 chars> spans=1 "
       "rect_pt=(400.0,100.0)-(410.0,110.0)\n"
       "[PLAN_101]   \u2192 page 0 NOT marked blind (added=0, pruned=0)\n"},
      {"the image shows the address elsewhere: added, nothing pruned",
       {word("jo@example.com", 200, 300)},
       "[PLAN_101] page 0: vision_words=1 vision_dets=1 matcher_text_dets_before=2 pruned=0\n"
       "[PLAN_101]   surviving matcher det: cat=email text=<email, 14 chars> spans=1 "
       "rect_pt=(0.0,100.0)-(100.0,110.0)\n"
       "[PLAN_101]   surviving matcher det: cat=keyword:<keyword, 3 chars> text=<keyword, 3 chars> spans=1 "
       "rect_pt=(400.0,100.0)-(410.0,110.0)\n"
       "[PLAN_101]   \u2192 page 0 marked pdfium_blind (added=1, pruned=0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    engine.scripts[1].result = c.vision;
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    KeyedRenderer renderer;
    ::testing::internal::CaptureStderr();
    // The layer holds the keyword too, so that its line shows.
    auto outcome = run_detection(inputs_for(1, {}, {{0, {word("jo@example.com", 0, 100), word("x\"y", 400, 410)}}}),
                                 {"x\"y"}, true, engine, renderer, sink, cancel, 1);
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(diagnostics, c.expected);
  }
}

TEST(DetectionRun, WritesTheNumbersOfItsDiagnosticLinesWithAPointWhateverTheLocale) {
  testing::ScopedGermanLocale german;
  if (!german.active()) GTEST_SKIP() << "no German locale on this machine, and none could be made";
  ScriptedEngine engine;
  engine.scripts[1].result = std::vector<OcrWord>{word("jo@example.com", 123.9f, 200.3f, 100.5f, 110.5f)};
  RecordingSink sink;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  KeyedRenderer renderer;
  ::testing::internal::CaptureStderr();
  auto outcome = run_detection(inputs_for(1, {}, {{0, {word("jo@example.com", 123.9f, 200.3f, 100.5f, 110.5f)}}}),
                               {}, true, engine, renderer, sink, cancel, 1);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_NE(diagnostics.find(" rect_pt=(123.9,100.5)-(200.3,110.5)\n"), std::string::npos) << diagnostics;
}

TEST(DetectionRun, WithoutRecognitionThereAreNoEventsAndNoDiagnostics) {
  ScriptedEngine engine;
  RecordingSink sink;
  auto cancel = std::make_shared<std::atomic<bool>>(true);  // a stale cancel changes nothing here
  DetectInputs in;
  in.page_texts.emplace_back(text_layer({word("jo@example.com", 0, 100)}));
  KeyedRenderer renderer;
  ::testing::internal::CaptureStderr();
  auto outcome = run_detection(std::move(in), {}, true, engine, renderer, sink, cancel, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(renderer.renders.empty());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->findings.size(), 1u);
  EXPECT_TRUE(sink.events.empty());
}

// Holds every raster it is handed until its result is read, like a
// recognizer that keeps the image while it works; counts the images held.
class HoldingEngine : public OcrEngine {
 public:
  mutable std::atomic<int> held{0};

  std::future<OcrResult> ocr_page(PageRaster raster) const override {
    auto image = std::shared_ptr<PageRaster>(new PageRaster(std::move(raster)), [this](PageRaster* r) {
      --held;
      delete r;
    });
    ++held;
    return std::async(std::launch::deferred, [image]() -> OcrResult { return std::vector<OcrWord>{}; });
  }
};

TEST(DetectionRun, RendersEachPageWhenItsTurnComesAndHoldsNoMoreThanTheWindow) {
  for (std::size_t window : {1u, 4u, 16u}) {
    SCOPED_TRACE(window);
    HoldingEngine engine;
    KeyedRenderer renderer;
    int most_held = 0;
    renderer.during = [&] { most_held = std::max(most_held, engine.held.load() + 1); };
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ::testing::internal::CaptureStderr();
    auto outcome = run_detection(inputs_for(40, {3, 7, 8, 30}), {}, true, engine, renderer, sink, cancel, window);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(most_held, static_cast<int>(window));
    EXPECT_EQ(engine.held.load(), 0);
    // The OCR pages at the OCR scale, then the cross-check pages at theirs.
    ASSERT_EQ(renderer.renders.size(), 40u);
    EXPECT_EQ(renderer.renders[0], std::make_pair(3u, kOcrRenderScale));
    EXPECT_EQ(renderer.renders[3], std::make_pair(30u, kOcrRenderScale));
    EXPECT_EQ(renderer.renders[4], std::make_pair(0u, kCrosscheckRenderScale));
    EXPECT_EQ(renderer.renders[39], std::make_pair(39u, kCrosscheckRenderScale));
  }
}

TEST(DetectionRun, APageThatCannotBeRendered) {
  struct Case {
    const char* name;
    std::uint32_t failing_page;
    std::string error;  // empty: the run goes on
    Events events;
  };
  const Case cases[] = {
      // An OCR page: the run fails with the render's own text.
      {"OCR page", 2, "Failed to open x.pdf: gone", {{1, 2}}},
      // A cross-check page: skipped like a failed recognition.
      {"cross-check page", 3, "", {{1, 2}, {2, 2}, {3, 5}, {5, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    for (int key = 1; key <= 5; ++key) engine.scripts[key] = {};
    KeyedRenderer renderer;
    renderer.failures[c.failing_page] = "Failed to open x.pdf: gone";
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ::testing::internal::CaptureStderr();
    auto outcome = run_detection(inputs_for(5, {0, 2}), {}, true, engine, renderer, sink, cancel, 4);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(diagnostics.find("page 3:"), std::string::npos);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_EQ(sink.events, c.events);
  }
}

// The cross-check cap counts pages that could be rendered: a page that
// cannot gives its place to the first text page past the cap, and the pages
// no place was left for are reported.
TEST(DetectionRun, ACrossCheckPageThatCannotBeRenderedGivesItsPlaceToATextPagePastTheCap) {
  struct Case {
    const char* name;
    std::set<std::uint32_t> failing;
    std::vector<int> recognized;  // raster keys: page + 1
    std::vector<std::uint32_t> remaining;
    Events events;
  };
  const Case cases[] = {
      {"every page renders", {}, {1, 2, 3}, {3, 4}, {{1, 3}, {2, 3}, {3, 3}}},
      {"one fails", {1}, {1, 3, 4}, {4}, {{1, 3}, {2, 3}, {3, 3}}},
      // The third failure finds no page left to take its place and counts as done.
      {"more fail than there are pages past the cap", {0, 1, 2}, {4, 5}, {}, {{2, 3}, {3, 3}}},
  };
  for (const Case& c : cases) {
    for (std::size_t window : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      DetectInputs in = inputs_for(3, {});
      for (std::uint32_t p : {3u, 4u}) {
        in.page_texts.emplace_back(text_layer({}));
        in.crosscheck_spares.push_back(p);
      }
      ScriptedEngine engine;
      for (int key = 1; key <= 5; ++key) engine.scripts[key] = {};
      KeyedRenderer renderer;
      for (std::uint32_t p : c.failing) renderer.failures[p] = "Failed to render: gone";
      RecordingSink sink;
      auto cancel = std::make_shared<std::atomic<bool>>(false);
      ::testing::internal::CaptureStderr();
      auto outcome = run_detection(std::move(in), {}, true, engine, renderer, sink, cancel, window);
      ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(engine.recognized, c.recognized);
      EXPECT_EQ(outcome->crosscheck_pages_remaining, c.remaining);
      EXPECT_EQ(sink.events, c.events);
    }
  }
}

// Recognitions on the blocking pool that end only when the test lets them
// go or when they are asked to stop, as Tesseract stops between words.
class HeldEngine : public OcrEngine {
 public:
  std::future<OcrResult> ocr_page(PageRaster raster) const override {
    return ocr_page_cancellable(std::move(raster), {});
  }
  std::future<OcrResult> ocr_page_cancellable(PageRaster raster, std::stop_token stop) const override {
    const int key = raster.px_width;
    return run_on_blocking_pool(
        [this, key, stop]() -> OcrResult {
          std::unique_lock lock(mutex_);
          ++started_;
          changed_.notify_all();
          if (!changed_.wait(lock, stop, [&] { return all_released_ || released_.contains(key); })) {
            return std::unexpected(OcrError::cancelled());
          }
          if (failing_.contains(key)) return std::unexpected(OcrError::engine_error("unreadable"));
          return std::vector<OcrWord>{};
        },
        stop);
  }

  void wait_until_started(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void release(int key, bool fail = false) {
    std::lock_guard lock(mutex_);
    released_.insert(key);
    if (fail) failing_.insert(key);
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    all_released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable int started_ = 0;
  std::set<int> released_;
  std::set<int> failing_;
  bool all_released_ = false;
};

bool pool_goes_idle_within(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (blocking_pool_unfinished() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// With the window the application ships (one page per core), a run that
// ends early leaves nothing of its own on the pool: the pages it recognized
// ahead are stopped. A page here ends only when let go, so one still running
// would keep the pool busy for good.
TEST(DetectionRun, EndingEarlyWithTheShippedWindowLeavesThePoolIdle) {
  struct Case {
    const char* name;
    bool cancel;  // else the first page fails
    std::string error;
  };
  const Case cases[] = {
      {"cancelled", true, "OCR cancelled"},
      {"failed", false, "OCR failed on page 0: " + OcrError::engine_error("unreadable").message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(blocking_pool_unfinished(), 0u);
    HeldEngine engine;
    KeyedRenderer renderer;
    RecordingSink sink;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::uint32_t> all_pages(40);
    std::iota(all_pages.begin(), all_pages.end(), 0u);
    // The user cancels while page 0 is recognized, and page 0 then finishes.
    std::thread user([&] {
      engine.wait_until_started(1);
      if (c.cancel) cancel->store(true);
      engine.release(1, !c.cancel);
    });
    auto outcome = run_detection(inputs_for(40, all_pages), {}, true, engine, renderer, sink, cancel);
    user.join();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
    const bool idle = pool_goes_idle_within(std::chrono::seconds(20));
    engine.release_all();
    ASSERT_TRUE(pool_goes_idle_within(std::chrono::seconds(20)));
    EXPECT_TRUE(idle);
    EXPECT_EQ(renderer.renders.size(), std::min<std::size_t>(40, std::max(1u, std::thread::hardware_concurrency())));
  }
}

TEST(FindingsOverlap, SharedAreaAgainstTheSmallerBox) {
  struct Case {
    RectPt a, b;
    bool overlap;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, true},
      {{0, 0, 10, 10}, {5, 0, 15, 10}, true},  // exactly half
      {{0, 0, 10, 10}, {5.1f, 0, 15, 10}, false},  // a little less
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false},  // touching edges
      {{0, 0, 10, 10}, {0, 10, 10, 20}, false},
      {{0, 0, 100, 100}, {10, 10, 12, 12}, true},  // the small one lies inside
      {{0, 0, 10, 0}, {0, 0, 10, 10}, false},  // no area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findings_overlap(c.a, c.b), c.overlap) << c.b.left;
    EXPECT_EQ(findings_overlap(c.b, c.a), c.overlap) << c.b.left;
  }
}

TEST(DetectResultJson, KeysInOrderAndRecallAsPairs) {
  DetectResult result;
  result.ocr_recall_per_page = {{2, 0.5f}, {7, std::numeric_limits<float>::quiet_NaN()}};
  result.ocr_pages_remaining = {9, 8};
  result.pdfium_blind_pages = {1};
  result.crosscheck_pages_remaining = {50, 51};
  EXPECT_EQ(dump_json(Json(result)),
            "{\"detections\":[],\"ocr_recall_per_page\":[[2,0.5],[7,null]],\"ocr_pages_remaining\":[9,8],"
            "\"pdfium_blind_pages\":[1],\"crosscheck_pages_remaining\":[50,51]}");
}

// Runs that read real documents.
class DetectPii : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto bound = bind_pdfium();
    ASSERT_TRUE(bound.has_value()) << bound.error();
  }
  testing::TempDir dir;
};

std::vector<FixturePage> numbered_pages(int count) {
  std::vector<FixturePage> pages;
  for (int i = 0; i < count; ++i) {
    // Appended rather than "p" + number: GCC 12 at -O3 takes that for an overlapping copy.
    std::string address = "p";
    address.append(std::to_string(i)).append("@x.org");
    pages.push_back({.width = 72, .height = 72, .texts = {{.text = std::move(address), .x = 4, .y = 30, .size = 6}}});
  }
  return pages;
}

TEST_F(DetectPii, TheCapKeepsTheFirstFiftyRequestsAndSearchesTheRestAsText) {
  auto path = dir.write("sixty.pdf", testing::make_pdf(numbered_pages(60)));
  std::vector<std::uint32_t> requested;
  for (int p = 59; p >= 0; --p) requested.push_back(static_cast<std::uint32_t>(p));

  auto inputs = collect_inputs(PdfiumHandle{}, path, requested, true, kOcrPageCap);
  ASSERT_TRUE(inputs.has_value()) << inputs.error();
  ASSERT_EQ(inputs->ocr_pages.size(), 50u);
  EXPECT_EQ(inputs->ocr_pages.front(), 10u);  // in page order
  EXPECT_EQ(inputs->ocr_pages.back(), 59u);
  EXPECT_EQ(inputs->ocr_pages_remaining, (std::vector<std::uint32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  for (std::uint32_t p = 0; p < 10; ++p) ASSERT_TRUE(inputs->page_texts[p].has_value());
  EXPECT_EQ(inputs->crosscheck_pages, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(inputs->page_texts[10].has_value());

  auto uncapped = collect_inputs(PdfiumHandle{}, path, requested, false, kOcrPageCap);
  ASSERT_TRUE(uncapped.has_value());
  EXPECT_EQ(uncapped->ocr_pages.size(), 60u);
  EXPECT_TRUE(uncapped->ocr_pages_remaining.empty());

  // Sixty text pages: fifty to cross-check, the rest held for places that
  // renders which fail leave; none with the cap off.
  std::vector<std::uint32_t> first_fifty(50), last_ten(10);
  std::iota(first_fifty.begin(), first_fifty.end(), 0u);
  std::iota(last_ten.begin(), last_ten.end(), 50u);
  auto text_pages = collect_inputs(PdfiumHandle{}, path, {}, true, kOcrPageCap);
  ASSERT_TRUE(text_pages.has_value());
  EXPECT_EQ(text_pages->crosscheck_pages, first_fifty);
  EXPECT_EQ(text_pages->crosscheck_spares, last_ten);
  auto all_text_pages = collect_inputs(PdfiumHandle{}, path, {}, false, kOcrPageCap);
  ASSERT_TRUE(all_text_pages.has_value());
  EXPECT_EQ(all_text_pages->crosscheck_pages.size(), 60u);
  EXPECT_TRUE(all_text_pages->crosscheck_spares.empty());

  // An index past the last page matches nothing but still takes a place.
  auto small_cap = collect_inputs(PdfiumHandle{}, path, {99, 0, 1}, true, 2);
  ASSERT_TRUE(small_cap.has_value());
  EXPECT_EQ(small_cap->ocr_pages, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(small_cap->ocr_pages_remaining, (std::vector<std::uint32_t>{1}));
  // Cross-checks stop at the cap: pages 1 and 2 get one, later pages none.
  EXPECT_EQ(small_cap->crosscheck_pages, (std::vector<std::uint32_t>{1, 2}));
}

// What the recognizer is handed: OCR pages at 200/72, cross-check pages at
// 150/72 (72 pt pages), rendered from the document itself.
TEST_F(DetectPii, RendersOcrPagesAndCrossCheckPagesAtTheirScales) {
  auto path = dir.write("three.pdf", testing::make_pdf(numbered_pages(3)));
  struct SizeRecorder : OcrEngine {
    mutable std::mutex mutex;
    mutable std::vector<std::pair<int, int>> sizes;
    std::future<OcrResult> ocr_page(PageRaster raster) const override {
      std::lock_guard lock(mutex);
      sizes.emplace_back(raster.px_width, raster.px_height);
      std::promise<OcrResult> done;
      done.set_value(std::vector<OcrWord>{});
      return done.get_future();
    }
  };
  auto engine = std::make_unique<SizeRecorder>();
  SizeRecorder* recorder = engine.get();
  AppState state(PdfiumHandle{}, std::move(engine));
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  auto result = detect_pii(state, {.path = path, .ocr_pages_pending = {1}}, sink);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(recorder->sizes, (std::vector<std::pair<int, int>>{{200, 200}, {150, 150}, {150, 150}}));
}

TEST_F(DetectPii, FailureTexts) {
  auto path = dir.write("one.pdf", testing::make_pdf(numbered_pages(1)));
  auto missing = collect_inputs(PdfiumHandle{}, dir.path() / "missing.pdf", {}, true, kOcrPageCap);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Couldn't open PDF for detection: ")) << missing.error();

  AppState state(PdfiumHandle{}, std::make_unique<ScriptedEngine>());
  state.pdfium.poison();
  RecordingSink sink;
  auto poisoned = detect_pii(state, {.path = path}, sink);
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

TEST_F(DetectPii, RecognitionRunsWithThePdfLockFree) {
  auto path = dir.write("one.pdf", testing::make_pdf(numbered_pages(1)));
  struct BlockingEngine : OcrEngine {
    AppState* state = nullptr;
    std::filesystem::path path;
    mutable std::atomic<bool> other_call_done{false};
    std::future<OcrResult> ocr_page(PageRaster) const override {
      return run_on_blocking_pool([this]() -> OcrResult {
        // Another command uses PDFium while this page is being recognized.
        std::thread other([this] {
          auto guard = state->pdfium.lock();
          if (guard && page_text_length(path, 0).has_value()) other_call_done = true;
        });
        other.join();
        return std::vector<OcrWord>{};
      });
    }
  };
  auto engine = std::make_unique<BlockingEngine>();
  BlockingEngine* blocking = engine.get();
  AppState state(PdfiumHandle{}, std::move(engine));
  blocking->state = &state;
  blocking->path = path;
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  auto result = detect_pii(state, {.path = path, .ocr_pages_pending = {0}}, sink);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(blocking->other_call_done.load());
}

// Recognizes a page as one word naming how many of its pixels are dark, so
// that a page drawn differently reads differently; counts what it reads and,
// when asked to, remembers pages in a memo of its own as the application's
// engine does.
class InkCountingEngine : public OcrEngine {
 public:
  explicit InkCountingEngine(bool remembers) : remembers_(remembers) {}
  mutable std::atomic<int> recognized{0};

  std::future<OcrResult> ocr_page(PageRaster raster) const override {
    ++recognized;
    std::size_t dark = 0;
    for (std::size_t i = 0; i + 3 < raster.rgba.size(); i += 4) dark += raster.rgba[i] < 128;
    std::promise<OcrResult> done;
    done.set_value(std::vector<OcrWord>{word("ink" + std::to_string(dark), 1, 20)});
    return done.get_future();
  }
  RecognitionMemo* memo() const override { return remembers_ ? &memo_ : nullptr; }

 private:
  bool remembers_;
  mutable RecognitionMemo memo_{1 << 20};
};

// `pdf` written with its streams uncompressed, so that its text can be found
// and changed in place.
std::string uncompressed(const std::string& pdf) {
  QPDF document;
  document.processMemoryFile("fixture.pdf", pdf.data(), pdf.size());
  QPDFWriter writer(document);
  writer.setDeterministicID(true);
  writer.setStreamDataMode(qpdf_s_uncompress);
  return testing::written_bytes(writer);
}

// `pdf` with the first byte of `text` (which must occur once) raised by one.
std::string with_one_byte_changed(std::string pdf, const std::string& text) {
  const std::size_t at = pdf.find(text);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(pdf.find(text, at + 1), std::string::npos);
  if (at != std::string::npos) ++pdf[at];
  return pdf;
}

// A rescan looks up every page it rendered before for the same bytes; the
// bytes decide, not the file's name or time, and any change to them, or a
// page asked at another scale, is rendered and recognized again.
TEST_F(DetectPii, ARescanRendersOnlyWhatTheSameBytesHaveNotShownBefore) {
  const std::string original = uncompressed(testing::make_pdf(numbered_pages(3)));
  const std::filesystem::path path = dir.write("three.pdf", original);
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> second_file;
    std::vector<std::uint32_t> second_ocr_pages;
    std::uint64_t renders;
    int recognized;
  };
  const Case cases[] = {
      {"the same file", [&] { return path; }, {1}, 0, 0},
      {"the same bytes written again", [&] { return dir.write("three.pdf", original); }, {1}, 0, 0},
      {"the same bytes under another name", [&] { return dir.write("copy.pdf", original); }, {1}, 0, 0},
      {"one byte changed on the last page",
       [&] { return dir.write("changed.pdf", with_one_byte_changed(original, "(p2@x.org)")); },
       {1},
       3,
       3},
      {"a cross-checked page now asked for OCR", [&] { return path; }, {1, 2}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("three.pdf", original);
    AppState state(PdfiumHandle{}, std::make_unique<InkCountingEngine>(true));
    const auto& engine = static_cast<const InkCountingEngine&>(*state.ocr_engine);
    RecordingSink sink;
    ::testing::internal::CaptureStderr();
    auto first = detect_pii(state, {.path = path, .ocr_pages_pending = {1}}, sink);
    const std::uint64_t renders_before = pages_rendered();
    const int recognized_before = engine.recognized.load();
    const DetectArgs second_args{
        .path = c.second_file(), .keywords = {"x.org"}, .ocr_pages_pending = c.second_ocr_pages};
    auto second = detect_pii(state, second_args, sink);
    const std::uint64_t renders = pages_rendered() - renders_before;
    AppState forgetful(PdfiumHandle{}, std::make_unique<InkCountingEngine>(false));
    auto reference = detect_pii(forgetful, second_args, sink);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_TRUE(reference.has_value()) << reference.error();
    EXPECT_EQ(renders, c.renders);
    EXPECT_EQ(engine.recognized.load() - recognized_before, c.recognized);
    // What the memo answers is what reading the pages again gives.
    EXPECT_EQ(Json(*second), Json(*reference));
  }
}

// Words are remembered for the digested bytes only when those are still the
// file's bytes after the page was rendered; a file replaced during a run
// leaves nothing behind under the old digest.
TEST_F(DetectPii, APageRenderedAfterTheFileChangedIsNotRememberedForTheOldBytes) {
  struct Case {
    const char* name;
    bool replace_during_render;
    std::size_t renders_next_time;
  };
  const Case cases[] = {{"the file stays", false, 0}, {"the file is replaced while pages render", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.write("doc.pdf", testing::make_pdf(numbered_pages(2)));
    InkCountingEngine engine(true);
    DetectInputs inputs = inputs_for(2, {});
    auto source = engine.memo()->digest_file(path);
    ASSERT_TRUE(source.has_value()) << source.error();
    inputs.source = *source;
    KeyedRenderer renderer;
    if (c.replace_during_render) {
      renderer.during = [&] {
        std::filesystem::rename(dir.write("new.pdf", testing::make_pdf(numbered_pages(3))), path);
      };
    }
    RecordingSink sink;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_detection(inputs, {}, false, engine, renderer, sink, nullptr).has_value());
    renderer.renders.clear();
    renderer.during = nullptr;
    ASSERT_TRUE(run_detection(inputs, {}, false, engine, renderer, sink, nullptr).has_value());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(renderer.renders.size(), c.renders_next_time);
  }
}

// The user's loop with the real recognizer: the open probe's page 0 serves
// the first scan's cross-check, a rescan renders and recognizes nothing, and
// a file changed by one byte is rendered again and its changed page
// recognized again (the others look the same, so the recognizer knows them).
TEST_F(DetectPii, TheScanLoopRendersOnlyWhatChanged) {
  auto page = [](std::string text) {
    return FixturePage{.width = 360, .height = 144, .texts = {{.text = std::move(text), .x = 18, .y = 60, .size = 20}}};
  };
  const std::string original =
      uncompressed(testing::make_pdf({page("Write to ann.loop@example.com"), page("Or call bob.loop@example.com")}));
  const std::filesystem::path path = dir.write("loop.pdf", original);
  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  RecordingSink sink;
  const RecognitionMemo& memo = RecognitionMemo::process_wide();
  auto counted = [&](auto step) {
    const std::uint64_t renders = pages_rendered();
    const std::size_t recognized = memo.counts().misses;
    step();
    return std::pair{pages_rendered() - renders, memo.counts().misses - recognized};
  };
  auto scan = [&](const std::filesystem::path& file, std::vector<std::string> keywords) {
    ::testing::internal::CaptureStderr();
    auto result = detect_pii(state, {.path = file, .keywords = std::move(keywords), .case_insensitive = true}, sink);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(DetectResult{});
  };

  const auto first_open_counts = counted([&] {
    auto opened = open_pdf(PdfiumHandle{}, path, std::nullopt, std::nullopt, 1.0f);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    EXPECT_TRUE(opened->ocr_diag_status.starts_with("vision_ok: ")) << opened->ocr_diag_status;
  });
  EXPECT_EQ(first_open_counts.second, 1u);  // page 0, by the probe
  // Page 0 was recognized by the probe at the cross-check's scale.
  EXPECT_EQ(counted([&] { scan(path, {}); }), std::pair(std::uint64_t{1}, std::size_t{1}));
  DetectResult rescan;
  EXPECT_EQ(counted([&] { rescan = scan(path, {"loop"}); }), std::pair(std::uint64_t{0}, std::size_t{0}));
  EXPECT_FALSE(rescan.detections.empty());
  // Opening the same bytes again: page 0 is not rendered for the probe.
  const auto second_open_counts =
      counted([&] { ASSERT_TRUE(open_pdf(PdfiumHandle{}, path, std::nullopt, std::nullopt, 1.0f).has_value()); });
  EXPECT_EQ(second_open_counts, std::pair(first_open_counts.first - 1, std::size_t{0}));

  dir.write("loop.pdf", with_one_byte_changed(original, "bob.loop"));  // now "cob.loop"
  DetectResult changed;
  EXPECT_EQ(counted([&] { changed = scan(path, {"loop"}); }), std::pair(std::uint64_t{2}, std::size_t{1}));
  std::set<std::string> emails;
  for (const Detection& d : changed.detections) {
    if (d.category == Category(Category::Email)) emails.insert(d.matched_text);
  }
  EXPECT_EQ(emails, (std::set<std::string>{"ann.loop@example.com", "cob.loop@example.com"}));
}

// A page that is only an image of its text.
std::string pdf_with_scanned_second_page(const std::filesystem::path& dir) {
  FixturePage text_page{.texts = {{.text = "Write to jane.roe@example.com today", .x = 72, .y = 700, .size = 20}}};
  auto text_only = testing::TempDir();
  auto source = text_only.write("source.pdf", testing::make_pdf({text_page}));
  auto rendered = render_page_rgba(source, 0, 200.0f / 72.0f);
  if (!rendered) return {};
  std::string rgb;
  rgb.reserve(rendered->pixels.size() / 4 * 3);
  for (std::size_t i = 0; i < rendered->pixels.size(); i += 4)
    rgb.append(reinterpret_cast<const char*>(&rendered->pixels[i]), 3);

  QPDF pdf;
  std::string first = testing::make_pdf({text_page, FixturePage{}});
  pdf.processMemoryFile("fixture.pdf", first.data(), first.size());
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, rgb);
  image.replaceDict(QPDFObjectHandle::parse(
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(rendered->px_width) + " /Height " +
      std::to_string(rendered->px_height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  QPDFObjectHandle page = pages[1].getObjectHandle();
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Scan", image);
  page.getKey("/Resources").replaceKey("/XObject", xobjects);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q 612 0 0 792 0 0 cm /Scan Do Q\n"));
  const std::string out = (dir / "scanned.pdf").string();  // the writer keeps the name's pointer
  QPDFWriter writer(pdf, out.c_str());
  writer.write();
  return out;
}

TEST_F(DetectPii, FindsTheSameAddressOnATextPageAndAScannedPage) {
  std::string path = pdf_with_scanned_second_page(dir.path());
  ASSERT_FALSE(path.empty());
  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  auto result = detect_pii(state, {.path = path, .case_insensitive = true, .ocr_pages_pending = {1}}, sink);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  std::vector<std::uint64_t> pages_with_address;
  for (const Detection& d : result->detections) {
    if (d.category == Category(Category::Email) && d.matched_text == "jane.roe@example.com") {
      pages_with_address.push_back(d.page_index);
    }
  }
  EXPECT_EQ(pages_with_address, (std::vector<std::uint64_t>{0, 1}));
  ASSERT_EQ(result->ocr_recall_per_page.size(), 1u);
  EXPECT_EQ(result->ocr_recall_per_page[0].first, 1u);
  EXPECT_GT(result->ocr_recall_per_page[0].second, 0.5f);
  EXPECT_EQ(sink.events, (Events{{1, 1}, {2, 2}}));
}

// A page at each turn, its lines upright on screen or drawn across the page
// and so running down the shown page: the cross-check reads each page as
// shown, and what it reads of a value the text layer holds lands on that
// value instead of adding a second finding of it.
TEST_F(DetectPii, FindsEachValueOnceOnPagesAtEveryTurn) {
  const std::vector<FixtureText> lines = {{.text = "Call 212.555.0112 today", .x = 72, .y = 300, .size = 20},
                                          {.text = "Mail jane.roe@example.com", .x = 72, .y = 200, .size = 20}};
  std::vector<FixturePage> pages;
  for (int rotate : {0, 90, 180, 270}) pages.push_back(testing::upright_page(rotate, lines));
  for (int rotate : {90, 270}) pages.push_back(FixturePage{.rotate = rotate, .texts = lines});
  auto path = dir.write("turns.pdf", testing::make_pdf(pages));
  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  auto result = detect_pii(state, {.path = path, .case_insensitive = true}, sink);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  std::vector<std::vector<std::string>> found(pages.size());
  for (const Detection& d : result->detections) {
    ASSERT_LT(d.page_index, pages.size());
    found[d.page_index].push_back(d.matched_text + (d.match_info.ocr_rects_pt ? " (image only)" : ""));
  }
  for (std::size_t p = 0; p < pages.size(); ++p) {
    std::sort(found[p].begin(), found[p].end());
    EXPECT_EQ(found[p], (std::vector<std::string>{"212.555.0112", "jane.roe@example.com"})) << "page " << p;
  }
  EXPECT_EQ(result->pdfium_blind_pages, std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace quorvane
