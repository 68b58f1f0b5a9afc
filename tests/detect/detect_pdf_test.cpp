// The detection rules on page text that PDFium extracted from real pages.
#include "detect/detect.h"
#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

// The text without white space and hyphens (PDFium's U+0002 marks one).
std::string letters_of(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '-' && c != '\x02') out += c;
  }
  return out;
}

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

// What PDFium's text page makes of each way of spacing a value, and what the
// rules then find: a tab, a gap it fills with a made-up space, a hyphen at a
// line end it marks with U+0002, a value wrapped onto the next line, and
// letters set apart one by one.
TEST_F(DetectOnPdf, FindsValuesHoweverTheProducerSpacedThem) {
  FixturePage fixture;
  fixture.texts = {FixtureText{"Emeka\tAshdown", 72, 720}, FixtureText{"Dr. Wil-", 72, 690},
                   FixtureText{"helmina Vaillancourt", 72, 676}, FixtureText{"SSN 764-11-", 72, 650},
                   FixtureText{"1137 on file", 72, 636}};
  fixture.extra_content =
      "BT /F1 12 Tf 72 600 Td (Osric) Tj 40 0 Td (Pemberton) Tj ET\n"
      "BT /F1 26 Tf 72 560 Td [(U) -300 (l) -300 (r) -300 (i) -300 (k) -300 (e) ( ) -300 (M) -300 (o) -300 (r) -300 "
      "(a) -300 (v) -300 (e) -300 (c)] TJ ET\n";
  const auto pages = pages_of(dir_.write("spaced.pdf", testing::make_pdf({fixture})));
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<std::string> keywords = {"Emeka Ashdown", "Wilhelmina Vaillancourt", "Osric Pemberton",
                                             "Ulrike Moravec"};
  const std::vector<Detection> findings = detect_in_page(pages[0], 0, keywords, true).value();
  std::vector<std::string> found;
  for (const Detection& finding : findings) {
    found.push_back(finding.category.tag());
    EXPECT_FALSE(finding.match_info.spans.empty()) << finding.matched_text;
  }
  EXPECT_EQ(found, (std::vector<std::string>{"ssn", "keyword:Emeka Ashdown", "keyword:Wilhelmina Vaillancourt",
                                             "keyword:Osric Pemberton", "keyword:Ulrike Moravec"}))
      << pages[0].joined;
  // The wrapped SSN is one finding whose spans name both lines' objects.
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings[0].match_info.spans, (std::vector<TextObjectSpanWire>{{3, 4, 11}, {4, 0, 4}}));
}

// The producers' documents: every value of the manifest's page text is found
// by the rules and the document's keywords, and no finding covers a word the
// manifest says must stay.
TEST_F(DetectOnPdf, ProducerCorpusValuesAreFoundAndKeepWordsStay) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::filesystem::path dir = *corpus / "producers";
  if (!std::filesystem::exists(dir / "manifest.json")) GTEST_SKIP() << "no " << dir;
  const auto manifest = parse_json(testing::read_file(dir / "manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  // Letters and digits only, folded: how a value reads however it is spaced.
  const auto letters = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c)))
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
  };
  std::size_t needles = 0;
  for (const Json& document : (*manifest)["documents"]) {
    const std::filesystem::path file = dir / document["file"].get<std::string>();
    if (!std::filesystem::exists(file)) continue;
    const std::vector<std::string> keywords = document.value("keywords", std::vector<std::string>{});
    const auto pages = pages_of(file);
    std::vector<std::vector<Detection>> findings;
    for (std::size_t p = 0; p < pages.size(); ++p)
      findings.push_back(detect_in_page(pages[p], p, keywords, true).value());
    for (const Json& needle : document["needles"]) {
      if (needle["where"] != "page text") continue;
      const std::string text = needle["text"].get<std::string>();
      for (const Json& number : needle["pages"]) {
        const std::size_t p = number.get<std::size_t>() - 1;
        ASSERT_LT(p, pages.size()) << file;
        ++needles;
        const bool found = std::any_of(findings[p].begin(), findings[p].end(), [&](const Detection& finding) {
          return letters(finding.matched_text).find(letters(text)) != std::string::npos;
        });
        EXPECT_TRUE(found) << file.filename() << " page " << p + 1 << ": " << text;
      }
    }
    for (const Json& keep : document.value("keep", Json::array())) {
      const std::string word = keep.get<std::string>();
      for (std::size_t p = 0; p < pages.size(); ++p) {
        for (const Match& occurrence : search(pages[p], word, false)) {
          for (const Detection& finding : findings[p]) {
            EXPECT_FALSE(finding.match_info.start < occurrence.end && occurrence.start < finding.match_info.end)
                << file.filename() << " page " << p + 1 << ": keep word " << word << " inside "
                << finding.category.tag() << " «" << finding.matched_text << "»";
          }
        }
      }
    }
  }
  EXPECT_GT(needles, 0u);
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
      // The matched text is the page's text there as it reads: the same
      // letters, spaced as one line.
      EXPECT_EQ(letters_of(finding.matched_text), letters_of(page.joined.substr(where.start, where.end - where.start)));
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
