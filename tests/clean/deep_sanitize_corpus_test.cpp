// The metadata strip and the deep sanitizer over the test corpus, as the
// redaction runs them: each file PDFium opens is first saved by PDFium, then
// both steps run on that copy and must leave a file that still reads in
// PDFium and qpdf with the same page count.
#include "clean/deep_sanitize.h"
#include "clean/metadata_strip.h"
#include "pdfium/matcher.h"

#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "support/fixtures.h"
#include "support/object_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Words that real documents use in titles, scripts, labels and maps, so that
// every stage has something to rewrite.
const std::vector<std::string> kNeedles = {"the", "page", "a", "pdf", "e"};

std::optional<int> pdfium_page_count(const std::filesystem::path& path) {
  auto document = pdfium::load_document(path);
  if (!document) return std::nullopt;
  return pdfium::api().FPDF_GetPageCount(document->get());
}

// The document as PDFium saves it (no incremental update), like the
// redaction's first save.
struct StringWriter : FPDF_FILEWRITE {
  std::string bytes;
};

std::optional<std::string> saved_by_pdfium(const std::filesystem::path& path) {
  auto document = pdfium::load_document(path);
  if (!document || pdfium::api().FPDF_GetPageCount(document->get()) <= 0) return std::nullopt;
  StringWriter writer;
  writer.version = 1;
  writer.WriteBlock = [](FPDF_FILEWRITE* self, const void* data, unsigned long size) {
    static_cast<StringWriter*>(self)->bytes.append(static_cast<const char*>(data), size);
    return 1;
  };
  if (!pdfium::api().FPDF_SaveAsCopy(document->get(), &writer, FPDF_NO_INCREMENTAL)) return std::nullopt;
  return std::move(writer.bytes);
}

bool qpdf_reads(const std::filesystem::path& path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    pdf.getRoot();  // throws when there is no catalog dictionary
    pdf.getAllObjects();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

class CarrierCleaningCorpusTest : public testing::PdfiumTest {};

TEST_F(CarrierCleaningCorpusTest, EveryReadableFileStaysReadable) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  testing::TempDir dir;
  size_t checked = 0;
  uint64_t changed = 0;
  size_t refused = 0;
  for (const auto& source : testing::pdf_files_under(*corpus)) {
    const auto saved = saved_by_pdfium(source);
    if (!saved) continue;
    const auto path = dir.write("work.pdf", *saved);
    const auto pages = pdfium_page_count(path);
    if (!pages || *pages == 0 || !qpdf_reads(path)) continue;
    SCOPED_TRACE(source.string());
    ++checked;
    auto strip = strip_metadata_in_file(path, prepare_needles(kNeedles));
    if (!strip) {
      // From a damaged file PDFium can save a trailer whose /Info names an
      // object it left out (pdfium/embedded_images.pdf); the strip then
      // refuses and leaves the file.
      EXPECT_TRUE(strip.error().starts_with("Couldn't read /Info dict: ") ||
                  strip.error().starts_with("Couldn't read XMP /Metadata stream: "))
          << strip.error();
      EXPECT_EQ(testing::read_file(path), *saved);
      ++refused;
    }
    auto sanitized = deep_sanitize_in_file(path, prepare_needles(kNeedles));
    ASSERT_TRUE(sanitized.has_value()) << sanitized.error();
    if (sanitized->changed_anything()) ++changed;
    EXPECT_EQ(pdfium_page_count(path), pages);
    EXPECT_TRUE(qpdf_reads(path));
  }
  EXPECT_GT(checked, 100u);
  EXPECT_LT(refused, 10u);
  EXPECT_GT(changed, 10u);
}

// The page's text as PDFium extracts it.
std::string page_text(const std::filesystem::path& path, int index) {
  auto document = pdfium::load_document(path);
  if (!document) return {};
  auto page = pdfium::load_page(document->get(), index);
  if (!page) return {};
  return extract_page_text(page->get()).joined;
}

TEST_F(CarrierCleaningCorpusTest, AKeywordInTheMapsOwnWordsKeepsTheTextLayer) {
  // Every ToUnicode map of this court judgment says "/Ordering (UCS)"; its
  // CID fonts have no other way to tell which letters their glyphs are.
  const auto corpus = testing::corpus_dir();
  if (!corpus || !std::filesystem::exists(*corpus / "pdfjs/issue11913.pdf")) GTEST_SKIP() << "no corpus";
  const auto saved = saved_by_pdfium(*corpus / "pdfjs/issue11913.pdf");
  ASSERT_TRUE(saved.has_value());
  testing::TempDir dir;
  const auto path = dir.write("judgment.pdf", *saved);
  const std::string before = page_text(path, 0);
  ASSERT_NE(before.find("SUPREME COURT"), std::string::npos);
  auto sanitized = deep_sanitize_in_file(path, prepare_needles(std::vector<std::string>{"order"}));
  ASSERT_TRUE(sanitized.has_value()) << sanitized.error();
  EXPECT_EQ(sanitized->tounicode_streams_dropped, 0u);
  const std::string after = page_text(path, 0);
  EXPECT_NE(after.find("SUPREME COURT"), std::string::npos);
  EXPECT_TRUE(after == before) << "the saved text layer changed";
}

}  // namespace
}  // namespace quorvane
