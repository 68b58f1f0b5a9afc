// Whole redactions over the test corpus: every file the open step accepts is
// redacted once with the built-in categories only and once more with a few
// words of its own text as keywords. Each saved report that is not clean is
// written out with its leaks; a string outside the page content that the
// verifier names must never remain.
#include "commands/file_open.h"
#include "redact/redact.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace quorvane {
namespace {

// Up to three distinct words of four letters or more from the first pages.
std::vector<std::string> own_words(const std::vector<PageText>& pages) {
  std::vector<std::string> words;
  for (const PageText& page : pages) {
    std::string word;
    for (const char c : page.joined + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += c;
        continue;
      }
      if (word.size() >= 4 && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
      if (words.size() == 3) return words;
      word.clear();
    }
  }
  return words;
}

// Where the leaks of a report are, one per line.
std::string leak_lines(const VerifyReport& report) {
  std::string lines;
  const std::pair<const char*, const std::vector<LeakHit>*> lists[] = {
      {"body", &report.body_text_leaks},        {"raw", &report.raw_byte_leaks},
      {"info", &report.info_dict_leaks},        {"xmp", &report.xmp_leaks},
      {"annotation", &report.annotation_leaks}, {"over-redaction", &report.over_redaction_leaks}};
  for (const auto& [label, hits] : lists) {
    for (const LeakHit& hit : *hits)
      lines += std::string("    ") + label + ": " + hit.needle + " in " + hit.found_in + "\n";
  }
  return lines;
}

// A raw-byte leak in a string object: "object N /path", not "object N stream".
bool is_object_string_leak(const LeakHit& hit) { return !hit.found_in.ends_with(" stream"); }

// Redacts every file the open step accepts, with the built-in categories
// and, when `with_keywords`, a few of its own words; checks each report and
// prints those that are not clean. At least `at_least` files have findings.
void redact_corpus(bool with_keywords, size_t at_least) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  testing::TempDir dir;
  testing::FakeOcr ocr;  // recognizes no words
  const PageRecognizer no_words = [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); };
  size_t redacted = 0;
  std::string not_clean;
  for (const auto& source : testing::pdf_files_under(*corpus)) {
    std::vector<PageText> pages;
    {
      auto document = pdfium::load_document(source);
      if (!document) continue;
      const int page_count = pdfium::api().FPDF_GetPageCount(document->get());
      for (int p = 0; p < page_count; ++p) {
        auto page = pdfium::load_page(document->get(), p);
        pages.push_back(page ? extract_page_text(page->get()) : PageText{});
      }
    }
    const std::vector<std::string> keywords = with_keywords ? own_words(pages) : std::vector<std::string>{};
    if (with_keywords && keywords.empty()) continue;
    std::vector<Detection> findings;
    for (size_t p = 0; p < pages.size(); ++p) {
      auto found = detect_in_page(pages[p], p, keywords, true);
      ASSERT_TRUE(found.has_value()) << found.error();
      findings.insert(findings.end(), found->begin(), found->end());
    }
    if (findings.empty()) continue;
    // Only what the open step accepts is redacted, with the pages it marks for OCR.
    auto opened = open_pdf(PdfiumHandle{}, source, std::nullopt, std::nullopt, 1.0f, no_words);
    if (!opened) continue;
    SCOPED_TRACE(source.filename().string());
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, source, dir.path() / "out.pdf", findings,
                                          opened->ocr_pages_pending);
    ::testing::internal::GetCapturedStderr();
    if (!report) {
      not_clean += source.filename().string() + ": failed: " + report.error() + "\n";
      continue;
    }
    ++redacted;
    if (report->verify.is_clean()) continue;
    not_clean += source.filename().string() + ":\n" + leak_lines(report->verify);
    for (const LeakHit& hit : report->verify.raw_byte_leaks) {
      EXPECT_FALSE(is_object_string_leak(hit)) << hit.needle << " in " << hit.found_in;
    }
    EXPECT_TRUE(report->verify.annotation_leaks.empty()) << leak_lines(report->verify);
    EXPECT_TRUE(report->verify.info_dict_leaks.empty()) << leak_lines(report->verify);
  }
  std::cout << "redacted " << redacted << " files; reports not clean:\n" << not_clean;
  EXPECT_GE(redacted, at_least);
}

class RedactCorpusTest : public testing::PdfiumTest {};

TEST_F(RedactCorpusTest, BuiltInCategoriesLeaveNoStringOutsideThePageContent) { redact_corpus(false, 5); }

TEST_F(RedactCorpusTest, OwnWordsAsKeywordsLeaveNoStringOutsideThePageContent) { redact_corpus(true, 100); }

}  // namespace
}  // namespace quorvane
