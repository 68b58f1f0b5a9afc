// Cutting a finding's own glyphs out of the page: its neighbours in the same
// text object stay where they were, its box covers the finding line by line
// along the text, form text is cut once for every page that draws it, and
// pictures under a value keep their bytes.
#include "redact/form_copies.h"
#include "redact/redact.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"
#include "support/xobject_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>
#include <set>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

// Text as pdftotext reads it, white space squeezed to single blanks.
std::string plain_text(const std::filesystem::path& pdf) {
  std::string out;
  for (char c : testing::pdftotext(pdf)) {
    const bool blank = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

class GlyphRemoval : public testing::PdfiumTest {
 protected:
  // Runs the text-object step on each page over the findings of `needles`
  // there (each found in its page's text), saves, and finishes the forms the
  // step cut.
  std::filesystem::path redact(const std::filesystem::path& input,
                               const std::vector<std::pair<int, std::string>>& needles) {
    auto document = pdfium::load_document(input);
    EXPECT_TRUE(document.has_value());
    std::map<int, std::vector<Detection>> pages;
    for (const auto& [page, needle] : needles) {
      pages[page].push_back(testing::finding_for(input, page, needle, Category(Category::Keyword)));
    }
    FormPictureMoves moves;
    std::vector<std::uint32_t> cut_pages;
    for (const auto& [index, findings] : pages) {
      auto page = pdfium::load_page(document->get(), index);
      EXPECT_TRUE(page.has_value());
      auto done = redact_text_findings(page->get(), static_cast<std::uint64_t>(index), findings, {}, moves);
      EXPECT_TRUE(done.has_value()) << done.error();
      cut_pages.push_back(static_cast<std::uint32_t>(index));
    }
    const auto output = dir.path() / "out.pdf";
    auto saved = save_document_replacing(document->get(), output);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    auto finished = finish_form_cuts_in_file(output, moves, cut_pages);
    EXPECT_TRUE(finished.has_value()) << finished.error();
    return output;
  }

  testing::TempDir dir;
};

// Each value goes from the text, the bytes and the page; every word beside it stays.
TEST_F(GlyphRemoval, TheValueGoesAndItsNeighboursInTheSameObjectStay) {
  struct Case {
    const char* name;
    std::string content;
    std::string value;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a label and its value", "BT /F1 12 Tf 72 700 Td (SSN: 123-45-6789) Tj ET\n", "123-45-6789", {"SSN:"}},
      {"a value inside a justified, kerned line",
       "BT /F1 11 Tf 3.2 Tw 72 700 Td [(Transfer to ) -120 (DE89) 40 (3704) -15 (0044) 25 (0532) -300 "
       "( was booked on time.)] TJ ET\n",
       "DE89370400440532",
       {"Transfer to", "was booked on time."}},
      {"a letter-spaced value",
       "BT /F1 12 Tf 2.5 Tc 72 700 Td (Code QX7731 issued) Tj ET\n",
       "QX7731",
       {"Code", "issued"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = dir.write("in.pdf", make_pdf({FixturePage{.extra_content = c.content}}));
    const auto output = redact(input, {{0, c.value}});
    const testing::OutsiderReport outsider = testing::outsider_check(output, {c.value});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string text = plain_text(output);
    for (const std::string& word : c.kept) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    // The kept glyphs stay where they were.
    const PageText before = testing::page_text_of(input, 0), after = testing::page_text_of(output, 0);
    for (const std::string& word : c.kept) {
      const auto was = search(before, word, false), is = search(after, word, false);
      ASSERT_EQ(was.size(), 1u);
      ASSERT_EQ(is.size(), 1u) << word;
      const RectPt a = *match_bounds_pt(before, was[0]), b = *match_bounds_pt(after, is[0]);
      EXPECT_NEAR(a.left, b.left, 1e-3) << word;
      EXPECT_NEAR(a.bottom, b.bottom, 1e-3) << word;
    }
    // One box over the value, dark, and the label beside it still ink on white.
    const Detection found = testing::finding_for(input, 0, c.value, Category(Category::Keyword));
    const RectPt& r = found.match_info.rect_pt;
    const auto covered = testing::mean_brightness(output, 0, {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1});
    ASSERT_TRUE(covered.has_value());
    EXPECT_LT(*covered, 8.0);
    const auto label = search(before, c.kept.front(), false);
    const auto shown = testing::mean_brightness(output, 0, *match_bounds_pt(before, label[0]));
    ASSERT_TRUE(shown.has_value());
    EXPECT_GT(*shown, 100.0);
    // No text object is left empty, and the rest of the line is one object still.
    const auto objects = testing::page_objects(output, 0);
    for (const auto& object : objects) {
      if (object.type == FPDF_PAGEOBJ_TEXT) {
        EXPECT_FALSE(object.text.empty());
      }
    }
  }
}

TEST_F(GlyphRemoval, AnObjectWhoseEveryGlyphGoesLeavesNoEmptyObject) {
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.texts = {{"Name:"}, {"Jane Roe", 110}}}}));
  const auto output = redact(input, {{0, "Jane Roe"}});
  const auto objects = testing::page_objects(output, 0);
  ASSERT_EQ(testing::types_of(objects), (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
  EXPECT_EQ(objects[0].text, "Name:");
  EXPECT_EQ(testing::qdf_bytes(output).find("Tj"), testing::qdf_bytes(output).rfind("Tj"))
      << "one text-showing operator";
}

// A value on a turned line gets one box along that line: dark over the
// value, white beyond its ends where an axis-aligned square over it would be
// dark, and the words around it stay.
TEST_F(GlyphRemoval, ATurnedOrVerticalValueGetsOneBoxAlongItsLine) {
  struct Case {
    const char* name;
    std::string content;
    double degrees;
  };
  const std::vector<Case> cases = {
      {"at 45 degrees", "BT /F1 14 Tf 0.70711 0.70711 -0.70711 0.70711 150 250 Tm (Ref code 7731-AXQ end) Tj ET\n", 45},
      {"set vertically", "BT /F1 14 Tf 0 1 -1 0 400 150 Tm (Desk phone 555-0199 ext) Tj ET\n", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = c.degrees == 45 ? "7731-AXQ" : "555-0199";
    const auto input = dir.write("in.pdf", make_pdf({FixturePage{.extra_content = c.content}}));
    const auto output = redact(input, {{0, value}});
    const testing::OutsiderReport outsider = testing::outsider_check(output, {value});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    // pdftotext splits a turned line into pieces; PDFium reads it whole.
    const std::string text = testing::page_text_of(output, 0).joined;
    for (const char* word : {c.degrees == 45 ? "Ref code" : "Desk phone", c.degrees == 45 ? "end" : "ext"}) {
      EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    }

    const auto objects = testing::page_objects(output, 0);
    const long boxes = std::count_if(objects.begin(), objects.end(),
                                     [](const testing::ObjectSummary& o) { return o.type == FPDF_PAGEOBJ_PATH; });
    EXPECT_EQ(boxes, 1) << "one box for the line, not one per character";

    // Along the line: the value's middle is dark; beside the line, at the
    // corners of the square that holds the value, the page is white.
    const Detection found = testing::finding_for(input, 0, value, Category(Category::Keyword));
    const RectPt& r = found.match_info.rect_pt;
    const double cx = (r.left + r.right) / 2, cy = (r.bottom + r.top) / 2;
    const auto middle =
        testing::mean_brightness(output, 0, {float(cx - 1), float(cy - 1), float(cx + 1), float(cy + 1)});
    ASSERT_TRUE(middle.has_value());
    EXPECT_LT(*middle, 8.0);
    if (c.degrees == 45) {
      const auto corner = testing::mean_brightness(output, 0, {r.left, r.top - 4, r.left + 4, r.top});
      ASSERT_TRUE(corner.has_value());
      EXPECT_GT(*corner, 247.0) << "upper left corner of the square";
      const auto other = testing::mean_brightness(output, 0, {r.right - 4, r.bottom, r.right, r.bottom + 4});
      ASSERT_TRUE(other.has_value());
      EXPECT_GT(*other, 247.0) << "lower right corner of the square";
    } else {
      // Tall and thin: as high as the value is long, as wide as a line.
      EXPECT_LT(objects.back().bounds.right - objects.back().bounds.left, 20.0);
      EXPECT_GT(objects.back().bounds.top - objects.back().bounds.bottom, 50.0);
    }
  }
}

// A gray picture drawn on two pages, on page 0 under the value's line:
// drawn by each page itself, or, `in_a_form`, by a letterhead form that both
// pages draw (the value then on both).
std::string picture_on_two_pages(bool in_a_form) {
  std::string pixels;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) pixels += static_cast<char>(((x + y) % 2) ? 200 : 60);
  }
  const std::string picture = "q 200 0 0 60 60.25 680.5 cm /Im0 Do Q\n";
  const std::string value = "BT /F1 12 Tf 72 700 Td (Account 4000123499 held) Tj ET\n";
  const std::string with_picture = "<< /Font << /F1 3 0 R >> /XObject << /Im0 4 0 R >> >>";
  const std::string with_form = "<< /Font << /F1 3 0 R >> /XObject << /Head 9 0 R >> >>";
  const std::string& resources = in_a_form ? with_form : with_picture;
  const std::string drawn = in_a_form ? "/Head Do\n" : picture;
  return testing::make_raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>",
      testing::helvetica_font(),
      testing::raw_stream(pixels, "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8"),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 6 0 R >>",
      testing::raw_stream(drawn + (in_a_form ? "BT /F1 12 Tf 72 600 Td (First page) Tj ET\n" : value)),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 8 0 R >>",
      testing::raw_stream(drawn + "BT /F1 12 Tf 72 600 Td (Second page) Tj ET\n"),
      testing::raw_stream(picture + value,
                          "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + with_picture),
  });
}

