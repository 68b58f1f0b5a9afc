// Pages PDFium cannot handle: every step that meets one fails with a text
// that names the step and the page and says the document may be damaged,
// never with a bare "Unknown error".
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "pdfium/render.h"
#include "redact/redact.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

template <typename T>
std::string failure_of(const std::expected<T, std::string>& result) {
  return result ? std::string("succeeded") : result.error();
}

class DamagedPages : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
};

// The last page's dictionary says it is no page (a template): readers and
// PDFium draw it all the same, but PDFium edits only what says /Type /Page.
std::string with_last_page_mistyped(std::string pdf) {
  const std::regex page_type("/Type /Page(?!s)");
  std::ptrdiff_t last = -1;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), page_type); it != std::sregex_iterator(); ++it) {
    last = it->position();
  }
  if (last >= 0) pdf.replace(static_cast<size_t>(last), 11, "/Type /Tmpl");  // same length: offsets hold
  return pdf;
}

TEST_F(DamagedPages, EveryStepNamesItselfAndThePage) {
  // A /MediaBox far beyond any real page: no picture of it can be made.
  const auto huge = dir.write(
      "huge.pdf", make_pdf({FixturePage{.width = 500000, .height = 500000, .texts = {{"mail x@y.org", 72, 700, 14}}}}));
  const auto one_page = dir.write("one.pdf", make_pdf({FixturePage{.texts = {{"plain"}}}}));
  const auto output = dir.path() / "out.pdf";
  testing::FakeOcr ocr;
  const std::string no_picture = "PDFium couldn't make a 1388889 x 1388889 pixel picture of page 0, which measures "
                                 "500000.0 x 500000.0 points (the page size may be damaged)";
  struct Case {
    const char* step;
    std::function<std::string()> failure;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"render for OCR", [&] { return failure_of(render_page_rgba(huge, 0, 200.0f / 72.0f)); }, no_picture},
      {"text of a page the document does not have", [&] { return failure_of(page_text_length(one_page, 3)); },
       "PDFium couldn't load page 3 and gave no reason (the document may be damaged)"},
      {"detection of an OCR page",
       [&] {
         struct NoProgress : ProgressSink {
           void emit(const OcrProgress&) override {}
         } progress;
         AppState state(PdfiumHandle{}, std::make_unique<testing::FakeOcr>());
         ::testing::internal::CaptureStderr();
         auto detected = detect_pii(state, {.path = huge, .ocr_pages_pending = {0}}, progress);
         ::testing::internal::GetCapturedStderr();
         return failure_of(detected);
       },
       no_picture},
      {"open",
       [&] {
         auto opened = open_pdf(PdfiumHandle{}, huge, std::nullopt, std::nullopt, 1.0f,
                                [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); });
         return opened ? std::string("opened") : opened.error().text;
       },
       "PDFium couldn't make a 500000 x 500000 pixel picture of page 0, which measures 500000.0 x 500000.0 points "
       "(the page size may be damaged)"},
      {"raster replacement",
       [&] {
         ::testing::internal::CaptureStderr();
         const std::vector<std::uint32_t> raster_list = {0};
         const std::vector<Detection> findings = {testing::finding_for(huge, 0, "x@y.org", Category(Category::Email))};
         auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, huge, output, findings, raster_list);
         ::testing::internal::GetCapturedStderr();
         return failure_of(report);
       },
       "raster-replacement: render failed on page 0: " + no_picture},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure(), c.expected) << c.step;
  }
}

TEST_F(DamagedPages, APageWhoseDictionaryIsNotMarkedAsOneLosesTheFindingUnderItsBox) {
  const auto input = dir.write(
      "mistyped.pdf", with_last_page_mistyped(make_pdf({FixturePage{.texts = {{"mail a@b.org", 72, 700, 14}}},
                                                        FixturePage{.texts = {{"mail x@y.org", 72, 700, 14}}}})));
  const auto output = dir.path() / "out.pdf";
  testing::FakeOcr ocr;
  struct Case {
    const char* what;
    int page;
    const char* needle;
    std::vector<std::uint32_t> raster_list;
    std::vector<int> picture_pages;
  };
  // PDFium lists no objects on such a page, so a finding there has no span
  // to remove: its glyphs are cut, the page marked as one for the edit; and
  // a page of the raster list with a finding becomes a picture,
  // and the other page keeps its text layer.
  for (const Case& c :
       {Case{"a finding on that page", 1, "x@y.org", {}, {}}, Case{"a raster list", 0, "a@b.org", {0}, {0}}}) {
    SCOPED_TRACE(c.what);
    const std::vector<Detection> findings = {testing::finding_for(input, c.page, c.needle, Category(Category::Email))};
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, c.raster_list);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean());
    const testing::OutsiderReport outsider = testing::outsider_check(output, {c.needle});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    EXPECT_EQ(outsider.picture_pages, c.picture_pages);
    if (c.picture_pages.empty()) {
      EXPECT_NE(testing::pdftotext(output).find("mail"), std::string::npos);
    }
    const RectPt r = findings.front().match_info.rect_pt;
    EXPECT_LT(
        testing::mean_brightness(output, c.page, {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1}).value_or(255),
        1.0);
  }
}

TEST_F(DamagedPages, AnEngineThatStoppedIsNamedWithThePage) {
  const auto path = dir.write("one.pdf", make_pdf({FixturePage{.texts = {{"plain"}}}}));
  auto document = pdfium::load_document(path);
  ASSERT_TRUE(document.has_value());
  EXPECT_FALSE(pdfium::engine_stopped());
  // A handle of the right instance that points nowhere faults inside the engine.
  const auto bogus = reinterpret_cast<FPDF_DOCUMENT>(
      (reinterpret_cast<uintptr_t>(document->get()) & ~uintptr_t{0xFFFFFFFF}) | 0xFFFFFF00u);
  EXPECT_EQ(pdfium::api().FPDF_LoadPage(bogus, 0), nullptr);
  (void)document->release();  // belonged to the stopped instance

  EXPECT_TRUE(pdfium::engine_stopped());
  EXPECT_EQ(pdfium::failure_text("render", 7), "PDFium stopped on page 7 (the page may be damaged)");
  EXPECT_EQ(pdfium::failure_text("open the saved pages"),
            "PDFium stopped while trying to open the saved pages (the document may be damaged)");
  EXPECT_EQ(pdfium::last_error_text(), "PDFium stopped (the document may be damaged)");

  // The next document starts a fresh engine.
  auto fresh = render_page_rgba(path, 0, 1.0f);
  EXPECT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_FALSE(pdfium::engine_stopped());
}

}  // namespace
}  // namespace quorvane
