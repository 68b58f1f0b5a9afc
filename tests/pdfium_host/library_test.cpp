// The native PDFium library: the API behaves as PDFium's own, across the
// host layer's copies into and out of the module, and a fault inside the
// module fails the call instead of the process.
//
// They test the library their build tree makes from pdfium_host/ (with the
// sanitizers in a sanitized tree): QUORVANE_TEST_PDFIUM_DIR names its folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdfium/handles.h"
#include "pdfium/pdfium_binding.h"
#include "support/fixtures.h"

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;
using testing::TempDir;

// Set before main, so before any test binds and before any thread starts.
const bool kTreeLibraryChosen = ::setenv(kPdfiumDirEnv, QUORVANE_TEST_PDFIUM_DIR, 1) == 0;

// Binds the library on first use and then hands out the same table of entry points every time. The
// function-local static makes the binding run once, even when several threads call this first. A
// failed bind is recorded as a test failure and then aborts, because no test can run without the
// entry points.
const pdfium::Api& lib() {
  static const pdfium::Api* api = [] {
    auto bound = bind_pdfium();
    if (!bound) {
      ADD_FAILURE() << "PDFium could not be bound: " << bound.error();
      std::abort();
    }
    return &pdfium::api();
  }();
  return *api;
}

// Narrows UTF-16 units to a std::string for comparisons. It stops at the first zero unit, so a
// terminator or zero-filled spare space ends the text, and any unit of 128 or more becomes '?'.
std::string utf16_to_ascii(const std::vector<FPDF_WCHAR>& units) {
  std::string out;
  for (FPDF_WCHAR u : units) {
    if (u == 0) break;
    out += u < 128 ? static_cast<char>(u) : '?';
  }
  return out;
}

// Writes the saved bytes into a std::string.
struct StringWriter : FPDF_FILEWRITE {
  // Holds everything the save path passes to WriteBlock, in call order.
  std::string bytes;
  // The callback receives the FPDF_FILEWRITE base pointer and casts it down to this object to
  // reach bytes. It always returns 1 for success, so a save never stops on a write.
  StringWriter() {
    version = 1;
    WriteBlock = [](FPDF_FILEWRITE* self, const void* data, unsigned long size) -> int {
      static_cast<StringWriter*>(self)->bytes.append(static_cast<const char*>(data), size);
      return 1;
    };
  }
};

// Runs pdftotext on a saved file and returns what it prints: -layout keeps the page's layout, and
// the final "-" sends the text to standard output. If the pipe cannot be opened, an empty string
// comes back and every later text search finds nothing.
std::string run_pdftotext(const std::filesystem::path& pdf) {
  std::string command = "pdftotext -layout '" + pdf.string() + "' -";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// One letter-sized page with two text lines, both starting at x = 72: a 24 pt title at baseline
// 700 and a 12 pt line at baseline 600. Most tests below measure against these positions.
const std::vector<FixturePage> kLetterPage = {{
    .texts = {{.text = "Quorvane fixture", .x = 72, .y = 700, .size = 24},
              {.text = "jane.doe@example.com", .x = 72, .y = 600, .size = 12}},
}};

class PdfiumLibrary : public ::testing::Test {
 protected:
  // Binding in SetUp makes a bind failure abort before any test body runs; dir gives each test its
  // own temporary folder.
  void SetUp() override { lib(); }
  TempDir dir;
};

TEST_F(PdfiumLibrary, IsTheLibraryThisBuildTreeMade) {
  ASSERT_TRUE(kTreeLibraryChosen);
  Dl_info info{};
  // dladdr maps the address of one bound entry point to the shared object that holds it. This
  // checks which file the binding really loaded, not just what the environment variable says.
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(lib().FPDF_InitLibrary), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const std::filesystem::path expected = std::filesystem::path(QUORVANE_TEST_PDFIUM_DIR) / kPdfiumLibraryFile;
  // equivalent compares the files themselves, so a symlink or another spelling of the same path
  // still passes.
  EXPECT_TRUE(std::filesystem::equivalent(info.dli_fname, expected)) << info.dli_fname << " is not " << expected;
}

TEST_F(PdfiumLibrary, RendersALetterPageAt200Dpi) {
  auto path = dir.write("letter.pdf", testing::make_pdf(kLetterPage));
  pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  ASSERT_NE(doc.get(), nullptr);
  pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
  ASSERT_NE(page.get(), nullptr);
  EXPECT_FLOAT_EQ(lib().FPDF_GetPageWidthF(page.get()), 612.0f);
  EXPECT_FLOAT_EQ(lib().FPDF_GetPageHeightF(page.get()), 792.0f);

  // 200 dpi on a 612 x 792 pt page: 612 * 200 / 72 = 1700 and 792 * 200 / 72 = 2200 pixels.
  const int width = 1700, height = 2200;
  // A null buffer with stride 0 asks the library to allocate the pixels itself.
  pdfium::Bitmap bitmap(lib().FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, nullptr, 0));
  ASSERT_NE(bitmap.get(), nullptr);
  EXPECT_EQ(lib().FPDFBitmap_GetWidth(bitmap.get()), width);
  EXPECT_EQ(lib().FPDFBitmap_GetHeight(bitmap.get()), height);
  const int stride = lib().FPDFBitmap_GetStride(bitmap.get());
  // Each row needs at least 4 bytes per BGRA pixel, and the stride may add padding. Pixel
  // addressing below therefore uses stride rather than width * 4.
  ASSERT_GE(stride, width * 4);
  // The page is drawn over an opaque white fill, so untouched pixels read as white with alpha 255.
  ASSERT_TRUE(lib().FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF));
  // FPDF_REVERSE_BYTE_ORDER swaps red and blue in the output. The darkness test checks all three
  // colour bytes, so it holds in either order.
  lib().FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, width, height, 0, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  auto* pixels = static_cast<const uint8_t*>(lib().FPDFBitmap_GetBuffer(bitmap.get()));
  ASSERT_NE(pixels, nullptr);

  // Ink only where the two lines are: the title's band (baseline 700 pt,
  // 24 pt high) and the address's band (baseline 600 pt); white elsewhere.
  auto dark_pixels_in_rows = [&](double top_pt, double bottom_pt) {
    long dark = 0;
    // Page points count up from the bottom and rows count down from the top, so each bound is
    // flipped against 792 and scaled by 200/72. Example: the title band 726..694 becomes rows 183
    // to 272 (66 * 200 / 72 = 183.3 and 98 * 200 / 72 = 272.2, both truncated).
    int y0 = static_cast<int>((792 - top_pt) * 200 / 72), y1 = static_cast<int>((792 - bottom_pt) * 200 / 72);
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* px = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        if (px[0] < 128 && px[1] < 128 && px[2] < 128) ++dark;
        // Every pixel in the scanned rows must stay fully opaque, ink or not.
        EXPECT_EQ(px[3], 255);
      }
    }
    return dark;
  };
  // The two text bands must hold ink; the gap between them and everything below 590 pt must hold
  // none. The range 590 to 0 maps to rows 561 through the last row, 2199.
  EXPECT_GT(dark_pixels_in_rows(726, 694), 2000);
  EXPECT_GT(dark_pixels_in_rows(613, 596), 500);
  EXPECT_EQ(dark_pixels_in_rows(690, 615), 0);
  EXPECT_EQ(dark_pixels_in_rows(590, 0), 0);
}