std::string decoded_bytes(QPDFObjectHandle stream) {
  auto data = stream.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Calls `visit` with every XObject each page draws, directly or through its
// forms, in page order.
template <typename Visit>
void for_each_page_xobject(const std::filesystem::path& pdf, Visit visit) {
  QPDF q;
  q.processFile(pdf.c_str());
  std::set<QPDFObjGen> seen;
  const auto visit_resources = [&](auto& self, QPDFObjectHandle resources) -> void {
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    for (const std::string& key : xobjects.getKeys()) {
      QPDFObjectHandle xobject = xobjects.getKey(key);
      if (!xobject.isStream() || !seen.insert(xobject.getObjGen()).second) continue;
      visit(xobject);
      if (xobject.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
        self(self, xobject.getDict().getKey("/Resources"));
      }
    }
  };
  for (QPDFObjectHandle page : q.getAllPages()) {
    seen.clear();
    visit_resources(visit_resources, page.getKey("/Resources"));
  }
}

// Every image each page draws: its object, size, colour space and pixels
// (the writer may compress a stream that was stored plain).
std::vector<std::string> page_pictures(const std::filesystem::path& pdf) {
  std::vector<std::string> pictures;
  for_each_page_xobject(pdf, [&](QPDFObjectHandle image) {
    QPDFObjectHandle dict = image.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return;
    pictures.push_back(image.getObjGen().unparse(' ') + " " + dict.getKey("/Width").unparse() + "x" +
                       dict.getKey("/Height").unparse() + " " + dict.getKey("/ColorSpace").unparse() + " " +
                       dict.getKey("/BitsPerComponent").unparse() + " " + decoded_bytes(image));
  });
  return pictures;
}

TEST_F(GlyphRemoval, APictureUnderTheValueKeepsItsBytesOnEveryPage) {
  const auto input = dir.write("in.pdf", picture_on_two_pages(false));
  const auto output = redact(input, {{0, "4000123499"}});
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"4000123499"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  const std::string text = plain_text(output);
  EXPECT_NE(text.find("Account"), std::string::npos) << text;
  EXPECT_NE(text.find("held"), std::string::npos) << text;
  const std::vector<std::string> before = page_pictures(input), after = page_pictures(output);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(after, before);
  // Still drawn on both pages, under the text: the picture shows beside the box.
  const auto types = testing::types_of(testing::page_objects(output, 0));
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), FPDF_PAGEOBJ_IMAGE);
}

