// The detection rules on page text that PDFium extracted from real pages.
#include "detect/detect.h"
#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

class DetectOnPdf : public testing::PdfiumTest {
 protected:
  std::vector<PageText> pages_of(const std::filesystem::path& file) {
    std::vector<PageText> pages;
    auto document = pdfium::load_document(file);
    EXPECT_TRUE(document.has_value()) << file;
    if (!document) return pages;
    const int count = pdfium::api().FPDF_GetPageCount(document->get());
    for (int i = 0; i < count; ++i) {
      auto page = pdfium::load_page(document->get(), i);
      if (page) pages.push_back(extract_page_text(page->get()));
    }
    return pages;
  }

  testing::TempDir dir_;
};

TEST_F(DetectOnPdf, FindingsNameTheTextObjectsThatDrawThem) {
  FixturePage fixture;
  fixture.texts = {FixtureText{"Call (415) 555-1234 today", 72, 720}, FixtureText{"SSN 123-45-6789", 72, 600}};
  const auto pages = pages_of(dir_.write("page.pdf", testing::make_pdf({fixture})));
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<Detection> findings = detect_in_page(pages[0], 0, {"TODAY"}, true).value();
  ASSERT_EQ(findings.size(), 3u);

  EXPECT_EQ(findings[0].category, Category::PhoneUs);
  EXPECT_EQ(findings[0].matched_text, "(415) 555-1234");
  EXPECT_EQ(findings[0].match_info.spans, (std::vector<TextObjectSpanWire>{{0, 5, 19}}));
  EXPECT_EQ(findings[1].category, Category::Ssn);
  EXPECT_EQ(findings[1].match_info.spans, (std::vector<TextObjectSpanWire>{{1, 4, 15}}));
  EXPECT_EQ(findings[2].category, Category::keyword("TODAY"));
  EXPECT_EQ(findings[2].matched_text, "today");

  // The boxes lie on the line each object is drawn on.
  const RectPt& phone = findings[0].match_info.rect_pt;
  EXPECT_GT(phone.left, 72.0f);
  EXPECT_LE(phone.bottom, 721.0f);
  EXPECT_GE(phone.top, 720.0f);
  EXPECT_LT(phone.top, 740.0f);
  const RectPt& ssn = findings[1].match_info.rect_pt;
  EXPECT_LE(ssn.bottom, 601.0f);
  EXPECT_GE(ssn.top, 600.0f);
  EXPECT_LT(ssn.top, 620.0f);
}

TEST_F(DetectOnPdf, CorpusFindingsAreConsistentWithTheirPage) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::filesystem::path file = *corpus / "pdfjs" / "tracemonkey.pdf";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
  const auto pages = pages_of(file);
  ASSERT_FALSE(pages.empty());
  std::size_t total = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const PageText& page = pages[p];
    const std::vector<Detection> findings = detect_in_page(page, p, {"trace", "JavaScript"}, true).value();
    for (const Detection& finding : findings) {
      ++total;
      const MatchWire& where = finding.match_info;
      ASSERT_EQ(finding.page_index, p);
      ASSERT_LT(where.start, where.end);
      ASSERT_LE(where.end, page.joined.size());
      EXPECT_EQ(finding.matched_text, page.joined.substr(where.start, where.end - where.start));
      // A finding without spans (text of the figures' form objects) still
      // has a box to paint.
      if (where.spans.empty()) {
        EXPECT_LT(where.rect_pt.left, where.rect_pt.right) << finding.matched_text;
        EXPECT_LT(where.rect_pt.bottom, where.rect_pt.top) << finding.matched_text;
      }
      for (const TextObjectSpanWire& span : where.spans) {
        ASSERT_LT(span.object_index, page.object_texts.size());
        ASSERT_LE(span.start_char, span.end_char);
      }
      EXPECT_LE(where.rect_pt.left, where.rect_pt.right);
      EXPECT_LE(where.rect_pt.bottom, where.rect_pt.top);
      EXPECT_FALSE(where.ocr_rects_pt.has_value());
      const auto read = read_detection(*parse_json(dump_json(Json(finding))));
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, finding);
    }
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace quorvane