TEST_F(PdfiumLibrary, DrawsIntoACallersBuffer) {
  auto path = dir.write("letter.pdf", testing::make_pdf(kLetterPage));
  pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
  // The letter page at half scale, with 8 padding bytes after each row's 306 * 4 = 1224 pixel
  // bytes, for a stride of 1232. The buffer starts filled with 0x7f so any byte the library writes
  // can be told apart.
  const int width = 306, height = 396, stride = width * 4 + 8;
  std::vector<uint8_t> buffer(static_cast<size_t>(stride) * height, 0x7f);
  pdfium::Bitmap bitmap(lib().FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, buffer.data(), stride));
  ASSERT_NE(bitmap.get(), nullptr);
  // The bitmap must wrap the caller's memory: the same buffer pointer and stride come back.
  EXPECT_EQ(lib().FPDFBitmap_GetBuffer(bitmap.get()), buffer.data());
  EXPECT_EQ(lib().FPDFBitmap_GetStride(bitmap.get()), stride);
  lib().FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
  // The fill went straight into the caller's vector.
  EXPECT_EQ(buffer[0], 0xFF);
  lib().FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, width, height, 0, 0);
  long dark = 0;
  for (int y = 0; y < height; ++y) {
    // Byte 1 of each BGRA pixel is green; a value under 128 counts as ink.
    for (int x = 0; x < width; ++x) dark += buffer[static_cast<size_t>(y) * stride + x * 4 + 1] < 128;
  }
  EXPECT_GT(dark, 100);
  // Padding past each row's pixels belongs to the caller and stays as it was.
  EXPECT_EQ(buffer[static_cast<size_t>(width) * 4], 0x7f);
}

TEST_F(PdfiumLibrary, ExtractsTextAndCharacterBoxes) {
  auto path = dir.write("letter.pdf", testing::make_pdf(kLetterPage));
  pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
  pdfium::TextPage text(lib().FPDFText_LoadPage(page.get()));
  ASSERT_NE(text.get(), nullptr);

  // Maps both CR and LF to '|', so the break between the two text lines shows up as the two
  // separators in the expected string.
  const int count = lib().FPDFText_CountChars(text.get());
  std::string joined;
  for (int i = 0; i < count; ++i) {
    unsigned int code = lib().FPDFText_GetUnicode(text.get(), i);
    joined += code == '\r' || code == '\n' ? '|' : static_cast<char>(code);
  }
  EXPECT_EQ(joined, "Quorvane fixture||jane.doe@example.com");

  double left = 0, right = 0, bottom = 0, top = 0;
  // The box comes back as left, right, bottom, top in page points. The title's first glyph should
  // sit at x 72 and baseline 700, with its top within the 24 pt size.
  ASSERT_TRUE(lib().FPDFText_GetCharBox(text.get(), 0, &left, &right, &bottom, &top));
  EXPECT_NEAR(left, 72, 3);  // "Q" starts at the text origin
  EXPECT_NEAR(bottom, 700, 3);  // on the baseline (Q has a small descender)
  EXPECT_GT(top, 712);
  EXPECT_LT(top, 724);
  // The position of '@' in joined is also its character index, because each character became
  // exactly one byte of joined.
  const int at = static_cast<int>(joined.find('@'));
  ASSERT_TRUE(lib().FPDFText_GetCharBox(text.get(), at, &left, &right, &bottom, &top));
  EXPECT_GT(left, 72);
  EXPECT_LT(right, 250);
  EXPECT_NEAR(bottom, 598, 4);
  // An index past the last character makes the call fail instead of reading out of range.
  EXPECT_FALSE(lib().FPDFText_GetCharBox(text.get(), count + 5, &left, &right, &bottom, &top));

  // Text objects: two of them, each with its own text and bounds.
  ASSERT_EQ(lib().FPDFPage_CountObjects(page.get()), 2);
  FPDF_PAGEOBJECT second = lib().FPDFPage_GetObject(page.get(), 1);
  EXPECT_EQ(lib().FPDFPageObj_GetType(second), FPDF_PAGEOBJ_TEXT);
  // The character at '@' must lead back to the same handle as the second page object, so both
  // lookup paths agree on handles.
  EXPECT_EQ(lib().FPDFText_GetTextObject(text.get(), at), second);
  // With a null buffer the call only reports the size in bytes, as UTF-16 with a terminator: 20
  // characters give (20 + 1) * 2 = 42.
  unsigned long bytes = lib().FPDFTextObj_GetText(second, text.get(), nullptr, 0);
  ASSERT_EQ(bytes, (std::strlen("jane.doe@example.com") + 1) * 2);
  std::vector<FPDF_WCHAR> units(bytes / 2);
  EXPECT_EQ(lib().FPDFTextObj_GetText(second, text.get(), units.data(), bytes), bytes);
  EXPECT_EQ(utf16_to_ascii(units), "jane.doe@example.com");
  // A short buffer gets what fits; the needed size is still reported.
  std::vector<FPDF_WCHAR> short_units(4, 0xFFFF);
  // Six bytes is room for three units. The fourth unit, preset to 0xFFFF, must stay untouched, and
  // the return value is still the full 42.
  EXPECT_EQ(lib().FPDFTextObj_GetText(second, text.get(), short_units.data(), 6), bytes);
  EXPECT_EQ(short_units[3], 0xFFFF);

  float l = 0, b = 0, r = 0, t = 0;
  ASSERT_TRUE(lib().FPDFPageObj_GetBounds(second, &l, &b, &r, &t));
  EXPECT_NEAR(l, 72, 1);
  EXPECT_LT(b, 600);
  EXPECT_GT(r, 150);
  FS_QUADPOINTSF quad{};
  // With no rotation, the first corner of the rotated bounds lines up with the plain left bound.
  ASSERT_TRUE(lib().FPDFPageObj_GetRotatedBounds(second, &quad));
  EXPECT_NEAR(quad.x1, l, 0.5);
  FS_MATRIX matrix{};
  ASSERT_TRUE(lib().FPDFPageObj_GetMatrix(second, &matrix));
  // The line is placed by translation alone: identity scale and an offset of 72, 600.
  EXPECT_FLOAT_EQ(matrix.a, 1.0f);
  EXPECT_FLOAT_EQ(matrix.e, 72.0f);
  EXPECT_FLOAT_EQ(matrix.f, 600.0f);
  // A matrix set through the host comes back whole, and moves the bounds.
  const FS_MATRIX moved{1, 0, 0, 1, 8388608.0f, 8388609.0f};
  ASSERT_TRUE(lib().FPDFPageObj_SetMatrix(second, &moved));
  FS_MATRIX read{};
  ASSERT_TRUE(lib().FPDFPageObj_GetMatrix(second, &read));
  EXPECT_EQ(read.e, moved.e);
  EXPECT_EQ(read.f, moved.f);
  float moved_left = 0, moved_bottom = 0, moved_right = 0, moved_top = 0;
  ASSERT_TRUE(lib().FPDFPageObj_GetBounds(second, &moved_left, &moved_bottom, &moved_right, &moved_top));
  EXPECT_GT(moved_left, 8388000.0f);
  // A null matrix must be refused rather than read.
  EXPECT_FALSE(lib().FPDFPageObj_SetMatrix(second, nullptr));
  // Restores the original matrix, putting the object back at 72, 600 for the remaining checks.
  ASSERT_TRUE(lib().FPDFPageObj_SetMatrix(second, &matrix));
  EXPECT_EQ(lib().FPDFTextObj_GetTextRenderMode(second), FPDF_TEXTRENDERMODE_FILL);

  std::vector<unsigned short> bounded(64);
  // The rectangle (left 0, top 792, right 612, bottom 650) takes in the title at baseline 700 and
  // leaves out the line at 600. The return value is the number of units written.
  int chars = lib().FPDFText_GetBoundedText(text.get(), 0, 792, 612, 650, bounded.data(), 64);
  EXPECT_EQ(utf16_to_ascii({bounded.begin(), bounded.begin() + chars}), "Quorvane fixture");
}

TEST_F(PdfiumLibrary, RemovedTextIsGoneFromTheSavedFile) {
  auto path = dir.write("letter.pdf", testing::make_pdf(kLetterPage));
  pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  {
    pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
    FPDF_PAGEOBJECT address = lib().FPDFPage_GetObject(page.get(), 1);
    float l = 0, b = 0, r = 0, t = 0;
    // The bounds are read before removal because they size the covering box drawn below.
    ASSERT_TRUE(lib().FPDFPageObj_GetBounds(address, &l, &b, &r, &t));
    ASSERT_TRUE(lib().FPDFPage_RemoveObject(page.get(), address));
    // After RemoveObject the object belongs to the caller, so it is destroyed here.
    lib().FPDFPageObj_Destroy(address);

    // A filled rectangle over the removed line's bounds, traced corner by corner and closed, then
    // set to winding fill with no stroke.
    FPDF_PAGEOBJECT box = lib().FPDFPageObj_CreateNewPath(l, b);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(lib().FPDFPath_LineTo(box, r, b));
    EXPECT_TRUE(lib().FPDFPath_LineTo(box, r, t));
    EXPECT_TRUE(lib().FPDFPath_LineTo(box, l, t));
    EXPECT_TRUE(lib().FPDFPath_Close(box));
    EXPECT_TRUE(lib().FPDFPageObj_SetFillColor(box, 0, 0, 0, 255));
    EXPECT_TRUE(lib().FPDFPath_SetDrawMode(box, FPDF_FILLMODE_WINDING, 0));
    lib().FPDFPage_InsertObject(page.get(), box);
    // GenerateContent writes the page's object list back into its content stream; without it the
    // saved file would still carry the old text.
    ASSERT_TRUE(lib().FPDFPage_GenerateContent(page.get()));
    // Title plus box: the removed line is gone and the box took its place in the count.
    EXPECT_EQ(lib().FPDFPage_CountObjects(page.get()), 2);
  }
  // The page was closed at the end of the block above, before the document is saved.
  StringWriter writer;
  // FPDF_NO_INCREMENTAL writes a whole new file instead of appending the changes to the original
  // bytes.
  ASSERT_TRUE(lib().FPDF_SaveAsCopy(doc.get(), &writer, FPDF_NO_INCREMENTAL));
  ASSERT_GT(writer.bytes.size(), 200u);
  auto saved = dir.write("saved.pdf", writer.bytes);
  std::string text = run_pdftotext(saved);
  EXPECT_NE(text.find("Quorvane fixture"), std::string::npos) << text;
  EXPECT_EQ(text.find("jane.doe"), std::string::npos) << text;
  // The raw saved bytes are searched too, not only the extracted text.
  EXPECT_EQ(writer.bytes.find("jane.doe"), std::string::npos);

  // The box is there: the saved page is black where the address was.
  pdfium::Document reread(lib().FPDF_LoadMemDocument64(writer.bytes.data(), writer.bytes.size(), nullptr));
  ASSERT_NE(reread.get(), nullptr);
  pdfium::Page page(lib().FPDF_LoadPage(reread.get(), 0));
  pdfium::Bitmap bitmap(lib().FPDFBitmap_CreateEx(612, 792, FPDFBitmap_BGRA, nullptr, 0));
  lib().FPDFBitmap_FillRect(bitmap.get(), 0, 0, 612, 792, 0xFFFFFFFF);
  lib().FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, 612, 792, 0, 0);
  auto* pixels = static_cast<const uint8_t*>(lib().FPDFBitmap_GetBuffer(bitmap.get()));
  const int stride = lib().FPDFBitmap_GetStride(bitmap.get());
  // At 612 x 792 pixels there is one pixel per point, so row 792 - 603 = 189 is 603 pt up the
  // page, just above baseline 600 inside the removed line. Column 100 lies within the line's
  // width.
  const uint8_t* inside = pixels + static_cast<size_t>(792 - 603) * stride + 100 * 4;
  EXPECT_EQ(inside[0], 0);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(inside[2], 0);
}

// The glyph cut, given the area of one word as a rectangle or as the quads
// of its characters, takes that word and keeps the rest of the object.
TEST_F(PdfiumLibrary, TheGlyphCutRemovesExactlyOneWord) {
  auto path = dir.write("line.pdf", testing::make_pdf({{.texts = {{.text = "alpha beta gamma", .y = 700}}}}));
  // The same cut is made twice, each time on a freshly loaded document: once from a rectangle and
  // once from per-character quads. Both entry points must give the same result.
  for (const bool as_quads : {false, true}) {
    SCOPED_TRACE(as_quads ? "quads" : "rectangle");
    pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
    pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
    std::vector<FS_QUADPOINTSF> quads;
    FS_RECTF word{1e9f, -1e9f, -1e9f, 1e9f};
    {
      pdfium::TextPage text(lib().FPDFText_LoadPage(page.get()));
      // "alpha beta gamma" is 16 characters; indices 6 to 9 are "beta".
      ASSERT_EQ(lib().FPDFText_CountChars(text.get()), 16);
      for (int i = 6; i < 10; ++i) {  // "beta"
        double l = 0, r = 0, b = 0, t = 0;
        ASSERT_TRUE(lib().FPDFText_GetCharBox(text.get(), i, &l, &r, &b, &t));
        // Each character must come from the content stream rather than be added by extraction, and
        // its matrix must have no rotation or skew, so the axis-aligned box fits the glyph.
        EXPECT_EQ(lib().FPDFText_IsGenerated(text.get(), i), 0);
        FS_MATRIX m{};
        ASSERT_TRUE(lib().FPDFText_GetMatrix(text.get(), i, &m));
        EXPECT_FLOAT_EQ(m.a, 1);
        EXPECT_FLOAT_EQ(m.b, 0);
        // Each box is shrunk to its middle half in both directions, so the area stays inside
        // "beta" and touches neither the neighbouring words nor the spaces. Example: a box from x
        // 100 to 108 becomes 102 to 106.
        const auto x0 = static_cast<float>(l + (r - l) / 4), x1 = static_cast<float>(r - (r - l) / 4);
        const auto y0 = static_cast<float>(b + (t - b) / 4), y1 = static_cast<float>(t - (t - b) / 4);
        // Quad corners in the order top-left, top-right, bottom-left, bottom-right.
        quads.push_back({x0, y1, x1, y1, x0, y0, x1, y0});
        // word grows to the union of the shrunk boxes. It starts inverted (left and bottom at 1e9,
        // top and right at -1e9), so the first character sets every side.
        word = {std::min(word.left, x0), std::max(word.top, y1), std::max(word.right, x1), std::min(word.bottom, y0)};
      }
    }
    const FPDF_BOOL changed = as_quads ? lib().EPDFText_RedactInQuads(page.get(), quads.data(), quads.size(), 1, 0)
                                       : lib().EPDFText_RedactInRect(page.get(), &word, 1, 0);
    EXPECT_TRUE(changed);
    // Still one object: the cut edits the text object in place rather than splitting it or adding
    // a box.
    ASSERT_EQ(lib().FPDFPage_CountObjects(page.get()), 1) << "no box drawn, the object kept";
    pdfium::TextPage text(lib().FPDFText_LoadPage(page.get()));
    std::vector<FPDF_WCHAR> buffer(64, 0);
    // The 64 units are 128 bytes, and the zero-filled buffer also ends the text for
    // utf16_to_ascii.
    const unsigned long bytes =
        lib().FPDFTextObj_GetText(lib().FPDFPage_GetObject(page.get(), 0), text.get(), buffer.data(), 128);
    ASSERT_GT(bytes, 0u);
    std::string kept = utf16_to_ascii(buffer);
    // Spaces are dropped so the check does not depend on how many remain around the cut.
    kept.erase(std::remove(kept.begin(), kept.end(), ' '), kept.end());
    EXPECT_EQ(kept, "alphagamma");
  }
}

TEST_F(PdfiumLibrary, ReportsWhyADocumentDoesNotLoad) {
  auto plain = testing::make_pdf(kLetterPage);
  auto encrypted = dir.write("locked.pdf", testing::make_encrypted_pdf(plain, "letmein"));
  auto garbage = dir.write("garbage.pdf", "this is not a PDF file at all\n");
  // A folder named like a PDF must fail with a file error, the same as a missing path.
  std::filesystem::create_directory(dir.path() / "folder.pdf");

  struct Case {
    std::filesystem::path path;
    const char* password;
    unsigned long error;
  };
  const Case cases[] = {
      {dir.path() / "missing.pdf", nullptr, FPDF_ERR_FILE},
      {dir.path() / "folder.pdf", nullptr, FPDF_ERR_FILE},
      {garbage, nullptr, FPDF_ERR_FORMAT},
      {encrypted, nullptr, FPDF_ERR_PASSWORD},
      {encrypted, "wrong", FPDF_ERR_PASSWORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    // Each failed load must return null and leave the matching reason in FPDF_GetLastError. Both a
    // missing password and a wrong one give the password reason.
    EXPECT_EQ(lib().FPDF_LoadDocument(c.path.c_str(), c.password), nullptr);
    EXPECT_EQ(lib().FPDF_GetLastError(), c.error);
  }
  // 15 is the full length of the string, so only a PDF-like header with no body is passed in,
  // which is a format error.
  EXPECT_EQ(lib().FPDF_LoadMemDocument64("%PDF-1.7 broken", 15, nullptr), nullptr);
  EXPECT_EQ(lib().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT));

  // The right password opens the encrypted copy, which still has its one page.
  pdfium::Document unlocked(lib().FPDF_LoadDocument(encrypted.c_str(), "letmein"));
  ASSERT_NE(unlocked.get(), nullptr);
  EXPECT_EQ(lib().FPDF_GetPageCount(unlocked.get()), 1);
}

TEST_F(PdfiumLibrary, AFaultInsideTheModuleFailsOnlyThatCall) {
  auto path = dir.write("letter.pdf", testing::make_pdf(kLetterPage));
  // A raw handle rather than a wrapper, because it has to be closed by hand after the fault below.
  FPDF_DOCUMENT doc = lib().FPDF_LoadDocument(path.c_str(), nullptr);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(lib().FPDF_GetPageCount(doc), 1);

  // Values that were never handles reach the module as NULL.
  EXPECT_EQ(lib().FPDF_GetPageCount(reinterpret_cast<FPDF_DOCUMENT>(0x1234)), 0);
  EXPECT_EQ(lib().FPDF_LoadPage(reinterpret_cast<FPDF_DOCUMENT>(~uintptr_t{0}), 0), nullptr);
  EXPECT_EQ(lib().FPDF_GetPageCount(doc), 1);

  // A handle of the right instance that points nowhere faults inside the
  // module: the call fails and the process goes on.
  auto bogus =
      reinterpret_cast<FPDF_DOCUMENT>((reinterpret_cast<uintptr_t>(doc) & ~uintptr_t{0xFFFFFFFF}) | 0xFFFFFF00u);
  // Built from the high 32 bits of the live handle with the low 32 bits replaced by 0xFFFFFF00.
  // The call must return 0 instead of ending the process.
  EXPECT_EQ(lib().FPDF_GetPageCount(bogus), 0);
  // The faulted instance is done with; its handles are refused...
  EXPECT_EQ(lib().FPDF_GetPageCount(doc), 0);
  // Closing a handle of the faulted instance must still return normally.
  lib().FPDF_CloseDocument(doc);
  // ...and the next document gets a fresh one.
  pdfium::Document fresh(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  ASSERT_NE(fresh.get(), nullptr);
  EXPECT_EQ(lib().FPDF_GetPageCount(fresh.get()), 1);
  EXPECT_EQ(lib().FPDF_GetPageCount(doc), 0);  // the old handle never aliases the new instance

  // The same holds on another thread, and FPDF_InitLibrary also starts afresh.
  std::thread([&] {
    // The same construction on another thread, built from the fresh document's handle and passed
    // as a page.
    auto bogus_page =
        reinterpret_cast<FPDF_PAGE>((reinterpret_cast<uintptr_t>(fresh.get()) & ~uintptr_t{0xFFFFFFFF}) | 0xFFFFFF00u);
    EXPECT_EQ(lib().FPDFText_LoadPage(bogus_page), nullptr);
  }).join();
  lib().FPDF_InitLibrary();
  pdfium::Document again(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  EXPECT_EQ(lib().FPDF_GetPageCount(again.get()), 1);
  (void)fresh.release();  // belonged to the faulted instance
}

TEST_F(PdfiumLibrary, CallsFromManyThreadsAreSerialised) {
  auto path = dir.write("letter.pdf", testing::make_pdf(kLetterPage));
  std::vector<std::thread> threads;
  std::atomic<int> pages_with_text{0};
  // Four threads each load, open and extract ten times. 38 characters is the whole letter page (16
  // in the title, two separators, 20 in the second line), so 40 hits means no run saw partial or
  // mixed results.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
        pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
        pdfium::TextPage text(lib().FPDFText_LoadPage(page.get()));
        if (lib().FPDFText_CountChars(text.get()) == 38) ++pages_with_text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pages_with_text.load(), 40);
}

TEST_F(PdfiumLibrary, AnnotationsLinksAndForms) {
  // A copy of the letter page with a link over the second line and a text note added.
  FixturePage page = kLetterPage[0];
  page.annotations = {
      "<< /Type /Annot /Subtype /Link /Rect [72 590 250 612] /A << /S /URI /URI (mailto:jane.doe@example.com) >> >>",
      "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (call 555-0100) >>",
  };
  auto path = dir.write("annots.pdf", testing::make_pdf({page}));
  pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  pdfium::Page p(lib().FPDF_LoadPage(doc.get(), 0));
  ASSERT_EQ(lib().FPDFPage_GetAnnotCount(p.get()), 2);

  FPDF_ANNOTATION link = lib().FPDFPage_GetAnnot(p.get(), 0);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(lib().FPDFAnnot_GetSubtype(link), FPDF_ANNOT_LINK);
  // GetAnnotIndex must map the handle back to the index it came from.
  EXPECT_EQ(lib().FPDFPage_GetAnnotIndex(p.get(), link), 0);
  FPDF_ACTION action = lib().FPDFLink_GetAction(lib().FPDFAnnot_GetLink(link));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(lib().FPDFAction_GetType(action), static_cast<unsigned long>(PDFACTION_URI));
  // The first call gives the size and the second fills the string. The size includes the
  // terminating NUL, which is where EXPECT_STREQ stops.
  unsigned long size = lib().FPDFAction_GetURIPath(doc.get(), action, nullptr, 0);
  std::string uri(size, '\0');
  EXPECT_EQ(lib().FPDFAction_GetURIPath(doc.get(), action, uri.data(), size), size);
  EXPECT_STREQ(uri.c_str(), "mailto:jane.doe@example.com");
  EXPECT_TRUE(lib().FPDFAnnot_SetURI(link, "https://example.org/"));
  size = lib().FPDFAction_GetURIPath(doc.get(), lib().FPDFLink_GetAction(lib().FPDFAnnot_GetLink(link)), nullptr, 0);
  // After SetURI, the link's action reports the new URI, sized with its NUL.
  EXPECT_EQ(size, std::strlen("https://example.org/") + 1);
  // Each annotation handle from GetAnnot is closed once it has been used.
  lib().FPDFPage_CloseAnnot(link);

  FPDF_ANNOTATION note = lib().FPDFPage_GetAnnot(p.get(), 1);
  EXPECT_TRUE(lib().FPDFAnnot_HasKey(note, "Contents"));
  EXPECT_FALSE(lib().FPDFAnnot_HasKey(note, "T"));
  EXPECT_EQ(lib().FPDFAnnot_GetValueType(note, "Contents"), FPDF_OBJECT_STRING);
  // The same two-call pattern, but the value is UTF-16, so the buffer holds bytes / 2 units.
  unsigned long bytes = lib().FPDFAnnot_GetStringValue(note, "Contents", nullptr, 0);
  std::vector<FPDF_WCHAR> units(bytes / 2);
  lib().FPDFAnnot_GetStringValue(note, "Contents", units.data(), bytes);
  EXPECT_EQ(utf16_to_ascii(units), "call 555-0100");
  lib().FPDFPage_CloseAnnot(note);

  // Removing index 1 leaves only the link.
  EXPECT_TRUE(lib().FPDFPage_RemoveAnnot(p.get(), 1));
  EXPECT_EQ(lib().FPDFPage_GetAnnotCount(p.get()), 1);

  EXPECT_EQ(lib().FPDF_GetFormType(doc.get()), FORMTYPE_NONE);
  EXPECT_EQ(lib().FPDF_GetSignatureCount(doc.get()), 0);
  EXPECT_EQ(lib().FPDFDoc_GetAttachmentCount(doc.get()), 0);
  // Only version is set and every callback stays null, so the form environment has to work without
  // any callbacks.
  FPDF_FORMFILLINFO info{};
  info.version = 2;
  FPDF_FORMHANDLE form = lib().FPDFDOC_InitFormFillEnvironment(doc.get(), &info);
  ASSERT_NE(form, nullptr);
  // The page-load and page-close notices bracket the form drawing and queries; the environment is
  // torn down last.
  lib().FORM_OnAfterLoadPage(p.get(), form);
  pdfium::Bitmap bitmap(lib().FPDFBitmap_CreateEx(100, 100, FPDFBitmap_BGRA, nullptr, 0));
  lib().FPDFBitmap_FillRect(bitmap.get(), 0, 0, 100, 100, 0xFFFFFFFF);
  lib().FPDF_FFLDraw(form, bitmap.get(), p.get(), 0, 0, 100, 100, 0, 0);
  FPDF_ANNOTATION remaining = lib().FPDFPage_GetAnnot(p.get(), 0);
  EXPECT_EQ(lib().FPDFAnnot_GetFormFieldType(form, remaining), -1);  // a link is no field
  lib().FPDFPage_CloseAnnot(remaining);
  lib().FORM_OnBeforeClosePage(p.get(), form);
  lib().FPDFDOC_ExitFormFillEnvironment(form);
}

TEST_F(PdfiumLibrary, ReplacesAPageWithAnImage) {
  auto path = dir.write("letter.pdf", testing::make_pdf(kLetterPage));
  pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
  // A 61 x 79 bitmap filled with opaque black (0xFF000000 as ARGB).
  pdfium::Bitmap bitmap(lib().FPDFBitmap_CreateEx(61, 79, FPDFBitmap_BGRA, nullptr, 0));
  lib().FPDFBitmap_FillRect(bitmap.get(), 0, 0, 61, 79, 0xFF000000);
  FPDF_PAGEOBJECT image = lib().FPDFPageObj_NewImageObj(doc.get());
  ASSERT_NE(image, nullptr);
  FPDF_PAGE pages[] = {page.get()};
  // SetBitmap takes the loaded pages as an array plus a count; here the array holds one page.
  ASSERT_TRUE(lib().FPDFImageObj_SetBitmap(pages, 1, image, bitmap.get()));
  // An image object fills the unit square, so scaling by 612 and 792 makes it cover the whole page
  // from the origin. The bounds checks below rely on this.
  lib().FPDFPageObj_Transform(image, 612, 0, 0, 792, 0, 0);
  // Always takes index 0, since each removal shifts the rest down; each removed object is
  // destroyed because it now belongs to the caller.
  while (lib().FPDFPage_CountObjects(page.get()) > 0) {
    FPDF_PAGEOBJECT object = lib().FPDFPage_GetObject(page.get(), 0);
    ASSERT_TRUE(lib().FPDFPage_RemoveObject(page.get(), object));
    lib().FPDFPageObj_Destroy(object);
  }
  lib().FPDFPage_InsertObject(page.get(), image);
  ASSERT_TRUE(lib().FPDFPage_GenerateContent(page.get()));
  float l = 0, b = 0, r = 0, t = 0;
  ASSERT_TRUE(lib().FPDFPageObj_GetBounds(image, &l, &b, &r, &t));
  EXPECT_FLOAT_EQ(r, 612);
  EXPECT_FLOAT_EQ(t, 792);
  StringWriter writer;
  ASSERT_TRUE(lib().FPDF_SaveAsCopy(doc.get(), &writer, FPDF_NO_INCREMENTAL));
  auto saved = dir.write("image.pdf", writer.bytes);
  // With the text objects removed and only an image on the page, no text should be extractable.
  EXPECT_EQ(run_pdftotext(saved).find("Quorvane"), std::string::npos);
}

// A page whose Japanese font is not embedded: PDFium has no built-in font for
// it and must read one from the system's font folders.
std::string pdf_with_unembedded_cjk_font() {
  // Builds the file with qpdf: a Type0 font whose CID descendant has a descriptor but no embedded
  // font data, on one page that shows a string in that font.
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName /MSMincho /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 "
      "/Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>"));
  QPDFObjectHandle cid_font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /MSMincho /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Japan1) /Supplement 2 >> /DW 1000 >>"));
  cid_font.replaceKey("/FontDescriptor", descriptor);
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /MSMincho /Encoding /UniJIS-UCS2-H >>"));
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid_font}));
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
  page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
  // Shows the hex string with font F1 at 48 pt, starting at x 72, y 700.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 48 Tf 72 700 Td <65E5672C8A9E> Tj ET"));
  pdf.addPage(page, false);
  QPDFWriter writer(pdf);
  return testing::written_bytes(writer);
}

TEST_F(PdfiumLibrary, UsesInstalledFontsForFontsADocumentLacks) {
  // Skips when the fallback font file this test relies on is missing, since rendering would then
  // have no font to read.
  if (!std::filesystem::exists("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")) {
    GTEST_SKIP() << "no CJK font installed";
  }
  auto path = dir.write("cjk.pdf", pdf_with_unembedded_cjk_font());
  pdfium::Document doc(lib().FPDF_LoadDocument(path.c_str(), nullptr));
  pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
  pdfium::Bitmap bitmap(lib().FPDFBitmap_CreateEx(612, 792, FPDFBitmap_BGRA, nullptr, 0));
  lib().FPDFBitmap_FillRect(bitmap.get(), 0, 0, 612, 792, 0xFFFFFFFF);
  lib().FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, 612, 792, 0, 0);
  auto* pixels = static_cast<const uint8_t*>(lib().FPDFBitmap_GetBuffer(bitmap.get()));
  const int stride = lib().FPDFBitmap_GetStride(bitmap.get());
  long dark = 0;
  for (int y = 0; y < 792; ++y) {
    // Byte 0 of each BGRA pixel is blue; a value under 128 counts as dark.
    for (int x = 0; x < 612; ++x) dark += pixels[static_cast<size_t>(y) * stride + x * 4] < 128;
  }
  // More than 500 dark pixels means glyphs were drawn from a system font rather than left blank.
  EXPECT_GT(dark, 500);
  // The characters get real boxes from the font's metrics.
  pdfium::TextPage text(lib().FPDFText_LoadPage(page.get()));
  double left = 0, right = 0, bottom = 0, top = 0;
  ASSERT_TRUE(lib().FPDFText_GetCharBox(text.get(), 0, &left, &right, &bottom, &top));
  // Both sides above 10 pt, at a 48 pt size, show the box came from real metrics rather than an
  // empty fallback.
  EXPECT_GT(right - left, 10);
  EXPECT_GT(top - bottom, 10);
}

