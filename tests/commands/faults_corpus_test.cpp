// The whole flow a user runs (open, scan with the document's keywords, save
// every finding) over the corpus documents made to show one fault each, read
// afterwards as anyone reads a file: its text, its bytes, every picture it
// holds and every page without text, by OCR. No value of the manifest may be
// readable and no word it says must stay may go.
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/redact_command.h"
#include "ocr/tesseract_engine.h"

#include "support/fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace quorvane {
namespace {

struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

std::string squeezed(std::string text) {
  std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class FaultsCorpus : public testing::PdfiumTest {};

// What a user's run over a document leaves: opened, scanned with the
// manifest's keywords, every finding saved to `output`.
struct UserRun {
  DetectResult detected;
  RedactionReport saved;
};

std::expected<UserRun, std::string> run_as_user(const std::filesystem::path& input, const Json& document,
                                                const std::filesystem::path& output) {
  AppState state(PdfiumHandle{}, std::make_unique<TesseractEngine>());
  NoProgress progress;
  ::testing::internal::CaptureStderr();
  auto run = [&]() -> std::expected<UserRun, std::string> {
    std::expected<OpenedPdf, OpenError> opened = open_pdf(PdfiumHandle{}, input, true, true, 1.0f);
    if (!opened) return std::unexpected("open: " + opened.error().text);
    // A form is worked on in its flattened copy, as the window does.
    const std::filesystem::path working = opened->flattened_path.value_or(input.string());
    auto detected = detect_pii(state,
                               {.path = working,
                                .keywords = document.value("keywords", std::vector<std::string>{}),
                                .case_insensitive = true,
                                .ocr_pages_pending = opened->ocr_pages_pending},
                               progress);
    if (!detected) return std::unexpected("detect: " + detected.error());
    auto saved = apply_redactions(state, working, output, detected->detections, opened->ocr_pages_pending,
                                  detected->pdfium_blind_pages, {}, detected->file_texts);
    if (!saved) return std::unexpected("save: " + saved.error());
    return UserRun{std::move(*detected), std::move(*saved)};
  }();
  ::testing::internal::GetCapturedStderr();
  return run;
}

TEST_F(FaultsCorpus, SavedDocumentsHoldNoValueAnywhereAndKeepTheirWords) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::filesystem::path dir = *corpus / "faults";
  if (!std::filesystem::exists(dir / "manifest.json")) GTEST_SKIP() << "no " << dir;
  const auto manifest = parse_json(testing::read_file(dir / "manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  // A picture a page no longer draws, or a page's thumbnail, of a scan; a
  // filled form whose values hold typographic punctuation and accents; a
  // layout tool's private page data and a trailer string holding values.
  const std::set<std::string> documents = {"scanner-inherited-resources.pdf", "page-thumbnails.pdf",
                                           "form-unicode-values.pdf", "trailer-and-pieceinfo.pdf"};
  size_t checked = 0;
  for (const Json& document : (*manifest)["documents"]) {
    const std::string name = document["file"].get<std::string>();
    const std::filesystem::path input = dir / name;
    if (!documents.contains(name) || !std::filesystem::exists(input)) continue;
    SCOPED_TRACE(name);
    ++checked;
    testing::TempDir work;
    const std::filesystem::path output = work.path() / "redacted.pdf";
    const auto run = run_as_user(input, document, output);
    ASSERT_TRUE(run.has_value()) << run.error();

    std::vector<std::string> needles;
    for (const Json& needle : document["needles"]) needles.push_back(needle["text"].get<std::string>());
    const testing::OutsiderReport outsider = testing::outsider_check(output, needles, true);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();

    const std::string text = testing::pdftotext(output);
    for (const Json& keep : document.value("keep", Json::array())) {
      EXPECT_NE(text.find(keep.get<std::string>()), std::string::npos) << "kept word " << keep;
    }
    std::string seen;
    for (int page = 0; page < outsider.page_count; ++page) seen += squeezed(testing::ocr_text_of_page(output, page));
    for (const Json& keep : document.value("keep_ocr", Json::array())) {
      EXPECT_NE(seen.find(squeezed(keep.get<std::string>())), std::string::npos) << "kept word " << keep;
    }
  }
  if (checked == 0) GTEST_SKIP() << "none of the documents in " << dir;
}

// Review markup whose notes, replies and authors hold values no page shows
// (an SSN in a sticky note, the reviewer's name as author): the scan finds
// them in the file's own texts and the save takes them out.
TEST_F(FaultsCorpus, TheNotesOfReviewMarkupHoldNoneOfTheirValuesAfterSaving) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::filesystem::path dir = *corpus / "faults";
  const std::filesystem::path input = dir / "markup-annotations.pdf";
  if (!std::filesystem::exists(dir / "manifest.json") || !std::filesystem::exists(input)) GTEST_SKIP() << "no " << input;
  const auto manifest = parse_json(testing::read_file(dir / "manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  const auto entry = std::find_if((*manifest)["documents"].begin(), (*manifest)["documents"].end(),
                                  [](const Json& d) { return d["file"] == "markup-annotations.pdf"; });
  ASSERT_NE(entry, (*manifest)["documents"].end());
  std::vector<std::string> needles;
  for (const Json& needle : (*entry)["needles"]) {
    if (needle["where"] == "annotation") needles.push_back(needle["text"].get<std::string>());
  }
  ASSERT_FALSE(needles.empty());

  testing::TempDir work;
  const std::filesystem::path output = work.path() / "redacted.pdf";
  const auto run = run_as_user(input, *entry, output);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->saved.verify.is_clean()) << dump_json(Json(run->saved.verify));
  const testing::OutsiderReport outsider = testing::outsider_check(output, needles);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
}

// A report under review markup: what its printed stamp draws (the approver's
// name in capitals and a date) and its callout draw is found there and goes
// with them, and the page, whose text layer tells the truth, stays text with
// every word the manifest keeps. The notes' own texts are left to the
// search of the file's texts.
TEST_F(FaultsCorpus, MarkupKeepsItsPageAsTextAndLosesWhatItsStampDraws) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::filesystem::path dir = *corpus / "faults";
  const std::filesystem::path input = dir / "markup-annotations.pdf";
  if (!std::filesystem::exists(input) || !std::filesystem::exists(dir / "manifest.json")) GTEST_SKIP() << "no " << input;
  const auto manifest = parse_json(testing::read_file(dir / "manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  Json document;
  for (const Json& entry : (*manifest)["documents"]) {
    if (entry["file"] == "markup-annotations.pdf") document = entry;
  }
  ASSERT_TRUE(document.is_object());

  testing::TempDir work;
  const std::filesystem::path output = work.path() / "redacted.pdf";
  const auto run = run_as_user(input, document, output);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->detected.pdfium_blind_pages, std::vector<std::uint32_t>{});
  EXPECT_EQ(run->saved.pictured_pages, std::vector<PicturedPage>{});

  const std::string text = testing::pdftotext(output);
  for (const Json& keep : document["keep"]) {
    EXPECT_NE(text.find(keep.get<std::string>()), std::string::npos) << "kept word " << keep;
  }
  // The approver's name stands in the notes' authors too, so only what the
  // pages show is read for it; the date is the stamp's alone.
  const std::string seen = squeezed(text + testing::ocr_text_of_page(output, 0));
  for (const char* drawn : {"TIBERIUS TREMAYNE", "05/02/2024", "(614) 555-0119", "May 10, 2024"}) {
    EXPECT_EQ(seen.find(squeezed(drawn)), std::string::npos) << drawn;
  }
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"05/02/2024"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
}

}  // namespace
}  // namespace quorvane
