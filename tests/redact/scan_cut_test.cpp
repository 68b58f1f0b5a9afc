// Scanned pages that keep their scan: which pixels a box clears, and the
// pictures a scan cut must leave alone or cannot edit safely, through the
// whole pipeline.
#include "redact/scan_cut.h"

#include "redact/redact.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <numeric>

namespace quorvane {
namespace {

// Tests the scan cut, which keeps a page's scanned picture and blackens only the pixels under each
// redaction box. pixel_block maps a box in page points to a block of pixel columns and rows,
// counted from the top, through the image's placement matrix. The ScanCut fixture builds documents
// whose page draws one 200 × 200 grey scan, runs apply_redactions_to_doc with that page listed as
// raster, and reads the saved pictures back through qpdf. Layouts the cut cannot edit safely must
// fall back to a whole-page picture listed in pictured_pages.
TEST(PixelBlock, IsThePartOfThePictureUnderTheBox) {
  struct Case {
    const char* name;
    FS_MATRIX ctm;
    RectPt box;
    PixelBlock block;
  };
  // A 100 × 200 picture.
  const Case cases[] = {
      {"over the whole page", {612, 0, 0, 792, 0, 0}, {0, 396, 306, 792}, {0, 0, 50, 100}},
      {"row 0 is the top", {100, 0, 0, 200, 0, 0}, {10, 190, 20, 200}, {10, 0, 20, 10}},
      {"a partial pixel is taken whole", {100, 0, 0, 200, 0, 0}, {10.5f, 0.2f, 11.2f, 0.8f}, {10, 199, 12, 200}},
      {"drawn upside down", {100, 0, 0, -200, 0, 200}, {10, 190, 20, 200}, {10, 190, 20, 200}},
      {"turned a quarter", {0, 200, -100, 0, 100, 0}, {0, 0, 10, 20}, {0, 0, 10, 20}},
      {"clamped to the picture", {100, 0, 0, 200, 0, 0}, {-50, -50, 5, 5}, {0, 195, 5, 200}},
      {"beside the picture", {100, 0, 0, 200, 0, 0}, {300, 300, 400, 400}, {100, 0, 100, 0}},
      {"a flat placement", {0, 0, 0, 0, 0, 0}, {0, 0, 10, 10}, {}},
  };
  for (const Case& c : cases) {
    // For "over the whole page" the matrix stretches the unit square to 612 × 792, so the box
    // 0..306 × 396..792 is x 0..0.5 and y 0.5..1; on a 100 × 200 picture that is columns 0..50
    // and, counting rows from the top, rows 0..100. For the partial pixel, x 10.5..11.2 widens to
    // 10..12 and y 0.2..0.8 becomes rows 199.2..199.8, widened to 199..200.
    const PixelBlock block = pixel_block(c.ctm, 100, 200, c.box);
    // When the expected block is empty only emptiness is checked, so the corners of an empty
    // result are not compared.
    if (c.block.empty()) {
      EXPECT_TRUE(block.empty()) << c.name;
    } else {
      EXPECT_EQ(block, c.block) << c.name << ": " << block.x0 << ' ' << block.y0 << ' ' << block.x1 << ' ' << block.y1;
    }
  }
}

constexpr int kSide = 200;

// A grey scan of kSide × kSide pixels, mid grey with a dark word.
std::string scan_pixels() {
  // Background 180 with a dark band of 20 over rows 40..49 and columns 30..89, the word the tests
  // redact.
  std::string gray(kSide * kSide, static_cast<char>(180));
  for (int y = 40; y < 50; ++y) {
    for (int x = 30; x < 90; ++x) gray[static_cast<size_t>(y * kSide + x)] = 20;
  }
  return gray;
}

std::string as_jpeg(const std::string& gray) {
  // qpdf's DCT pipeline encodes the samples as one-channel grayscale JPEG into the buffer
  // pipeline; finish flushes it, and the returned Buffer is owned here.
  Pl_Buffer sink("jpeg");
  Pl_DCT encoder("jpeg", &sink, kSide, kSide, 1, JCS_GRAYSCALE);
  encoder.write(reinterpret_cast<const unsigned char*>(gray.data()), gray.size());
  encoder.finish();
  std::unique_ptr<Buffer> buffer(sink.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

struct ScanLayout {
  bool jpeg = false;
  bool shared_with_page_two = false;
  bool in_two_pieces = false;
  bool drawing_over_the_word = false;
  // The page's text layer, drawn over the scan.
  std::vector<testing::FixtureText> texts;
};

// Page 1 (and page 2 when shared) draws the scan over 100..300 × 500..700;
// the dark word lies at 130..190 × 650..660.
std::string scan_document(const ScanLayout& layout) {
  // A second page exists only when the scan is shared, and only the first page gets the text
  // layer.
  std::vector<testing::FixturePage> pages(layout.shared_with_page_two ? 2 : 1);
  pages[0].texts = layout.texts;
  return testing::edit_pdf(testing::make_pdf(pages), [&](QPDF& pdf) {
    const std::string gray = scan_pixels();
    const std::string dict = "<< /Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8" +
                             std::string(layout.jpeg ? " /Filter /DCTDecode" : "") + " >>";
    QPDFObjectHandle scan = testing::add_stream(pdf, layout.jpeg ? as_jpeg(gray) : gray, !layout.jpeg, dict);
    // In two pieces the same picture is drawn squeezed into 100..160 and 160..300, so the word's
    // box at 130..190 crosses both placements.
    std::string content = layout.in_two_pieces
                              ? "q 60 0 0 200 100 500 cm /Scan Do Q q 140 0 0 200 160 500 cm /Scan2 Do Q\n"
                              : "q 200 0 0 200 100 500 cm /Scan Do Q\n";
    // The blue rectangle 120..200 × 640..670 lies over the whole word box.
    if (layout.drawing_over_the_word) content += "0 0 1 rg 120 640 80 30 re f\n";
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
      xobjects.replaceKey("/Scan", scan);
      if (layout.in_two_pieces) xobjects.replaceKey("/Scan2", scan);
      page.getObjectHandle().getKey("/Resources").replaceKey("/XObject", xobjects);
      // Passing true puts this stream first, so the text layer draws over the scan, and every
      // page's /Scan names the same image object.
      page.addPageContents(QPDFObjectHandle::newStream(&pdf, content), true);
    }
  });
}

struct SavedPicture {
  std::string filter;
  std::string color_space;
  long long width = 0;
  // stored holds the encoded stream bytes; samples holds them fully decoded.
  std::string stored;
  std::string samples;
};

std::vector<SavedPicture> pictures_of_page(const std::filesystem::path& path, int page_index) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<SavedPicture> found;
  QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(static_cast<size_t>(page_index));
  for (auto& [name, image] : page.getImages()) {
    QPDFObjectHandle dict = image.getDict();
    const auto text = [](QPDFObjectHandle value) { return value.isName() ? value.getName() : value.unparse(); };
    const auto bytes = [](const std::shared_ptr<Buffer>& b) {
      return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    };
    found.push_back({text(dict.getKey("/Filter")), text(dict.getKey("/ColorSpace")),
                     dict.getKey("/Width").getIntValue(), bytes(image.getRawStreamData()),
                     bytes(image.getStreamData(qpdf_dl_all))});
  }
  return found;
}

// Averages the 8-bit samples over columns x0..x1 and rows y0..y1, ends excluded, on rows kSide
// wide.
double mean_of(const std::string& samples, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += static_cast<unsigned char>(samples[static_cast<size_t>(y * kSide + x)]);
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

class ScanCut : public testing::PdfiumTest {
 protected:
  std::expected<RedactionReport, std::string> redact(const ScanLayout& layout) {
    input = dir.write("scan.pdf", scan_document(layout));
    // One OCR finding boxes 130..190 × 648..662, the dark word with a little margin.
    const std::vector<Detection> findings = {
        testing::ocr_finding("Nightjar", 0, {{130, 648, 190, 662}}, Category::keyword("Nightjar"))};
    ::testing::internal::CaptureStderr();
    const std::vector<std::uint32_t> raster = {0};
    // stderr is captured around the call and dropped, keeping the pipeline's messages out of the
    // test log.
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, raster);
    ::testing::internal::GetCapturedStderr();
    return report;
  }

  testing::TempDir dir;
  std::filesystem::path input;
  std::filesystem::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;
};

TEST_F(ScanCut, TheScanKeepsItsPictureClearedUnderTheBoxOnlyOnItsOwnPage) {
  struct Case {
    const char* name;
    ScanLayout layout;
    std::string filter;
  };
  const Case cases[] = {
      {"flate", {}, "/FlateDecode"},
      {"gray jpeg", {.jpeg = true}, "/DCTDecode"},
      {"shared with page two", {.shared_with_page_two = true}, "/FlateDecode"},
  };
  for (const Case& c : cases) {
    auto report = redact(c.layout);
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << c.name;
    EXPECT_TRUE(report->pictured_pages.empty()) << c.name << ": " << dump_json(Json(*report));
    const std::vector<SavedPicture> before = pictures_of_page(input, 0);
    const std::vector<SavedPicture> after = pictures_of_page(output, 0);
    ASSERT_EQ(after.size(), 1u) << c.name;
    EXPECT_EQ(after[0].filter, c.filter) << c.name;
    EXPECT_EQ(after[0].color_space, "/DeviceGray") << c.name;
    EXPECT_EQ(after[0].width, kSide) << c.name;
    // The saved stream may grow to at most twice its original size.
    EXPECT_LE(after[0].stored.size(), 2 * before[0].stored.size()) << c.name;
    // The word is black in the picture itself; the paper beside it is kept.
    EXPECT_LT(mean_of(after[0].samples, 30, 40, 90, 50), 8.0) << c.name;
    // With the scan at 100..300 × 500..700, one pixel a point and row 0 at y 700, the word at
    // 130..190 × 650..660 sits in columns 30..90 and rows 40..50; the paper at 100..190 must stay
    // within 3 of its old mean, leaving room for re-encoding.
    EXPECT_NEAR(mean_of(after[0].samples, 100, 100, 190, 190), mean_of(before[0].samples, 100, 100, 190, 190), 3.0)
        << c.name;
    if (c.layout.shared_with_page_two) {
      // The second page's copy must keep its original encoded bytes.
      EXPECT_EQ(pictures_of_page(output, 1).at(0).stored, before[0].stored) << c.name;
    }
  }
}

TEST_F(ScanCut, AScanThatCannotBeClearedSafelyBecomesAPicture) {
  struct Case {
    const char* name;
    ScanLayout layout;
  };
  const Case cases[] = {
      {"drawn in two pieces under the box", {.in_two_pieces = true}},
      {"a drawing over the word", {.drawing_over_the_word = true}},
  };
  for (const Case& c : cases) {
    auto report = redact(c.layout);
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
    ASSERT_EQ(report->pictured_pages.size(), 1u) << c.name << ": " << dump_json(Json(*report));
    EXPECT_EQ(report->pictured_pages[0].page, 0u) << c.name;
    const std::vector<SavedPicture> after = pictures_of_page(output, 0);
    ASSERT_EQ(after.size(), 1u) << c.name;
    // A width above 200 shows the page was redrawn as a picture instead of keeping the scan.
    EXPECT_GT(after[0].width, kSide) << c.name << ": the page picture, not the scan";
  }
}

// A value of the scan's text layer wrapped from one line to the next: the
// pixels go under each part only, so the scan still shows what lies beside
// the parts on both lines.
TEST_F(ScanCut, AWrappedValueClearsThePixelsUnderEachPartOnly) {
  ScanLayout layout{.texts = {{"Patient SSN 764-11-", 110, 680, 10}, {"1137 on file", 110, 666, 10}}};
  input = dir.write("scan.pdf", scan_document(layout));
  const PageText before_text = testing::page_text_of(input, 0);
  // The SSN wrapped over two lines is expected as one finding.
  const std::vector<Detection> found = detect_in_page(before_text, 0, {}, true).value();
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].category, Category(Category::Ssn));
  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, found, std::vector<std::uint32_t>{0});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  ASSERT_TRUE(report->pictured_pages.empty()) << dump_json(Json(*report));

  const std::vector<SavedPicture> before = pictures_of_page(input, 0), after = pictures_of_page(output, 0);
  ASSERT_EQ(after.size(), 1u);
  // The scan covers 100..300 × 500..700 at a pixel a point, its top row at 700.
  const auto mean_under = [&](const std::string& samples, const std::string& words) {
    const std::vector<Match> hits = search(before_text, words, false);
    EXPECT_EQ(hits.size(), 1u) << words;
    const RectPt r = match_bounds_pt(before_text, hits.at(0)).value();
    // Page bounds map to pixels by column = x − 100 and row = 700 − y, each side pulled in by one
    // pixel: left 110 gives column 11 and top 690 gives row 11.
    return mean_of(samples, static_cast<int>(r.left) - 99, 701 - static_cast<int>(r.top),
                   static_cast<int>(r.right) - 101, 699 - static_cast<int>(r.bottom));
  };
  // Both parts of the value must be near black in the picture itself.
  for (const char* part : {"764-11-", "1137"}) EXPECT_LT(mean_under(after[0].samples, part), 8.0) << part;
  for (const char* kept : {"Patient SSN", "on file"}) {
    EXPECT_NEAR(mean_under(after[0].samples, kept), mean_under(before[0].samples, kept), 3.0) << kept;
  }
  const std::string text = testing::page_text_of(output, 0).joined;
  for (const char* kept : {"Patient SSN", "on file"}) EXPECT_NE(text.find(kept), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane
