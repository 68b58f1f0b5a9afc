/*
 * Tests for open_pdf, which refuses files with exact user messages, renders a preview of page 0,
 * measures its garbage-text share and probes it with a recognizer to decide which pages still need
 * OCR, and flattens forms into per-open copies in a private folder under TMPDIR. The FileOpenTest
 * fixture gives each test its own TMPDIR through ScopedTmpdir and writes generated PDFs into a
 * temporary directory. Every open goes through a ScriptedRecognizer whose shared counter shows how
 * often page 0 was recognized. The closing tests round-trip OpenedPdf and OpenError through JSON.
 */
#include "commands/file_open.h"

#include "commands/guards.h"
#include "pdfium/matcher.h"
#include "support/desktop_session.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/image_fixtures.h"
#include "support/locale_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::FixturePage;
using testing::FixtureText;
using testing::RawPage;

// A recognizer that returns the same words for every page and counts its calls.
struct ScriptedRecognizer {
  // Returned unchanged for every page; it can also hold an error, which is how the failed-probe
  // test makes the recognizer fail.
  OcrResult result;
  // Shared so that every copy of the recognizer lambda increments the same count the test reads
  // after open_pdf returns.
  std::shared_ptr<int> calls = std::make_shared<int>(0);

  PageRecognizer recognizer() const {
    // Captures by value, so a recognizer already handed out keeps its own result and counter even
    // after the fixture's recognizer_ is reassigned.
    return [result = result, calls = calls](const PageRaster& raster) {
      ++*calls;
      // Every raster passed to OCR must have a positive width.
      EXPECT_GT(raster.px_width, 0);
      return result;
    };
  }
};

// Words whose texts add up to `chars` characters.
std::vector<OcrWord> words_with_chars(int chars) {
  std::vector<OcrWord> words;
  // Chunks of at most ten: 12 gives "xxxxxxxxxx" and "xx" (2 words, 12 chars, matching "vision_ok:
  // 2 words, 12 chars"), 500 gives 50 words, and 0 or less gives no words.
  for (; chars > 0; chars -= 10)
    words.push_back(OcrWord{.text = std::string(static_cast<size_t>(std::min(chars, 10)), 'x')});
  return words;
}

std::string text_pdf(const std::string& text, int pages = 1) {
  // Every page carries the same single text at font size 6.
  std::vector<FixturePage> all(static_cast<size_t>(pages),
                               FixturePage{.texts = {FixtureText{.text = text, .size = 6}}});
  return testing::make_pdf(all);
}

// Points TMPDIR at a fresh directory for the test's lifetime, so flattened
// copies land there.
class ScopedTmpdir {
 public:
  // dir_ is constructed before this body runs, so its path already exists when TMPDIR is pointed
  // at it; the old value is kept so it can be restored.
  ScopedTmpdir() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~ScopedTmpdir() {
    // Restores the previous TMPDIR, or removes the variable if there was none before.
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::optional<std::string> old_;
};

class FileOpenTest : public testing::PdfiumTest {
 protected:
  // Unset flags stay std::nullopt, so open_pdf sees them as absent, which is not the same as
  // false; the form cases depend on that difference.
  std::expected<OpenedPdf, OpenError> open(const fs::path& path, std::optional<bool> flatten = std::nullopt,
                                           std::optional<bool> accept_signed = std::nullopt, float scale = 1.0f) {
    return open_pdf(PdfiumHandle{}, path, flatten, accept_signed, scale, recognizer_.recognizer());
  }
  std::expected<OpenedPdf, OpenError> open_bytes(const std::string& bytes, std::optional<bool> flatten = std::nullopt,
                                                 std::optional<bool> accept_signed = std::nullopt) {
    // The counter gives each written file its own name, so several opens in one test never
    // overwrite each other's input.
    return open(dir_.write("doc" + std::to_string(counter_++) + ".pdf", bytes), flatten, accept_signed);
  }
  // Used in failure messages: "opened" on success, otherwise the error's JSON.
  static std::string describe(const std::expected<OpenedPdf, OpenError>& result) {
    if (result) return "opened";
    Json json;
    to_json(json, result.error());
    return dump_json(json);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  ScopedTmpdir tmpdir_;
  testing::TempDir dir_;
  // By default page 0's probe returns 2 words with 12 characters.
  ScriptedRecognizer recognizer_{words_with_chars(12)};
  int counter_ = 0;
};

OpenError message(const std::string& text) { return OpenError::message(text); }

TEST_F(FileOpenTest, RefusesFilesThatAreNotReadablePdfs) {
  const fs::path good = dir_.write("good.pdf", text_pdf("Hello"));
  fs::create_directory(dir_.path() / "folder.pdf");
  struct Case {
    const char* name;
    fs::path path;
    OpenError error;
  };
  // An encrypted copy that needs a user password.
  const std::string encrypted = testing::make_encrypted_pdf(text_pdf("Secret"), "user-pass");
  std::string unknown_security = text_pdf("Secret");
  // The last "/Root" is in the trailer, so the /Encrypt dictionary lands there, after the
  // cross-reference table, and object offsets stay valid.
  const size_t trailer_root = unknown_security.rfind("/Root");
  ASSERT_NE(trailer_root, std::string::npos);
  unknown_security.insert(trailer_root, "/Encrypt << /Filter /NoSuchHandler /V 9 /R 9 /O (x) /U (y) /P -4 >> ");
  // Each case must be refused with exactly this error; the refusal text shows which check caught
  // it, from file-system checks through the header and security checks to parsing and page count.
  const Case cases[] = {
      {"missing", dir_.path() / "missing.pdf", message("File not found.")},
      {"below a regular file", good / "inner.pdf", message("Couldn't open file: Not a directory")},
      {"directory", dir_.path() / "folder.pdf", message("This isn't a regular file.")},
      {"empty", dir_.write("empty.pdf", ""), message("This file is not a PDF.")},
      {"four bytes", dir_.write("short.pdf", "%PDF"), message("This file is not a PDF.")},
      {"header not at offset 0", dir_.write("late.pdf", "\n" + text_pdf("Hello")), message("This file is not a PDF.")},
      {"another format", dir_.write("image.pdf", "\x89PNG\r\n\x1a\n"), message("This file is not a PDF.")},
      {"password", dir_.write("locked.pdf", encrypted),
       message("This PDF is password-protected — not supported in v1.")},
      {"unknown security handler", dir_.write("handler.pdf", unknown_security),
       message("This PDF is password-protected — not supported in v1.")},
      {"corrupted", dir_.write("broken.pdf", "%PDF-1.7\nthis is no PDF at all\n"),
       message("This file is corrupted or not a valid PDF.")},
      {"no pages",
       dir_.write("nopages.pdf",
                  testing::make_raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})),
       message("This PDF has no pages.")},
  };
  for (const Case& c : cases) {
    auto result = open(c.path);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << describe(result);
  }
  // No refused file reaches the OCR probe.
  EXPECT_EQ(*recognizer_.calls, 0);

