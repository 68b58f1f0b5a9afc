// The pixels under a finding's box go from every picture that shows the
// value there, on pages that keep their text layer as on kept scans: the
// page's own picture, one inside a form, an inline picture, a soft mask or
// image mask, read back from the saved file as anyone extracting its
// pictures would; a picture another page draws stays as it was there.
#include "commands/file_open.h"
#include "redact/redact.h"

#include "support/fixtures.h"
#include "support/image_fixtures.h"
#include "support/leak_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

const std::vector<FixtureText> kLetter = {{"Tenancy deposit refund letter", 72, 700, 20},
                                          {"Reference SSN 123-45-6789 enclosed", 72, 640, 20},
                                          {"Kind regards from the lettings team", 72, 580, 20}};
// The value, and its last part alone.
const std::vector<std::string> kValueParts = {"123-45-6789", "45-6789"};

// How the scan of kLetter shows the letter on page 1.
enum class Shown {
  page_picture,
  inline_picture,
  // Inside a letterhead form that page 2 draws as well.
  picture_in_shared_form,
  // The same picture drawn by page 2 too.
  picture_shared_with_page_two,
  // Drawn twice, each time clipped to one half of the page.
  picture_in_two_halves,
  // A black picture that its soft mask lets through where the ink is.
  soft_mask,
  // A stencil (image mask) painted in black.
  stencil,
  // A black picture whose image mask (/Mask) paints only the ink.
  image_mask,
  // A CMYK JPEG, which is not encoded again.
  cmyk_jpeg,
};

bool on_two_pages(Shown shown) {
  return shown == Shown::picture_in_shared_form || shown == Shown::picture_shared_with_page_two;
}

std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
  return hex + ">";
}

// The ink of the grey samples as one bit a pixel, rows padded to a byte:
// 0 where the ink is, 1 on the paper.
std::string stencil_bits(const testing::FixtureImage& scan) {
  const size_t row_bytes = (static_cast<size_t>(scan.width) + 7) / 8;
  std::string bits(row_bytes * static_cast<size_t>(scan.height), '\0');
  for (int y = 0; y < scan.height; ++y) {
    for (int x = 0; x < scan.width; ++x) {
      if (scan.gray[static_cast<size_t>(y * scan.width + x)] >= 128) {
        bits[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
      }
    }
  }
  return bits;
}

// Page 1 shows kLetter's scan with its invisible text layer; page 2, when
// there is one, draws the same picture without a text layer.
std::string letter_document(const std::filesystem::path& dir, Shown shown) {
  const testing::FixtureImage scan = testing::printed_lines(dir, kLetter);
  FixturePage layer;
  for (const FixtureText& line : kLetter) layer.extra_content += testing::invisible_text(line.text, line.x, line.y, line.size);
  std::vector<FixturePage> pages = {layer};
  // Page 2's own words make it a page with a text layer, which no outsider reads by OCR.
  if (on_two_pages(shown)) pages.push_back(FixturePage{.texts = {{"Copy for the file", 72, 60, 10}}});
  return testing::edit_pdf(testing::make_pdf(pages), [&](QPDF& pdf) {
    const std::string gray(scan.gray.begin(), scan.gray.end());
    const std::string size = " /Width " + std::to_string(scan.width) + " /Height " + std::to_string(scan.height);
    const std::string picture_dict = "<< /Type /XObject /Subtype /Image" + size;
    const std::string black(gray.size(), '\0');
    QPDFObjectHandle picture;
    switch (shown) {
      case Shown::soft_mask: {
        std::string alpha = gray;
        for (char& a : alpha) a = static_cast<char>(255 - static_cast<unsigned char>(a));
        picture = testing::add_stream(pdf, black, true, picture_dict + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
        picture.getDict().replaceKey(
            "/SMask",
            testing::add_stream(pdf, alpha, true, picture_dict + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
        break;
      }
      case Shown::stencil:
        picture = testing::add_stream(pdf, stencil_bits(scan), true, picture_dict + " /ImageMask true /BitsPerComponent 1 >>");
        break;
      case Shown::image_mask:
        picture = testing::add_stream(pdf, black, true, picture_dict + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
        picture.getDict().replaceKey(
            "/Mask",
            testing::add_stream(pdf, stencil_bits(scan), true, picture_dict + " /ImageMask true /BitsPerComponent 1 >>"));
        break;
      case Shown::cmyk_jpeg: {
        std::string cmyk;
        for (char g : gray) cmyk += {'\0', '\0', '\0', static_cast<char>(255 - static_cast<unsigned char>(g))};
        Pl_Buffer sink("jpeg");
        Pl_DCT encoder("jpeg", &sink, static_cast<JDIMENSION>(scan.width), static_cast<JDIMENSION>(scan.height), 4,
                       JCS_CMYK);
        encoder.write(reinterpret_cast<const unsigned char*>(cmyk.data()), cmyk.size());
        encoder.finish();
        std::unique_ptr<Buffer> jpeg(sink.getBuffer());
        picture = testing::add_stream(pdf, std::string(reinterpret_cast<const char*>(jpeg->getBuffer()), jpeg->getSize()),
                                      false, picture_dict + " /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode >>");
        break;
      }
      default:
        picture = testing::add_stream(pdf, gray, true, picture_dict + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
    }
    const std::string drawn = shown == Shown::inline_picture
                                  ? "q 612 0 0 792 0 0 cm BI /W " + std::to_string(scan.width) +
                                        " /H " + std::to_string(scan.height) + " /CS /G /BPC 8 /F [/AHx /Fl] ID\n" +
                                        hex_of(testing::flate(gray)) + "\nEI Q\n"
                                  : shown == Shown::picture_in_two_halves
                                  ? "q 0 0 612 396 re W n 612 0 0 792 0 0 cm /Scan Do Q\n"
                                    "q 0 396 612 396 re W n 612 0 0 792 0 0 cm /Scan Do Q\n"
                                  : "q 0 g 612 0 0 792 0 0 cm /Scan Do Q\n";
    QPDFObjectHandle pictures = QPDFObjectHandle::newDictionary();
    pictures.replaceKey("/Scan", picture);
    QPDFObjectHandle letterhead = QPDFObjectHandle::newStream(&pdf, drawn);
    letterhead.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    letterhead.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    letterhead.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
    QPDFObjectHandle letterhead_resources = QPDFObjectHandle::newDictionary();
    letterhead_resources.replaceKey("/XObject", pictures);
    letterhead.getDict().replaceKey("/Resources", letterhead_resources);
    QPDFObjectHandle forms = QPDFObjectHandle::newDictionary();
    forms.replaceKey("/Letterhead", letterhead);
    const bool in_form = shown == Shown::picture_in_shared_form;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      if (shown != Shown::inline_picture) page.getObjectHandle().getKey("/Resources").replaceKey("/XObject", in_form ? forms : pictures);
      page.addPageContents(QPDFObjectHandle::newStream(&pdf, in_form ? "/Letterhead Do\n" : drawn), true);
    }
  });
}

// What page `page_index` of the file draws: the stored bytes of every
// picture (masks included) its resources and forms name.
std::vector<std::string> stored_pictures(const std::filesystem::path& path, int page_index) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<std::string> found;
  QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(static_cast<size_t>(page_index));
  page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
    for (QPDFObjectHandle stream : {image, image.getDict().getKey("/SMask"), image.getDict().getKey("/Mask")}) {
      if (!stream.isStream()) continue;
      const std::shared_ptr<Buffer> data = stream.getRawStreamData();
      found.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  });
  return found;
}

class PixelsUnderBoxes : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
  std::filesystem::path input = dir.path() / "letter.pdf";
  std::filesystem::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;
};

TEST_F(PixelsUnderBoxes, NoPictureOfThePageShowsTheValueAndItsTextLayerStays) {
  struct Case {
    const char* name;
    Shown shown;
    // The page is a scan the open step listed for OCR (it keeps its scan).
    bool listed_for_ocr = false;
  };
  const Case cases[] = {
      {"a scan whose text layer was not listed for OCR", Shown::page_picture},
      {"an inline picture", Shown::inline_picture},
      {"a picture inside a form that page 2 draws too", Shown::picture_in_shared_form},
      {"a picture page 2 draws too", Shown::picture_shared_with_page_two},
      {"a picture drawn in two halves", Shown::picture_in_two_halves},
      {"a soft mask drawing the text", Shown::soft_mask},
      {"a kept scan whose soft mask draws the text", Shown::soft_mask, true},
      {"a stencil drawing the text", Shown::stencil},
      {"an image mask drawing the text", Shown::image_mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(input, std::ios::binary) << letter_document(dir.path(), c.shown); }
    const std::vector<std::string> page_two_before = on_two_pages(c.shown) ? stored_pictures(input, 1) : std::vector<std::string>{};
    auto found = detect_in_page(testing::page_text_of(input, 0), 0, {}, true);
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_EQ(found->size(), 1u);
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, *found,
                                          c.listed_for_ocr ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
    EXPECT_TRUE(report->pictured_pages.empty()) << dump_json(Json(*report));

    const testing::OutsiderReport pictures = testing::outsider_picture_check(output, kValueParts, 0, 0);
    EXPECT_TRUE(pictures.clean()) << pictures.describe();
    const testing::OutsiderReport outsider = testing::outsider_check(output, kValueParts);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string text = testing::page_text_of(output, 0).joined;
    for (const char* kept : {"Reference SSN", "enclosed", "Kind regards from the lettings team"}) {
      EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
    }
    if (on_two_pages(c.shown)) {
      EXPECT_EQ(stored_pictures(output, 1), page_two_before);
    }
  }
}

// A picture under the value that cannot be cleared as it is encoded: the
// page becomes a picture, and the report says why.
TEST_F(PixelsUnderBoxes, APictureThatCannotBeClearedMakesThePageAPicture) {
  { std::ofstream(input, std::ios::binary) << letter_document(dir.path(), Shown::cmyk_jpeg); }
  auto found = detect_in_page(testing::page_text_of(input, 0), 0, {}, true);
  ASSERT_TRUE(found.has_value()) << found.error();
  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, *found, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  ASSERT_EQ(report->pictured_pages.size(), 1u) << dump_json(Json(*report));
  EXPECT_EQ(report->pictured_pages[0].page, 0u);
  EXPECT_EQ(report->pictured_pages[0].reason, PictureReason::uneditable_text);
  const testing::OutsiderReport pictures = testing::outsider_picture_check(output, kValueParts);
  EXPECT_TRUE(pictures.clean()) << pictures.describe();
  const testing::OutsiderReport outsider = testing::outsider_check(output, kValueParts);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
}

// The scan ocrmypdf made of a letter, its text layer good enough that the
// open step lists no page for OCR: every value the layer holds is found and
// redacted, and afterwards no picture of the file shows one while the words
// the manifest keeps are still there.
TEST_F(PixelsUnderBoxes, AnOcrmypdfScanHoldsNoValueInItsPicturesAndKeepsItsWords) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::filesystem::path faults = *corpus / "faults";
  const std::filesystem::path source = faults / "ocrmypdf-scan-with-layer.pdf";
  if (!std::filesystem::exists(source) || !std::filesystem::exists(faults / "manifest.json")) {
    GTEST_SKIP() << "no " << source;
  }
  const auto manifest = parse_json(testing::read_file(faults / "manifest.json"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  const auto entry = std::find_if((*manifest)["documents"].begin(), (*manifest)["documents"].end(),
                                  [&](const Json& d) { return d["file"] == source.filename().string(); });
  ASSERT_NE(entry, (*manifest)["documents"].end());
  std::vector<std::string> needles;
  for (const Json& needle : (*entry)["needles"]) {
    const std::string text = needle["text"].get<std::string>();
    if (std::find(needles.begin(), needles.end(), text) == needles.end()) needles.push_back(text);
  }
  const auto keywords = entry->value("keywords", std::vector<std::string>{});
  const auto keep = entry->value("keep", std::vector<std::string>{});

  const PageRecognizer no_words = [](const PageRaster&) { return OcrResult(std::vector<OcrWord>{}); };
  auto opened = open_pdf(PdfiumHandle{}, source, std::nullopt, std::nullopt, 1.0f, no_words);
  ASSERT_TRUE(opened.has_value());
  std::vector<Detection> findings;
  for (int p = 0; p < 2; ++p) {
    auto found = detect_in_page(testing::page_text_of(source, p), static_cast<std::uint64_t>(p), keywords, true);
    ASSERT_TRUE(found.has_value()) << found.error();
    findings.insert(findings.end(), found->begin(), found->end());
  }
  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, source, output, findings, opened->ocr_pages_pending);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));

  const testing::OutsiderReport pictures = testing::outsider_picture_check(output, needles);
  EXPECT_TRUE(pictures.clean()) << pictures.describe();
  const testing::OutsiderReport outsider = testing::outsider_check(output, needles);
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  const std::string text = testing::pdftotext(output);
  for (const std::string& word : keep) EXPECT_NE(text.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace quorvane