// The letterhead of picture_on_two_pages(true) draws its picture where it
// was, beside the value's box, on both pages: its own matrix in every form
// the file holds, and its pixels on the page.
void expect_the_letterhead_picture_in_place(const std::filesystem::path& pdf) {
  for_each_page_xobject(pdf, [](QPDFObjectHandle form) {
    if (!form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) return;
    EXPECT_NE(decoded_bytes(form).find(" 60.25 680.5 cm"), std::string::npos) << decoded_bytes(form);
  });
  for (int p = 0; p < 2; ++p) {
    const auto beside = testing::mean_brightness(pdf, p, {61, 681, 70, 695});
    ASSERT_TRUE(beside.has_value());
    EXPECT_NEAR(*beside, 130.0, 20.0) << "page " << p;
  }
}

// The same for a picture inside a form: the value's page and the page
// that shares the form both keep the picture as it was.
TEST_F(GlyphRemoval, APictureInAFormUnderTheValueKeepsItsBytesOnEveryPage) {
  const auto input = dir.write("in.pdf", picture_on_two_pages(true));
  const auto output = redact(input, {{0, "4000123499"}});
  const std::string first = testing::page_text_of(output, 0).joined;
  EXPECT_EQ(first.find("4000123499"), std::string::npos) << first;
  for (const char* word : {"Account", "held", "First page"}) EXPECT_NE(first.find(word), std::string::npos) << first;
  // The other page keeps its value: nothing was found there.
  EXPECT_NE(testing::page_text_of(output, 1).joined.find("4000123499"), std::string::npos);
  std::vector<std::string> before = page_pictures(input), after = page_pictures(output);
  ASSERT_EQ(before.size(), 2u);
  // A page drawing its own copy of the form may name the picture anew; what it shows must not change.
  const auto shown = [](std::vector<std::string> pictures) {
    for (std::string& picture : pictures) picture.erase(0, picture.find(' ', picture.find(' ') + 1));
    return pictures;
  };
  EXPECT_EQ(shown(after), shown(before));
  expect_the_letterhead_picture_in_place(output);
}

// The value inside the ActualText of a marked span: that ActualText goes, the
// glyphs it stood for and the words beside it stay.
TEST_F(GlyphRemoval, AnActualTextHoldingTheValueGoesAndTheNeighboursStay) {
  const std::string content =
      "BT /F1 12 Tf 72 700 Td (Signed: ) Tj ET\n"
      "/Span << /ActualText (Jane Roe) >> BDC BT /F1 12 Tf 120 700 Td (Signature on file) Tj ET EMC\n"
      "BT /F1 12 Tf 72 680 Td (Date of review) Tj ET\n";
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.extra_content = content}}));
  ASSERT_NE(testing::page_text_of(input, 0).joined.find("Jane Roe"), std::string::npos);
  const auto output = redact(input, {{0, "Jane Roe"}});
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"Jane Roe"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  const std::string text = plain_text(output);
  for (const char* word : {"Signed:", "Signature on file", "Date of review"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  }
}

// The form objects each page draws, by object number.
std::vector<std::string> page_forms(const std::filesystem::path& pdf) {
  std::vector<std::string> forms;
  for_each_page_xobject(pdf, [&](QPDFObjectHandle form) {
    if (form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) forms.push_back(form.getObjGen().unparse(' '));
  });
  return forms;
}

// A letterhead form drawn by two pages, the value in it found on both: both
// pages lose the value, keep the rest of the letterhead and get their boxes,
// and the file holds the cut form once.
TEST_F(GlyphRemoval, AFormSharedByTwoPagesIsCutAndBothPagesStayRight) {
  const auto input = dir.write(
      "in.pdf", testing::make_pdf_with_forms({"/Head Do\n" + testing::text_line("First page", 72, 600),
                                              "/Head Do\n" + testing::text_line("Second page", 72, 600)},
                                             {{"Head", testing::text_line("Case officer Jane Roe, room 4", 72, 740)}}));
  const std::vector<std::string> forms_before = page_forms(input);
  ASSERT_EQ(forms_before.size(), 2u);
  ASSERT_EQ(forms_before[0], forms_before[1]);
  const Detection found = testing::finding_for(input, 1, "Jane Roe", Category(Category::Keyword));
  const auto output = redact(input, {{0, "Jane Roe"}, {1, "Jane Roe"}});

  const testing::OutsiderReport outsider = testing::outsider_check(output, {"Jane Roe"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty());
  // Both pages draw the one cut copy; the uncut form is not written.
  const std::vector<std::string> forms_after = page_forms(output);
  ASSERT_EQ(forms_after.size(), 2u);
  EXPECT_EQ(forms_after[0], forms_after[1]);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const std::string text = testing::page_text_of(output, p).joined;
    for (const char* word : {"Case officer", "room 4"}) EXPECT_NE(text.find(word), std::string::npos) << text;
    EXPECT_NE(text.find(p == 0 ? "First page" : "Second page"), std::string::npos) << text;
    const RectPt& r = found.match_info.rect_pt;
    const auto covered = testing::mean_brightness(output, p, {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1});
    ASSERT_TRUE(covered.has_value());
    EXPECT_LT(*covered, 8.0);
  }
}

// The whole save, with the value found on both pages that draw the
// letterhead: the file holds one cut copy of it, and its picture is drawn as
// it was, beside the box, on both pages.
TEST_F(GlyphRemoval, ASavedLetterheadIsCutOnceAndKeepsItsPicture) {
  const auto input = dir.write("in.pdf", picture_on_two_pages(true));
  const Category keyword = Category::keyword("4000123499");
  const std::vector<Detection> findings = {testing::finding_for(input, 0, "4000123499", keyword),
                                           testing::finding_for(input, 1, "4000123499", keyword)};
  const auto output = dir.path() / "saved.pdf";
  testing::FakeOcr ocr;
  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"4000123499"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty());
  const std::vector<std::string> forms = page_forms(output);
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0], forms[1]);
  std::vector<std::string> pictures = page_pictures(output);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_NE(pictures[0].find(" 16x16 /DeviceGray 8 "), std::string::npos);
  for (int p = 0; p < 2; ++p) {
    const std::string text = testing::page_text_of(output, p).joined;
    for (const char* word : {"Account", "held"}) EXPECT_NE(text.find(word), std::string::npos) << text;
  }
  expect_the_letterhead_picture_in_place(output);
}

// When the page still reads the value after the cut, its whole object goes
// as before and a diagnostic line says so: here the ActualText is dropped,
// but the glyphs under it spell the value themselves.
TEST_F(GlyphRemoval, AValueStillReadAfterTheCutTakesItsWholeObject) {
  const std::string content =
      "BT /F1 12 Tf 72 700 Td (Patient: ) Tj ET\n"
      "/Span << /ActualText (Oona Ybarra) >> BDC BT /F1 12 Tf 130 700 Td (Oona Ybarra) Tj ET EMC\n"
      "BT /F1 12 Tf 72 680 Td (Ward seven) Tj ET\n";
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.extra_content = content}}));
  ::testing::internal::CaptureStderr();
  const auto output = redact(input, {{0, "Oona Ybarra"}});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(diagnostics.find("[PLAN_101]   apply_redactions: page 0 \u2192 1 findings still in the page text after the "
                             "glyph cut; removing their whole text objects"),
            std::string::npos)
      << diagnostics;
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"Oona Ybarra"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  const std::string text = plain_text(output);
  for (const char* word : {"Patient:", "Ward seven"}) EXPECT_NE(text.find(word), std::string::npos) << text;
}