// Every file of the public corpus loads (or is refused) without bringing the
// process down, and its first page renders.
TEST_F(PdfiumLibrary, LoadsEveryCorpusFile) {
  auto corpus = testing::corpus_dir();
  // The test is skipped when no corpus folder is found.
  if (!corpus) GTEST_SKIP() << "no corpus";
  int loaded = 0, refused = 0;
  for (const auto& file : testing::pdf_files_under(*corpus)) {
    SCOPED_TRACE(file.string());
    pdfium::Document doc(lib().FPDF_LoadDocument(file.c_str(), nullptr));
    if (doc.get() == nullptr) {
      ++refused;
      // A refused file must still leave a reason other than success.
      EXPECT_NE(lib().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_SUCCESS));
      continue;
    }
    ++loaded;
    if (lib().FPDF_GetPageCount(doc.get()) <= 0) continue;
    pdfium::Page page(lib().FPDF_LoadPage(doc.get(), 0));
    if (page.get() == nullptr) continue;
    const float w = lib().FPDF_GetPageWidthF(page.get()), h = lib().FPDF_GetPageHeightF(page.get());
    // Renders at 100 dpi, clamped to 1..2000 pixels a side so a zero, negative or huge page size
    // still gives a usable bitmap. Example: 612 pt gives 850 pixels, and 2000 pt gives 2777,
    // clamped to 2000.
    const int pw = std::clamp(static_cast<int>(w * 100 / 72), 1, 2000);
    const int ph = std::clamp(static_cast<int>(h * 100 / 72), 1, 2000);
    pdfium::Bitmap bitmap(lib().FPDFBitmap_CreateEx(pw, ph, FPDFBitmap_BGRA, nullptr, 0));
    lib().FPDFBitmap_FillRect(bitmap.get(), 0, 0, pw, ph, 0xFFFFFFFF);
    lib().FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, pw, ph, 0, FPDF_ANNOT);
    pdfium::TextPage text(lib().FPDFText_LoadPage(page.get()));
    // The count is thrown away; the call only has to return.
    lib().FPDFText_CountChars(text.get());
  }
  // More than 100 loads keeps a corpus where nearly every file fails from passing unnoticed; the
  // printed totals show the split.
  EXPECT_GT(loaded, 100);
  std::printf("corpus: %d loaded, %d refused\n", loaded, refused);
}

}  // namespace
}  // namespace quorvane