  // A page tree whose node lists itself: PDFium counts a page it cannot
  // load, so the preview fails with PDFium's text.
  auto loop = open(dir_.write("loop.pdf", testing::make_raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                                 "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"})));
  // Only the kind is checked, because the text comes from PDFium.
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind, OpenError::Kind::Message) << describe(loop);
}

TEST_F(FileOpenTest, AcceptsUpTo200MebibytesAndPrintsTheSizeOfLargerFiles) {
  struct Case {
    std::uint64_t size;
    const char* shown;
  };
  // The limit is 200 MiB, 209,715,200 bytes; sizes are shown in MiB with one decimal: 209,715,201
  // bytes is 200.0000009, shown as "200.0", and 1,000,000,000 bytes is 953.67, shown as "953.7".
  const Case cases[] = {{209'715'201, "200.0"}, {262'144'000, "250.0"}, {1'000'000'000, "953.7"}};
  for (const Case& c : cases) {
    const fs::path path = dir_.path() / ("big" + std::to_string(c.size) + ".pdf");
    testing::make_sparse_pdf(path, c.size);
    EXPECT_EQ(describe(open(path)), describe(std::unexpected(message(std::string("This file is too large for v1 (") +
                                                                     c.shown + " MB). The current limit is 200 MB."))));
    fs::remove(path);
  }
  // Exactly the limit passes the size check and fails later, on its content.
  const fs::path limit = dir_.path() / "limit.pdf";
  testing::make_sparse_pdf(limit, 209'715'200);
  auto result = open(limit);
  ASSERT_FALSE(result.has_value());
  // The file is still refused, but not by the size check.
  EXPECT_EQ(result.error().text.find("too large"), std::string::npos) << result.error().text;
}

TEST_F(FileOpenTest, PrintsTheSizeOfALargeFileWithAPointWhateverTheLocale) {
  // German number formatting uses a decimal comma; the message must still print "250.0".
  testing::ScopedGermanLocale german;
  if (!german.active()) GTEST_SKIP() << "no German locale on this machine, and none could be made";
  const fs::path path = dir_.path() / "big.pdf";
  testing::make_sparse_pdf(path, 262'144'000);
  EXPECT_EQ(describe(open(path)),
            describe(std::unexpected(message("This file is too large for v1 (250.0 MB). The current limit is 200 MB."))));
}

TEST_F(FileOpenTest, OpensAPdfAndDescribesItsFirstPage) {
  const fs::path path = dir_.write(
      "report.pdf",
      testing::make_pdf({
          FixturePage{
              .width = 300, .height = 400, .texts = {FixtureText{.text = "A perfectly ordinary text layer", .y = 300}}},
          FixturePage{.texts = {FixtureText{.text = "Second page with enough text on it"}}},
      }));
  // At scale 2, the 300 by 400 pt page renders at 600 by 800 px.
  auto opened = open(path, std::nullopt, std::nullopt, 2.0f);
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  EXPECT_EQ(opened->file_name, "report.pdf");
  EXPECT_EQ(opened->page_count, 2u);
  // The preview starts with the base64 form of the PNG signature.
  EXPECT_EQ(opened->first_page_png_base64.rfind("iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(opened->width_pt, 300.0f);
  EXPECT_EQ(opened->height_pt, 400.0f);
  EXPECT_EQ(opened->px_width, 600);
  EXPECT_EQ(opened->px_height, 800);
  EXPECT_EQ(opened->scale, 2.0f);
  EXPECT_EQ(opened->garbage_text_rate, 0.0f);
  EXPECT_TRUE(opened->ocr_pages_pending.empty());
  EXPECT_TRUE(opened->ocr_write_test_pages.empty());
  // Only page 0 is counted: "A perfectly ordinary text layer" has 31 characters.
  EXPECT_EQ(opened->page0_pdf_text_chars, 31u);
  EXPECT_EQ(opened->page0_ocr_text_chars, 12u);
  EXPECT_EQ(opened->ocr_diag_status, "vision_ok: 2 words, 12 chars");
  EXPECT_EQ(opened->flattened_path, std::nullopt);
  // The probe recognizes page 0 only, once.
  EXPECT_EQ(*recognizer_.calls, 1);

  // The preview scale is clamped; a symbolic link opens its target under its own name.
  const fs::path link = dir_.path() / "link.pdf";
  fs::create_symlink(path, link);
  // A scale of 10 is clamped to 6, so the 300 pt width renders at 1800 px.
  auto linked = open(link, std::nullopt, std::nullopt, 10.0f);
  ASSERT_TRUE(linked.has_value()) << describe(linked);
  EXPECT_EQ(linked->file_name, "link.pdf");
  EXPECT_EQ(linked->scale, 6.0f);
  EXPECT_EQ(linked->px_width, 1800);
}

TEST_F(FileOpenTest, ReportsAFileNameThatIsNotUtf8ThroughTheWholePath) {
  const fs::path path = dir_.write("caf\xE9.pdf", text_pdf("Hello there"));
  auto opened = open(path);
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  // The reported name is the full path, with the invalid byte 0xE9 replaced by U+FFFD (EF BF BD).
  EXPECT_EQ(opened->file_name, dir_.path().string() + "/caf\xEF\xBF\xBD.pdf");
}

TEST_F(FileOpenTest, MeasuresTheShareOfGarbageCharacters) {
  // Two U+0001 characters (from a font without Unicode) and six letters.
  auto opened = open_bytes(testing::make_one_page_pdf(
      RawPage{.content = "BT /F0 12 Tf 72 700 Td <0101> Tj ET BT /F1 12 Tf 72 600 Td (ABCDEF) Tj ET"}));
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  // Two garbage characters out of eight: 2 / 8 = 0.25.
  EXPECT_EQ(opened->garbage_text_rate, 0.25f);
}

TEST_F(FileOpenTest, MarksPageZeroAndPicturePagesWhenOcrFindsMuchMoreTextThanTheTextLayer) {
  struct Case {
    const char* name;
    std::string page0_text;
    std::uint64_t pdf_chars;
    int ocr_chars;
    bool marked;
  };
  const std::string hundred(100, 'a');
  // The boundary pairs: with 16 text-layer characters, 50 OCR characters mark the pages and 49 do
  // not; with 100, 160 mark them and 159 do not.
  const Case cases[] = {
      {"few characters, 49 from OCR", "ABCDEFGHIJKLMNOP", 16, 49, false},
      {"few characters, 50 from OCR", "ABCDEFGHIJKLMNOP", 16, 50, true},
      {"100 characters, 159 from OCR", hundred, 100, 159, false},
      {"100 characters, 160 from OCR", hundred, 100, 160, true},
  };
  for (const Case& c : cases) {
    // open_bytes asks recognizer_ for a new recognizer at each open, so the reassignment takes
    // effect for this case.
    recognizer_ = ScriptedRecognizer{words_with_chars(c.ocr_chars)};
    std::string pdf = testing::make_pdf({FixturePage{.texts = {FixtureText{.text = c.page0_text, .size = 6}}},
                                         FixturePage{.texts = {FixtureText{.text = hundred, .size = 6}}},
                                         FixturePage{.texts = {FixtureText{.text = hundred, .size = 6}}}});
    // Adds an image at 0,0 spanning 612 by 792 pt on page index 2.
    pdf = testing::add_page_image(pdf, 2, testing::FixtureImage{2, 2, {250, 250, 250, 250}, 0, 0, 612, 792});
    auto opened = open_bytes(pdf);
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << describe(opened);
    EXPECT_EQ(opened->page0_pdf_text_chars, c.pdf_chars) << c.name;
    EXPECT_EQ(opened->page0_ocr_text_chars, static_cast<std::uint64_t>(c.ocr_chars)) << c.name;
    // Page 2 holds a picture covering it, as the pages of a scanned
    // document do; page 1 is text only and keeps its text layer.
    const std::vector<std::uint32_t> expected =
        c.marked ? std::vector<std::uint32_t>{0, 2} : std::vector<std::uint32_t>{};
    // When marked, page 0 and the picture page 2 are listed; the text-only page 1 never is.
    EXPECT_EQ(opened->ocr_pages_pending, expected) << c.name;
  }
}

TEST_F(FileOpenTest, ProbesPageZeroAlsoWhenTheDecisionListedPagesAlready) {
  // Page 0 has no text layer, so the decision lists it; a generous OCR
  // result changes nothing then.
  recognizer_ = ScriptedRecognizer{words_with_chars(500)};
  auto opened =
      open_bytes(testing::make_pdf({FixturePage{}, FixturePage{.texts = {FixtureText{.text = std::string(40, 'b')}}}}));
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  // Even 500 OCR characters add nothing; the status names the pages another trigger had already
  // listed.
  EXPECT_EQ(opened->ocr_pages_pending, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(opened->page0_pdf_text_chars, 0u);
  EXPECT_EQ(opened->ocr_diag_status, "vision_ok: 50 words, 500 chars (other-trigger-fired pages=[0])");
  // Page 0 is still probed once.
  EXPECT_EQ(*recognizer_.calls, 1);
}

TEST_F(FileOpenTest, ProbesWithTheRealRecognizerByDefault) {
  const fs::path path =
      dir_.write("scan.pdf", testing::make_pdf({FixturePage{
                                 .texts = {FixtureText{.text = "Quarterly report", .y = 700, .size = 28},
                                           FixtureText{.text = "Sales grew in every region", .y = 640, .size = 28}}}}));
  // No recognizer argument, so open_pdf uses its default engine.
  auto opened = open_pdf(PdfiumHandle{}, path, std::nullopt, std::nullopt, 1.0f);
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  EXPECT_EQ(opened->ocr_diag_status.rfind("vision_ok: ", 0), 0u) << opened->ocr_diag_status;
  // 42 characters and the line break between the lines; OCR counts the 37
  // characters of the words only.
  EXPECT_EQ(opened->page0_pdf_text_chars, 44u);
  // A range rather than 37, to allow for the real engine's misreads.
  EXPECT_GE(opened->page0_ocr_text_chars, 30u) << opened->ocr_diag_status;
  EXPECT_LE(opened->page0_ocr_text_chars, 40u) << opened->ocr_diag_status;
  EXPECT_TRUE(opened->ocr_pages_pending.empty());
}

TEST_F(FileOpenTest, ReportsAFailedProbeInTheStatusOnly) {
  recognizer_ = ScriptedRecognizer{std::unexpected(OcrError::engine_error("no language data"))};
  auto opened = open_bytes(text_pdf(std::string(30, 'c')));
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  // The probe's failure only lowers the OCR count to zero; the open still succeeds.
  EXPECT_EQ(opened->page0_ocr_text_chars, 0u);
  EXPECT_EQ(opened->ocr_diag_status, "vision_err: " + OcrError::engine_error("no language data").message());

  // A page 0 that cannot be rendered: counted from the document, not recognized.
  const fs::path path = dir_.write("counted.pdf", text_pdf("Twelve chars"));
  auto document = pdfium::load_document(path);
  ASSERT_TRUE(document.has_value());
  // The document is loaded, but the path given for rendering does not exist, so the render fails.
  // The text-layer count still comes from the document: "Twelve chars" has 12.
  const Page0TextCounts counts =
      compute_page0_text_char_counts(dir_.path() / "gone.pdf", document->get(), {2, 5}, recognizer_.recognizer());
  EXPECT_EQ(counts.pdf_chars, 12u);
  EXPECT_EQ(counts.ocr_chars, 0u);
  EXPECT_EQ(counts.status.rfind("render_failed: ", 0), 0u) << counts.status;
  EXPECT_NE(counts.status.find("gone.pdf"), std::string::npos) << counts.status;
  // The pages listed by the other trigger are appended to the status even when the render fails.
  EXPECT_TRUE(counts.status.ends_with(" (other-trigger-fired pages=[2, 5])")) << counts.status;
  // Still the single call from the first open; the failed render reaches no recognition.
  EXPECT_EQ(*recognizer_.calls, 1);
}

// Object 8 a filled text field, 9 a signature field, both on page 3.
std::string form_pdf(const std::string& fields, const std::string& catalog_extra = "") {
  // Page object 3 holds the fields as annotations, and the catalog's AcroForm carries a
  // placeholder that without_placeholder replaces afterwards.
  return testing::make_one_page_pdf(RawPage{
      .content = "BT /F1 12 Tf 72 700 Td (Application form for the applicant) Tj ET",
      .catalog_entries = catalog_extra + " /AcroForm << /Fields [" + fields + "] /XFA_PLACEHOLDER >>",
      .page_entries = "/Annots [" + fields + "]",
      .extra_objects = {
          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Roe) /Rect [100 600 300 620] /P 3 0 R >>",
          "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /Rect [100 500 200 520] /P 3 0 R >>"}});
}

// Pads the replacement with spaces to the placeholder's 16 characters; a longer replacement would
// be cut by the resize.
std::string without_placeholder(std::string pdf, const std::string& replacement) {
  // Keep the cross-reference offsets right by padding to the same length.
  const std::string placeholder = "/XFA_PLACEHOLDER";
  const size_t at = pdf.find(placeholder);
  std::string text = replacement;
  text.resize(placeholder.size(), ' ');
  pdf.replace(at, placeholder.size(), text);
  return pdf;
}

TEST_F(FileOpenTest, HandlesEachFormKindByItsFlags) {
  const std::string fillable = without_placeholder(form_pdf("8 0 R"), "");
  const std::string signed_form = without_placeholder(form_pdf("8 0 R 9 0 R"), "");
  // An XFA form: the catalog gets /NeedsRendering and the AcroForm gets an /XFA entry in place of
  // the placeholder.
  const std::string xfa = without_placeholder(form_pdf("8 0 R", "/NeedsRendering true"), "/XFA (<x/>)");
  const std::optional<bool> absent;
  struct Case {
    const char* name;
    const std::string& pdf;
    std::optional<bool> flatten;
    std::optional<bool> accept_signed;
    std::optional<OpenError> error;  // none: opened from a flattened copy
  };
  // A fillable form opens only with flatten true; a signed one needs both flags true; an XFA form
  // is refused even with both.
  const Case cases[] = {
      {"fillable, no flags", fillable, absent, absent, OpenError::fillable_form()},
      {"fillable, flatten false", fillable, false, true, OpenError::fillable_form()},
      {"fillable, flatten true", fillable, true, absent, std::nullopt},
      {"signed, no flags", signed_form, absent, absent, OpenError::signed_form()},
      {"signed, accepted only", signed_form, absent, true, OpenError::signed_form()},
      {"signed, flatten only", signed_form, true, absent, OpenError::signed_form()},
      {"signed, flatten but refused", signed_form, true, false, OpenError::signed_form()},
      {"signed, both", signed_form, true, true, std::nullopt},
      {"XFA, no flags", xfa, absent, absent, OpenError::xfa_form()},
      {"XFA, both", xfa, true, true, OpenError::xfa_form()},
  };
  for (const Case& c : cases) {
    auto result = open_bytes(c.pdf, c.flatten, c.accept_signed);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name << ": " << describe(result);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name << ": " << describe(result);
    ASSERT_TRUE(result->flattened_path.has_value()) << c.name;
    EXPECT_EQ(result->page_count, 1u) << c.name;
    // The copy holds the value as page text and no form.
    auto copy = pdfium::load_document_with_forms(*result->flattened_path);
    ASSERT_TRUE(copy.has_value()) << c.name;
    // A null form handle means the copy has no AcroForm left.
    EXPECT_EQ(copy->form, nullptr) << c.name;
    auto page = pdfium::load_page(copy->get(), 0);
    ASSERT_TRUE(page.has_value());
    // The field's value is now part of the page's own text.
    EXPECT_NE(extract_page_text(page->get()).joined.find("Jane Roe"), std::string::npos) << c.name;
  }
}

// The names of the files in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Only the file name of each entry is kept, not its folder.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `copy` is a flattened copy's name for the stem: the stem, the
// process id, then the number of the open.
bool is_copy_name_for(const std::string& copy, const std::string& stem) {
  // A copy is named "<stem>.flat.<pid>-<n>.pdf".
  const std::string prefix = stem + ".flat." + std::to_string(::getpid()) + "-";
  if (!copy.starts_with(prefix) || !copy.ends_with(".pdf")) return false;
  // The trailing 4 is the length of ".pdf".
  const std::string number = copy.substr(prefix.size(), copy.size() - prefix.size() - 4);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

// A flattened form's first page is shown as the flattened copy draws it: the
// marks of its findings are placed on that copy's text, so they lie on the
// values the user sees.
TEST_F(FileOpenTest, ShowsTheFlattenedCopySoTheMarksLieOnTheValues) {
  // As form writers do, the widget's own appearance draws its value smaller
  // and higher in the field than the flattened copy does.
  const std::string value = "jane.doe@example.com";
  // The widget's appearance stream draws the value at 9 pt, offset 2,7 inside its 300 by 20 box;
  // the test checks that the preview shows the copy's drawing, not that appearance.
  const auto opened =
      open(dir_.write("form.pdf",
                      testing::make_one_page_pdf(RawPage{
                          .content = "BT /F1 12 Tf 72 700 Td (E-mail) Tj ET",
                          .catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
                          .page_entries = "/Annots [8 0 R]",
                          .extra_objects = {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (email) /V (" + value +
                                                ") /Rect [200 690 500 710] /P 3 0 R /AP << /N 9 0 R >> >>",
                                            testing::raw_stream("/Tx BMC BT /Hv 9 Tf 2 7 Td (" + value + ") Tj ET EMC",
                                                                "/Type /XObject /Subtype /Form /BBox [0 0 300 20] "
                                                                "/Resources << /Font << /Hv 5 0 R >> >>")}})),
           true, std::nullopt, 2.0f);
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  ASSERT_TRUE(opened->flattened_path.has_value());

  // The bounds the search finds on the copy are where a finding's mark would be drawn.
  auto document = pdfium::load_document(*opened->flattened_path);
  ASSERT_TRUE(document.has_value()) << document.error();
  auto page = pdfium::load_page(document->get(), 0);
  ASSERT_TRUE(page.has_value());
  const PageText text = extract_page_text(page->get());
  const std::vector<Match> found = search(text, value, false);
  ASSERT_EQ(found.size(), 1u) << text.joined;
  const std::optional<RectPt> mark = match_bounds_pt(text, found[0]);
  ASSERT_TRUE(mark.has_value());

  // The ink of the preview inside the field.
  const std::string png = testing::base64_decode(opened->first_page_png_base64);
  const testing::DecodedPng preview = testing::decode_png(std::vector<std::uint8_t>(png.begin(), png.end()));
  // Pixels per point, from the PNG width over the page width in points.
  const float scale = static_cast<float>(preview.ihdr.width) / opened->width_pt;
  // Starts inverted (left and bottom 1000, right and top 0), so the first dark pixel sets all four
  // edges.
  RectPt ink{1000, 1000, 0, 0};
  for (std::uint32_t y = 0; y < preview.ihdr.height; ++y) {
    for (std::uint32_t x = 0; x < preview.ihdr.width; ++x) {
      // Pixel centres are converted to points, with y flipped, because PNG rows run downward while
      // PDF y runs upward.
      const float px = (static_cast<float>(x) + 0.5f) / scale;
      const float py = opened->height_pt - (static_cast<float>(y) + 0.5f) / scale;
      // Only the field's rectangle, 200 690 500 710, widened by 10 pt on each side, is searched.
      if (px < 190 || px > 510 || py < 680 || py > 720) continue;
      // A red channel below 128 counts as ink; each pixel takes 4 bytes.
      if (preview.rgba[(static_cast<size_t>(y) * preview.ihdr.width + x) * 4] >= 128) continue;
      ink = {std::min(ink.left, px), std::min(ink.bottom, py), std::max(ink.right, px), std::max(ink.top, py)};
    }
  }
  // 1.5 pt is about 3 px at scale 2.
  EXPECT_NEAR(ink.left, mark->left, 1.5f);
  EXPECT_NEAR(ink.right, mark->right, 1.5f);
  EXPECT_NEAR(ink.bottom, mark->bottom, 1.5f);
  EXPECT_NEAR(ink.top, mark->top, 1.5f);
}

TEST_F(FileOpenTest, WritesTheFlattenedCopyIntoAPrivateFolder) {
  const fs::path path = dir_.write("Tax Return.pdf", without_placeholder(form_pdf("8 0 R"), ""));
  auto opened = open(path, true);
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  const fs::path folder = tmpdir_.path() / "quorvane-flattened";
  ASSERT_TRUE(opened->flattened_path.has_value());
  const fs::path copy = *opened->flattened_path;
  EXPECT_EQ(copy.parent_path(), folder);
  EXPECT_TRUE(is_copy_name_for(copy.filename(), "Tax Return")) << copy;
  EXPECT_EQ(opened->file_name, "Tax Return.pdf");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The folder is private to the user (0700) and the copy is readable only by them (0600).
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The user's file is untouched.
  EXPECT_EQ(testing::read_file(path), without_placeholder(form_pdf("8 0 R"), ""));

  // Names that are not UTF-8, made of dots, or as long as a name can be stay
  // one file inside the folder.
  struct Case {
    std::string file;
    std::string copy_prefix;
  };
  // A name that is not UTF-8 falls back to the stem "flattened"; "..pdf" keeps its stem "."; a
  // 255-character name must still give a copy name no longer than NAME_MAX.
  const Case cases[] = {
      {"\xFF\xFE.pdf", "flattened.flat."},
      {"..pdf", "..flat."},
      {std::string(251, 'n') + ".pdf", std::string(200, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    auto flat = open(dir_.write(c.file, without_placeholder(form_pdf("8 0 R"), "")), true);
    ASSERT_TRUE(flat.has_value()) << describe(flat);
    const fs::path flat_copy = *flat->flattened_path;
    EXPECT_EQ(flat_copy.parent_path(), folder);
    EXPECT_TRUE(flat_copy.filename().native().starts_with(c.copy_prefix)) << flat_copy;
    EXPECT_LE(flat_copy.filename().native().size(), static_cast<size_t>(NAME_MAX));
    // Each open removes the earlier copy, so only the latest one is in the folder.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{flat_copy.filename()});
  }
}

// Each open has a copy of its own, written only once the document passed
// every check; the copy of the document on screen goes only when another
// document replaces it, or when the program ends.
TEST_F(FileOpenTest, KeepsOneCopyForTheDocumentOnScreen) {
  const fs::path folder = tmpdir_.path() / "quorvane-flattened";
  const fs::path first = dir_.write("form.pdf", without_placeholder(form_pdf("8 0 R"), ""));
  fs::create_directory(dir_.path() / "elsewhere");
  // The same name in another folder: a form with an attachment, which is refused.
  const fs::path refused_form = dir_.path() / "elsewhere" / "form.pdf";
  {
    // Same file name as the first form, but it has an attachment, so it is refused even with
    // flatten set.
    std::ofstream(refused_form, std::ios::binary) << testing::make_one_page_pdf(RawPage{
        .catalog_entries = "/AcroForm << /Fields [8 0 R] >> /Names << /EmbeddedFiles << /Names [(cv.doc) 9 0 R] >> >>",
        .page_entries = "/Annots [8 0 R]",
        .extra_objects = {
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (John Other) /Rect [100 600 300 620] /P 3 0 R >>",
            "<< /Type /Filespec /F (cv.doc) /EF << /F 10 0 R >> >>",
            testing::raw_stream("cv", "/Type /EmbeddedFile")}});
  }
  // Returns the copy's page 0 text, or a marker if the copy can't be read.
  const auto copy_text = [](const fs::path& copy) {
    auto document = pdfium::load_document(copy);
    if (!document) return std::string("unreadable");
    auto page = pdfium::load_page(document->get(), 0);
    return page ? extract_page_text(page->get()).joined : std::string("no page");
  };

  auto opened = open(first, true);
  ASSERT_TRUE(opened.has_value()) << describe(opened);
  const fs::path copy = *opened->flattened_path;
  auto refused = open(refused_form, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), message(std::string(kAttachmentsRefusal)));
  // The refused open neither wrote a copy nor removed the one already there.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{copy.filename()});
  EXPECT_NE(copy_text(copy).find("Jane Roe"), std::string::npos) << copy_text(copy);

  // The same document opened again gets a new copy and the old one goes.
  auto again = open(first, true);
  ASSERT_TRUE(again.has_value()) << describe(again);
  // A new open number gives the new copy a different name.
  EXPECT_NE(*again->flattened_path, copy.string());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{fs::path(*again->flattened_path).filename()});

  // A document without a form replaces it too.
  ASSERT_TRUE(open_bytes(text_pdf("plain text")).has_value());
  EXPECT_TRUE(names_in(folder).empty());

  ASSERT_TRUE(open(first, true).has_value());
  EXPECT_EQ(names_in(folder).size(), 1u);
  // Clears the folder.
  remove_flattened_copies();
  EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(FileOpenTest, TightensOrRefusesAFolderThatIsNotPrivate) {
  const std::string form = without_placeholder(form_pdf("8 0 R"), "");
  const fs::path folder = tmpdir_.path() / "quorvane-flattened";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(open_bytes(form, true).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  fs::remove_all(folder);
  fs::create_directory(tmpdir_.path() / "elsewhere");
  // The folder name is now a link to another directory; the open must be refused and nothing
  // written through the link.
  fs::create_directory_symlink(tmpdir_.path() / "elsewhere", folder);
  auto refused = open_bytes(form, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), OpenError::flatten_failed("couldn't create temp dir " + folder.string() +
                                                       ": not a private directory of this user"));
  EXPECT_TRUE(fs::is_empty(tmpdir_.path() / "elsewhere"));
}

TEST_F(FileOpenTest, ReportsAFailedFlatteningWithItsDetail) {
  // The widget names a page object that does not exist.
  const std::string pdf = testing::make_one_page_pdf(RawPage{
      .catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
      .page_entries = "/Annots [8 0 R]",
      .extra_objects = {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V (x) /Rect [1 1 9 9] /P 40 0 R >>"}});
  auto result = open_bytes(pdf, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, OpenError::Kind::FlattenFailed);
  EXPECT_EQ(result.error().text.rfind("Couldn't walk form fields: get page dict: ", 0), 0u) << result.error().text;
}

TEST_F(FileOpenTest, RefusesAttachmentsAndUnreadableText) {
  const std::string attachment =
      testing::make_one_page_pdf(RawPage{.content = "BT /F1 12 Tf 72 700 Td (Cover letter) Tj ET",
                                         .catalog_entries = "/Names << /EmbeddedFiles << /Names [(cv.doc) 8 0 R] >> >>",
                                         .extra_objects = {"<< /Type /Filespec /F (cv.doc) /EF << /F 9 0 R >> >>",
                                                           testing::raw_stream("resume", "/Type /EmbeddedFile")}});
  std::string unreadable;
  // Five lines of glyph 0000 in F0, the font without Unicode used in the garbage test.
  for (int i = 0; i < 5; ++i) unreadable += "BT /F0 12 Tf 72 " + std::to_string(700 - 20 * i) + " Td <0000> Tj ET\n";
  struct Case {
    const char* name;
    std::string pdf;
    std::string_view text;
  };
  const Case cases[] = {
      {"attachment", attachment, kAttachmentsRefusal},
      {"glyphs without Unicode", testing::make_one_page_pdf(RawPage{.content = unreadable}), kUnreadableFontRefusal},
  };
  for (const Case& c : cases) {
    auto result = open_bytes(c.pdf);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), message(std::string(c.text))) << c.name;
  }
  // Only checked when the corpus is present.
  if (auto corpus = testing::corpus_dir()) {
    auto result = open(*corpus / "pdfium" / "embedded_attachments.pdf");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), message(std::string(kAttachmentsRefusal)));
  }
}

TEST_F(FileOpenTest, OpensTheCorpusFormsAsTheirKindsSay) {
  auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const fs::path dir = *corpus / "pdfium";
  EXPECT_EQ(open(dir / "text_form.pdf").error(), OpenError::fillable_form());
  EXPECT_EQ(open(dir / "two_signatures.pdf").error(), OpenError::signed_form());
  // Refused even with both flags.
  EXPECT_EQ(open(dir / "simple_xfa.pdf", true, true).error(), OpenError::xfa_form());
  EXPECT_EQ(open(dir / "encrypted.pdf").error(), message("This PDF is password-protected — not supported in v1."));
  auto flattened = open(dir / "text_form.pdf", true);
  ASSERT_TRUE(flattened.has_value()) << describe(flattened);
  const fs::path copy = flattened->flattened_path.value_or("");
  EXPECT_EQ(copy.parent_path(), tmpdir_.path() / "quorvane-flattened");
  EXPECT_TRUE(is_copy_name_for(copy.filename(), "text_form")) << copy;
}

TEST(OpenedPdfJson, WritesEveryFieldInOrder) {
  OpenedPdf opened{.file_name = "a.pdf",
                   .page_count = 3,
                   .first_page_png_base64 = "iVBO",
                   .width_pt = 612,
                   .height_pt = 792.5f,
                   .px_width = 612,
                   .px_height = 793,
                   .scale = 0.1f,
                   .scale_used = 0.1f,
                   .garbage_text_rate = 0.25f,
                   .ocr_pages_pending = {0, 2},
                   .ocr_write_test_pages = {},
                   .page0_hidden_ink_rate = 0,
                   .page0_ocr_text_chars = 12,
                   .page0_pdf_text_chars = 31,
                   .ocr_diag_status = "vision_ok: 2 words, 12 chars",
                   .flattened_path = std::nullopt,
                   .geometry = {.left = 10, .bottom = -66.5f, .right = 622, .top = 726, .rotation = 1}};
  Json json;
  to_json(json, opened);
  // Fields are written in this order; rotation 1 is written as 90 degrees, and the geometry edges
  // as visible_box.
  EXPECT_EQ(dump_json(json), R"({"file_name":"a.pdf","page_count":3,"first_page_png_base64":"iVBO","width_pt":612,)"
                             R"("height_pt":792.5,"px_width":612,"px_height":793,"scale":0.1,"scale_used":0.1,"garbage_text_rate":0.25,)"
                             R"("ocr_pages_pending":[0,2],"ocr_write_test_pages":[],"page0_hidden_ink_rate":0,)"
                             R"("page0_ocr_text_chars":12,"page0_pdf_text_chars":31,)"
                             R"("ocr_diag_status":"vision_ok: 2 words, 12 chars","flattened_path":null,)"
                             R"("rotation":90,"visible_box":{"left":10,"bottom":-66.5,"right":622,"top":726}})");
  // Parsing the written JSON gives back an equal value.
  EXPECT_EQ(opened_pdf_from_json(json), opened);

  opened.flattened_path = "/tmp/quorvane-flattened/a.flat.7.pdf";
  to_json(json, opened);
  EXPECT_EQ(json["flattened_path"], "/tmp/quorvane-flattened/a.flat.7.pdf");
  EXPECT_EQ(opened_pdf_from_json(json), opened);
  json.erase("scale");
  // "scale" is required: without it, parsing fails.
  EXPECT_FALSE(opened_pdf_from_json(json).has_value());
}

TEST(OpenErrorJson, TagsEachVariantByKind) {
  struct Case {
    OpenError error;
    const char* json;
  };
  const Case cases[] = {
      {OpenError::fillable_form(), R"({"kind":"fillable_form"})"},
      {OpenError::xfa_form(), R"({"kind":"xfa_form"})"},
      {OpenError::signed_form(), R"({"kind":"signed_form"})"},
      {OpenError::flatten_failed("Couldn't load PDF for flatten: x"),
       R"({"kind":"flatten_failed","detail":"Couldn't load PDF for flatten: x"})"},
      {OpenError::message("File not found."), R"({"kind":"message","data":"File not found."})"},
  };
  for (const Case& c : cases) {
    Json json;
    to_json(json, c.error);
    EXPECT_EQ(dump_json(json), c.json);
    EXPECT_EQ(open_error_from_json(json), c.error) << c.json;
  }
  // An unknown kind, a message without data, a missing kind and a non-object are all rejected.
  for (const char* bad : {R"({"kind":"other"})", R"({"kind":"message"})", R"({"detail":"x"})", "[]"}) {
    EXPECT_FALSE(open_error_from_json(*parse_json(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorvane
