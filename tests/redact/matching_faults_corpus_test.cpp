// Whole redactions of the corpus documents whose values are written the way
// producers write them (decomposed letters, typographic apostrophes and
// dashes, no-break spaces, a ZIP code's digits inside an order reference, a
// column of codes that joined would pass for a card): every value the
// manifest lists is gone for an outsider, and every word it keeps stays.
#include "commands/file_open.h"
#include "redact/redact.h"

#include "core/json_util.h"
#include "support/fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"
#include "text/reading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The text in matching form without its white space: how a value reads
// however pdftotext spaces, composes or cases it.
std::string squeezed(std::string_view text) {
  std::string out;
  for (const char c : text::matching_form(text)) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
  }
  return out;
}

class MatchingFaultsCorpus : public testing::PdfiumTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MatchingFaultsCorpus, LeavesNoValueAndLosesNoKeepWord) {
  const auto corpus = testing::corpus_dir();
  if (!corpus || !std::filesystem::exists(*corpus / "faults" / "manifest.json")) GTEST_SKIP() << "no corpus";
  std::ifstream in(*corpus / "faults" / "manifest.json");
  const Json manifest = Json::parse(in, nullptr, false);
  ASSERT_FALSE(manifest.is_discarded());
  const Json* entry = nullptr;
  for (const Json& document : manifest["documents"]) {
    if (document["file"] == GetParam()) entry = &document;
  }
  ASSERT_NE(entry, nullptr) << GetParam();
  const std::filesystem::path source = *corpus / "faults" / GetParam();
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no " << GetParam();

  std::vector<std::string> keywords;
  for (const Json& keyword : entry->value("keywords", Json::array())) keywords.push_back(keyword.get<std::string>());
  const PageRecognizer no_words = [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); };
  auto opened = open_pdf(PdfiumHandle{}, source, std::nullopt, std::nullopt, 1.0f, no_words);
  ASSERT_TRUE(opened.has_value());
  std::vector<Detection> findings;
  for (std::uint32_t p = 0; p < opened->page_count; ++p) {
    auto found = detect_in_page(testing::page_text_of(source, static_cast<int>(p)), p, keywords, true);
    ASSERT_TRUE(found.has_value()) << found.error();
    findings.insert(findings.end(), found->begin(), found->end());
  }

  testing::TempDir dir;
  testing::FakeOcr ocr;  // recognizes no words
  const auto output = dir.path() / "out.pdf";
  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, source, output, findings, opened->ocr_pages_pending);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));

  const std::string text = squeezed(testing::pdftotext(output));
  const std::string bytes = squeezed(testing::qdf_bytes(output));
  for (const Json& needle : (*entry)["needles"]) {
    const std::string value = squeezed(needle["text"].get<std::string>());
    EXPECT_EQ(text.find(value), std::string::npos) << needle["text"] << " left in the text";
    EXPECT_EQ(bytes.find(value), std::string::npos) << needle["text"] << " left in the bytes";
  }
  for (const Json& word : (*entry)["keep"]) {
    EXPECT_NE(text.find(squeezed(word.get<std::string>())), std::string::npos) << word << " lost";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, MatchingFaultsCorpus,
                         ::testing::Values("nfd-names-letter.pdf", "word-typography.pdf", "stacked-codes.pdf"));

}  // namespace
}  // namespace quorvane
