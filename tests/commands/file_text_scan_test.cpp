// Values that stand only in the file's own texts (a script, a bookmark, a
// note) are found by the scan, listed apart from the page findings, and gone
// from the saved file, as anyone reading it with ordinary tools sees.
#include "commands/detect_run.h"
#include "commands/redact_command.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

// Discards every progress event, so detect_pii can run here without reporting any OCR progress.
struct NoProgress : ProgressSink {
  void emit(const OcrProgress&) override {}
};

// Each test gets its own temporary directory, and output is always redacted.pdf inside it, so the
// second test overwrites the same output path on every case.
class FileTextScan : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
  std::filesystem::path output = dir.path() / "redacted.pdf";
};

TEST_F(FileTextScan, ValuesOnlyInScriptsBookmarksAndNotesAreFoundAndGoneAfterSaving) {
  const auto input = dir.write("input.pdf", testing::values_outside_the_page_pdf());
  AppState state(PdfiumHandle{}, std::make_unique<testing::FakeOcr>());
  NoProgress progress;
  ::testing::internal::CaptureStderr();
  // Stderr is captured and thrown away around the scan, so only assertion failures show in the
  // test log; "Berkshire" is also a keyword but appears in no expected finding.
  auto detected = detect_pii(
      state, {.path = input, .keywords = {"Okonkwo-Lindqvist", "Berkshire"}, .case_insensitive = true}, progress);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(detected.has_value()) << detected.error();
  // The fixture puts its values only outside the page content, so any page detection here would be
  // a false find.
  EXPECT_TRUE(detected->detections.empty());
  using enum FilePlace;
  // EXPECT_EQ compares whole vectors, so these findings must come back in exactly this order,
  // bookmarks first and scripts last.
  const std::vector<FileTextFinding> expected = {
      {bookmarks, Category::CreditCard, "6495-3091-6528-8923"},
      {bookmarks, Category::keyword("Okonkwo-Lindqvist"), "Okonkwo-Lindqvist"},
      {notes, Category::PhoneUs, "(212) 555-0135"},
      {scripts, Category::Ssn, "001-43-9286"},
  };
  EXPECT_EQ(detected->file_texts, expected);
  // Pins the JSON shape of the first finding: a "file_texts" array whose entries carry place, a
  // category object with its kind, and matched_text.
  EXPECT_NE(dump_json(Json(*detected)).find("\"file_texts\":[{\"place\":\"bookmarks\",\"category\":{\"kind\":"
                                            "\"credit_card\"},\"matched_text\":\"6495-3091-6528-8923\"}"),
            std::string::npos);

  ::testing::internal::CaptureStderr();
  // The file-text findings are passed back in, so the save removes them along with the (empty)
  // page detections.
  auto saved = apply_redactions(state, input, output, detected->detections, {}, detected->pdfium_blind_pages, {},
                                detected->file_texts);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->verify.is_clean()) << dump_json(Json(saved->verify));
  // Removals are counted per place; bookmarks holds two findings here, and notes and scripts hold
  // one each.
  EXPECT_EQ(saved->file_texts_removed,
            (std::vector<PlaceRemoval>{{bookmarks, 2}, {notes, 1}, {scripts, 1}}));

  // "Okonkwo" alone is also searched for, so a surname left half removed still fails the check.
  const std::vector<std::string> needles = {"001-43-9286", "6495-3091-6528-8923", "(212) 555-0135",
                                            "Okonkwo-Lindqvist", "Okonkwo"};
  const testing::OutsiderReport outsider = testing::outsider_check(output, needles);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  // The digits alone, as a script or a search tool might still read them.
  const std::string bytes = testing::qdf_bytes(output);
  // The same values with their separators dropped, so a copy of the digits kept in another form is
  // also caught.
  for (const char* digits : {"001439286", "6495309165288923", "2125550135"}) {
    EXPECT_EQ(bytes.find(digits), std::string::npos) << digits;
  }
  // The ordinary page text must survive, showing the save did not simply empty the page.
  EXPECT_NE(testing::pdftotext(output).find("Nothing else to see"), std::string::npos);
}

// A name written in the PDF's own one-byte encoding ("M\xFCller"), as many
// writers store a bookmark or an alternate text: found, and gone after saving.
TEST_F(FileTextScan, ANameInThePdfsOwnEncodingIsFoundAndGone) {
  const auto parse = [](const std::string& text) { return QPDFObjectHandle::parse(text); };
  struct Case {
    const char* name;
    FilePlace place;
    std::function<void(QPDF&)> edit;
  };
  const std::vector<Case> cases = {
      {"a bookmark", FilePlace::bookmarks,
       [&](QPDF& pdf) {
         // A one-item outline whose /First and /Last both point at that item, matching /Count 1.
         QPDFObjectHandle item = pdf.makeIndirectObject(parse("<< >>"));
         item.replaceKey("/Title", testing::pdf_string("Akte M\xFCller"));
         QPDFObjectHandle outlines = pdf.makeIndirectObject(parse("<< /Type /Outlines /Count 1 >>"));
         outlines.replaceKey("/First", item);
         outlines.replaceKey("/Last", item);
         pdf.getRoot().replaceKey("/Outlines", outlines);
       }},
      {"an alternate text", FilePlace::alt_texts,
       [&](QPDF& pdf) {
         // A structure tree with one Figure element whose /Alt holds the name.
         QPDFObjectHandle root = pdf.makeIndirectObject(parse("<< /Type /StructTreeRoot >>"));
         QPDFObjectHandle figure = pdf.makeIndirectObject(parse("<< /Type /StructElem /S /Figure >>"));
         figure.replaceKey("/Alt", testing::pdf_string("Portrait of J\xFCrgen M\xFCller"));
         root.replaceKey("/K", QPDFObjectHandle::newArray({figure}));
         pdf.getRoot().replaceKey("/StructTreeRoot", root);
       }},
  };
  // The page's only text lacks the name, so the single expected finding can only come from the
  // edit.
  const std::string page = testing::make_pdf({{.texts = {{"Nothing else to see", 72, 660, 12}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites input.pdf and builds a fresh AppState, so no state carries over between
    // cases.
    const auto input = dir.write("input.pdf", testing::edit_pdf(page, c.edit));
    AppState state(PdfiumHandle{}, std::make_unique<testing::FakeOcr>());
    NoProgress progress;
    ::testing::internal::CaptureStderr();
    // The keyword is given in UTF-8, while the file stores the one-byte form, and the finding must
    // still report the match as "Müller".
    auto detected = detect_pii(state, {.path = input, .keywords = {"Müller"}, .case_insensitive = true}, progress);
    ASSERT_TRUE(detected.has_value()) << detected.error();
    ASSERT_EQ(detected->file_texts,
              (std::vector<FileTextFinding>{{c.place, Category::keyword("Müller"), "Müller"}}));
    auto saved = apply_redactions(state, input, output, detected->detections, {}, detected->pdfium_blind_pages, {},
                                  detected->file_texts);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(saved->verify.is_clean()) << dump_json(Json(saved->verify));
    // Re-reads every file text from the saved output, which must contain no trace of the name in
    // decoded form.
    auto left = read_file_texts(output);
    ASSERT_TRUE(left.has_value()) << left.error();
    for (const FileText& text : *left) EXPECT_EQ(text.text.find("Müller"), std::string::npos) << text.text;
    // The raw bytes are checked too, for the one-byte spelling that a text search on the file
    // would hit.
    EXPECT_EQ(testing::qdf_bytes(output).find("M\xFCller"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvane
