// Copies of what a redaction replaced: whatever dictionary still named the
// original (resources a page inherits from the page tree, resources two
// pages share, a page's thumbnail), the saved file holds none, and read as
// anyone reads it (its text, its bytes, every picture it holds) shows no part
// of a removed value, while a page without a finding draws what it drew.
#include "redact/redact.h"

#include "pdfium/render.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::FixturePage;
using testing::FixtureText;

std::string squeezed(std::string text) {
  std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const std::vector<FixtureText> kIntake = {{"Clinic intake for the spring visit", 72, 700, 20},
                                          {"Patient SSN 123-45-6789 on file", 72, 640, 20},
                                          {"Kind regards from the front desk", 72, 580, 20}};
const std::vector<FixtureText> kSecondPage = {{"Second page holds the allergy notes", 72, 700, 20},
                                              {"Call 415-555-0172 after noon", 72, 640, 20}};

// The file printing `lines` on one page, written to `path`.
fs::path printed(const fs::path& path, const std::vector<FixtureText>& lines) {
  std::ofstream(path, std::ios::binary) << testing::make_pdf({FixturePage{.texts = lines}});
  return path;
}

// A grey picture of page 1 of `pdf` at `scale` pixels a point, as an image
// (or, without a /Subtype, a thumbnail) stream of `into`.
QPDFObjectHandle picture_of(QPDF& into, const fs::path& pdf, float scale, bool thumbnail = false) {
  const RasterPage raster = render_page_rgba(pdf, 0, scale).value();
  std::string gray;
  for (size_t at = 0; at < raster.pixels.size(); at += 4) gray.push_back(static_cast<char>(raster.pixels[at]));
  return testing::add_stream(into, gray, true,
                             std::string(thumbnail ? "<<" : "<< /Type /XObject /Subtype /Image") + " /Width " +
                                 std::to_string(raster.px_width) + " /Height " + std::to_string(raster.px_height) +
                                 " /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
}

// Where page resources sit in a fixture.
enum class Held { inherited, shared };

// Moves the resources of every page into `resources`, held as `held`, and
// lets page i draw `contents[i]`.
void place_resources(QPDF& pdf, QPDFObjectHandle resources, Held held, const std::vector<std::string>& contents) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  QPDFObjectHandle shared = pdf.makeIndirectObject(resources);
  for (size_t i = 0; i < pages.size(); ++i) {
    QPDFObjectHandle page = pages[i].getObjectHandle();
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, contents.at(i)));
    if (held == Held::inherited) {
      page.removeKey("/Resources");
    } else {
      page.replaceKey("/Resources", shared);
    }
  }
  if (held == Held::inherited) pdf.getRoot().getKey("/Pages").replaceKey("/Resources", shared);
}

// Two scanned pages whose pictures are named by one resource dictionary:
// page 1 draws /Scan1 (the intake, with the SSN), page 2 /Scan2.
std::string two_scans(const fs::path& dir, Held held) {
  const fs::path first = printed(dir / "first.pdf", kIntake), second = printed(dir / "second.pdf", kSecondPage);
  return testing::edit_pdf(testing::make_pdf({FixturePage{}, FixturePage{}}), [&](QPDF& pdf) {
    constexpr float kScanScale = 150.0f / 72.0f;
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Scan1", picture_of(pdf, first, kScanScale));
    xobjects.replaceKey("/Scan2", picture_of(pdf, second, kScanScale));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    place_resources(pdf, resources, held, {"q 612 0 0 792 0 0 cm /Scan1 Do Q\n", "q 612 0 0 792 0 0 cm /Scan2 Do Q\n"});
  });
}

// A text page whose thumbnail is a picture of the page big enough to read.
std::string page_with_thumbnail(const fs::path& dir) {
  const fs::path page = printed(dir / "page.pdf", kIntake);
  return testing::edit_pdf(testing::read_file(page), [&](QPDF& pdf) {
    QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().replaceKey("/Thumb",
                                                                                 picture_of(pdf, page, 1.0f, true));
  });
}

// Two text pages whose resources the page tree holds, among them a
// letterhead form that prints a phone number; page 1 draws it.
std::string letterhead_in_inherited_resources() {
  return testing::edit_pdf(testing::make_pdf({FixturePage{.texts = {{"Dear patient, your results are in", 72, 600}}},
                                              FixturePage{.texts = {{"Page two of the letter", 72, 600}}}}),
                           [](QPDF& pdf) {
                             QPDFObjectHandle page_resources =
                                 QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources");
                             QPDFObjectHandle letterhead = QPDFObjectHandle::newStream(
                                 &pdf, "BT /F1 14 Tf 72 740 Td (Northwind Clinic, phone (415) 555-0134) Tj ET\n");
                             letterhead.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
                             letterhead.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                             letterhead.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
                             letterhead.getDict().replaceKey("/Resources", page_resources.shallowCopy());
                             QPDFObjectHandle resources = page_resources.shallowCopy();
                             QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
                             xobjects.replaceKey("/Letterhead", letterhead);
                             resources.replaceKey("/XObject", xobjects);
                             std::vector<std::string> contents;
                             for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
                               const std::shared_ptr<Buffer> text =
                                   page.getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_all);
                               contents.emplace_back(reinterpret_cast<const char*>(text->getBuffer()), text->getSize());
                             }
                             contents[0] = "/Letterhead Do\n" + contents[0];
                             place_resources(pdf, resources, Held::inherited, contents);
                           });
}

// The stored bytes of the picture /Scan2 on page 2.
std::string second_scan(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::map<std::string, QPDFObjectHandle> images = QPDFPageDocumentHelper(pdf).getAllPages().at(1).getImages();
  if (!images.contains("/Scan2")) return {};
  const std::shared_ptr<Buffer> bytes = images.at("/Scan2").getRawStreamData();
  return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

class PageResources : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
  fs::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;
};

TEST_F(PageResources, NoCopyOfWhatWasRemovedStaysInTheSavedFile) {
  // The SSN where the printed intake shows it: a scan's finding lies there.
  const fs::path intake = printed(dir.path() / "intake.pdf", kIntake);
  const fs::path second = printed(dir.path() / "second.pdf", kSecondPage);
  const RectPt ssn_box = testing::finding_for(intake, 0, "123-45-6789", Category::Ssn).match_info.rect_pt;
  const RectPt phone_box = testing::finding_for(second, 0, "415-555-0172", Category::PhoneUs).match_info.rect_pt;
  const auto scan_findings = [&](const fs::path&) {
    return std::vector<Detection>{testing::ocr_finding("123-45-6789", 0, {ssn_box}, Category::Ssn)};
  };
  const auto findings_on_both_scans = [&](const fs::path&) {
    return std::vector<Detection>{testing::ocr_finding("123-45-6789", 0, {ssn_box}, Category::Ssn),
                                  testing::ocr_finding("415-555-0172", 1, {phone_box}, Category::PhoneUs)};
  };
  const auto text_findings = [](const fs::path& input) {
    return std::vector<Detection>{testing::finding_for(input, 0, "123-45-6789", Category::Ssn)};
  };
  const auto letterhead_findings = [](const fs::path& input) {
    return std::vector<Detection>{testing::finding_for(input, 0, "(415) 555-0134", Category::PhoneUs)};
  };
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::function<std::vector<Detection>(const fs::path&)> findings;
    std::vector<std::uint32_t> raster;
    std::vector<std::string> needles;
    // Read in the saved file's text or, for a scan (a case with pages for
    // OCR), by OCR of page 1.
    std::vector<std::string> kept;
    // Page 2 has no finding: it draws its picture as it was.
    bool second_untouched = false;
  };
  const Case cases[] = {
      {"a scan whose resources the pages inherit",
       [&] { return two_scans(dir.path(), Held::inherited); },
       scan_findings,
       {0, 1},
       {"123-45-6789"},
       {"kindregards"},
       true},
      {"a scan whose resources the pages inherit, a value on each page",
       [&] { return two_scans(dir.path(), Held::inherited); },
       findings_on_both_scans,
       {0, 1},
       {"123-45-6789", "415-555-0172"},
       {"kindregards"}},
      {"a scan whose resources two pages share",
       [&] { return two_scans(dir.path(), Held::shared); },
       scan_findings,
       {0, 1},
       {"123-45-6789"},
       {"kindregards"},
       true},
      {"a page with a readable thumbnail",
       [&] { return page_with_thumbnail(dir.path()); },
       text_findings,
       {},
       {"123-45-6789"},
       {"Kind regards from the front desk", "Patient SSN"}},
      {"a letterhead form in inherited resources",
       [] { return letterhead_in_inherited_resources(); },
       letterhead_findings,
       {},
       {"(415) 555-0134"},
       {"Northwind Clinic", "Page two of the letter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir.write("input.pdf", c.make());
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, c.findings(input), c.raster);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));

    const testing::OutsiderReport outsider = testing::outsider_check(output, c.needles, true);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string text =
        !c.raster.empty() ? squeezed(testing::ocr_text_of_page(output, 0)) : testing::pdftotext(output);
    for (const std::string& kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
    if (c.second_untouched) {
      EXPECT_EQ(second_scan(output), second_scan(input));
      EXPECT_FALSE(second_scan(input).empty());
    }
  }
}

}  // namespace
}  // namespace quorvane