// A page of Helvetica (/F1) and a Type 3 font (/F0) whose digits 6 to 9
// draw nothing and take no room, so PDFium gives them no character box,
// with `page` as its content and `form` as the content of the form /Tail
// that both fonts are given to.
std::string with_boxless_digits(const std::string& page, const std::string& form) {
  const std::string resources = "<< /Font << /F1 3 0 R /F0 4 0 R >> /XObject << /Tail 8 0 R >> >>";
  return testing::make_raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [6 0 R] /Count 1 >>",
      testing::helvetica_font(),
      "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 0 0] /Resources << >> "
      "/FirstChar 54 /LastChar 57 /Widths [0 0 0 0] "
      "/Encoding << /Type /Encoding /Differences [54 /six /seven /eight /nine] >> "
      "/CharProcs << /six 5 0 R /seven 5 0 R /eight 5 0 R /nine 5 0 R >> >>",
      testing::raw_stream("0 0 d0"),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 7 0 R >>",
      testing::raw_stream(page),
      testing::raw_stream(form, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources),
  });
}

// A value the cut takes only in part leaves nothing of itself after saving:
// its glyphs without a box, on the page or in a form, and the glyphs under
// an ActualText inside a form that spell it, go; the words around it stay.
TEST_F(GlyphRemoval, NothingOfAValueCutInPartStays) {
  struct Case {
    const char* name;
    std::string page;
    std::string form;
    std::string value;
    std::string rest;  // what the cut would leave of it
    std::vector<std::string> kept;
  };
  const std::string kept_line = testing::text_line("Filed with the county", 72, 650);
  const std::vector<Case> cases = {
      {"its last digits without a box",
       "BT /F1 12 Tf 72 700 Td (SSN 123-45-) Tj /F0 12 Tf (6789) Tj ET\n" + kept_line,
       "",
       "123-45-6789",
       "6789",
       {"SSN", "Filed with the county"}},
      {"split across a form whose digits have no box",
       "BT /F1 12 Tf 72 700 Td (SSN 123-45-) Tj ET\n/Tail Do\n" + kept_line,
       "BT /F0 12 Tf 140.83 700 Td (6789) Tj ET",
       "123-45-6789",
       "6789",
       {"SSN", "Filed with the county"}},
      {"spelt by the glyphs under an ActualText inside a form",
       testing::text_line("Patient:", 72, 700) + "/Tail Do\n" + kept_line,
       "/Span << /ActualText (Oona Ybarra) >> BDC BT /F1 12 Tf 130 700 Td (Oona Ybarra) Tj ET EMC",
       "Oona Ybarra",
       "Ybarra",
       {"Patient:", "Filed with the county"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = dir.write("in.pdf", with_boxless_digits(c.page, c.form));
    ASSERT_NE(testing::page_text_of(input, 0).joined.find(c.value), std::string::npos);
    ::testing::internal::CaptureStderr();
    const auto output = redact(input, {{0, c.value}});
    ::testing::internal::GetCapturedStderr();
    const testing::OutsiderReport outsider = testing::outsider_check(output, {c.value, c.rest});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string text = plain_text(output);
    for (const std::string& word : c.kept) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  }
}

}  // namespace
}  // namespace quorvane
