// The commands that read every page answer the same, byte for byte, whether
// one reader instance reads all pages or several share them, on every file
// of the corpus: open_pdf (and the flattened copy of a form, which the
// readers load from memory), the detection run's text inputs, and the
// verifier with its character counts.
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "pdfium/page_workers.h"
#include "verify/verify_redaction.h"

#include "support/fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A small white picture for every page: recognition gets something to look
// at without the cost of rendering, which reads one page at a time anyway.
struct BlankRenderer : PageRenderer {
  std::expected<PageRaster, std::string> render(std::uint32_t, float) override {
    return PageRaster{.rgba = std::vector<std::uint8_t>(16, 255),
                      .px_width = 2,
                      .px_height = 2,
                      .width_pt = 72,
                      .height_pt = 72,
                      .geometry = {}};
  }
};

struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

template <typename T, typename E>
std::string reply(const std::expected<T, E>& result) {
  if (result) return dump_json(Json(*result));
  if constexpr (std::is_same_v<E, std::string>) {
    return "failed: " + result.error();
  } else {
    return "failed: " + dump_json(Json(result.error()));
  }
}

// What the commands answer for `file`, read with at most `instances` readers.
std::vector<std::string> replies(const fs::path& file, int instances) {
  pdfium::set_max_reader_instances(instances);
  std::vector<std::string> out;
  const PageRecognizer no_words = [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); };

  // Page 0's hidden-ink share is measured on a rendering made on the calling
  // thread, which can change with what the process rendered before; the
  // readers play no part in it.
  const auto opened = open_pdf(PdfiumHandle{}, file, std::nullopt, std::nullopt, 1.0f, no_words);
  auto open_reply = [](std::expected<OpenedPdf, OpenError> result) {
    if (result) result->page0_hidden_ink_rate = 0;
    return reply(result);
  };
  out.push_back(open_reply(opened));
  if (!opened &&
      (opened.error().kind == OpenError::Kind::FillableForm || opened.error().kind == OpenError::Kind::SignedForm)) {
    auto flattened = open_pdf(PdfiumHandle{}, file, true, true, 1.0f, no_words);
    if (flattened) flattened->flattened_path.reset();  // a new copy's name on every open
    out.push_back(open_reply(std::move(flattened)));
  }

  const std::vector<std::uint32_t> ocr_pages = opened ? opened->ocr_pages_pending : std::vector<std::uint32_t>{};
  auto inputs = collect_inputs(PdfiumHandle{}, file, ocr_pages, true, kOcrPageCap);
  if (!inputs) {
    out.push_back("failed: " + inputs.error());
  } else {
    const std::vector<std::uint32_t> remaining = inputs->ocr_pages_remaining;
    BlankRenderer renderer;
    testing::FakeOcr ocr;
    NoProgress progress;
    ::testing::internal::CaptureStderr();
    auto outcome = run_detection(std::move(*inputs), {"the", "and"}, true, ocr, renderer, progress, nullptr);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    if (outcome) {
      out.push_back(dump_json(
          Json(DetectResult{outcome->findings, outcome->ocr_recall_per_page, remaining, outcome->pdfium_blind_pages})));
    } else {
      out.push_back("failed: " + outcome.error());
    }
    out.push_back(diagnostics);
  }

  const std::vector<std::string> needles = {"the", "and", "pdf", "@"};
  out.push_back(reply(verify_output(PdfiumHandle{}, file, needles, OverRedactionCheck{file, {0}, 0})));
  const std::vector<std::vector<std::uint32_t>> raster_lists = {{}, {0, 2}};
  for (const std::vector<std::uint32_t>& raster_pages : raster_lists) {
    const auto chars = count_total_body_chars(PdfiumHandle{}, file, raster_pages);
    out.push_back(chars ? std::to_string(*chars) : "failed: " + chars.error());
  }
  return out;
}

class PageReadersCorpusTest : public testing::PdfiumTest {
 protected:
  void TearDown() override { pdfium::set_max_reader_instances(default_instances_); }

  const int default_instances_ = pdfium::max_reader_instances();
};

TEST_F(PageReadersCorpusTest, SeveralReadersAnswerAsOneDoes) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::vector<fs::path> files = testing::pdf_files_under(*corpus / "pdfjs");
  if (files.empty()) GTEST_SKIP() << "no pdfjs files";
  for (const fs::path& file : files) {
    const std::vector<std::string> one = replies(file, 1);
    const std::vector<std::string> several = replies(file, 8);
    ASSERT_EQ(several.size(), one.size()) << file.filename();
    for (std::size_t i = 0; i < one.size(); ++i) {
      // Replies can be long: show where they part.
      const auto at = static_cast<std::size_t>(
          std::mismatch(one[i].begin(), one[i].end(), several[i].begin(), several[i].end()).first - one[i].begin());
      const std::size_t from = at < 80 ? 0 : at - 80;
      EXPECT_TRUE(one[i] == several[i]) << file.filename() << ", reply " << i << " differs at byte " << at
                                        << ":\n  one:     " << one[i].substr(from, 200)
                                        << "\n  several: " << several[i].substr(from, 200);
    }
  }
}

}  // namespace
}  // namespace quorvane
