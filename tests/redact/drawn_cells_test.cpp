// Cutting redacted strings out of pattern cells and Type 3 glyph procedures:
// the pages with findings draw cut copies, every other page the originals.
#include "redact/drawn_cells.h"

#include "pdf_objects/drawn_text.h"
#include "support/fixtures.h"
#include "support/leak_fixtures.h"

#include <gtest/gtest.h>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

// Resources whose pattern /P1 draws the card number and whose Type 3 font
// /T3 has a glyph that draws it, both in Helvetica; /F1 is Helvetica itself.
QPDFObjectHandle drawing_resources(QPDF& pdf) {
  // The /Font dictionary is direct and goes into the resources of both the pattern cell and the
  // Type 3 font; the outer resources get a shallow copy below, so adding /T3 there does not make
  // the Type 3 font's own resources list the font itself.
  QPDFObjectHandle fonts = parse("<< >>");
  fonts.replaceKey("/F1", pdf.makeIndirectObject(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
  QPDFObjectHandle text_resources = parse("<< >>");
  text_resources.replaceKey("/Font", fonts);
  // The cell draws two text shows: the card number, which must be cut, and "Thank you", which the
  // test expects to survive the cut.
  QPDFObjectHandle cell = testing::add_stream(
      pdf, "BT /F1 12 Tf 8 18 Td (CARD 4111 1111 1111 1111) Tj ET BT /F1 12 Tf 8 4 Td (Thank you) Tj ET", true,
      "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 40] /XStep 300 /YStep 40 >>");
  cell.getDict().replaceKey("/Resources", text_resources);
  // Glyph /a draws the card number through /F1, while glyph /b only fills a rectangle, so after
  // the cut /b must still be a stream.
  QPDFObjectHandle font = pdf.makeIndirectObject(
      parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 20] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 97 "
            "/LastChar 98 /Widths [0 0] /Encoding << /Differences [97 /a /b] >> /CharProcs << >> >>"));
  font.getKey("/CharProcs")
      .replaceKey("/a", testing::add_stream(pdf, "0 0 d0 BT /F1 12 Tf (4111 1111 1111 1111) Tj ET", true));
  font.getKey("/CharProcs").replaceKey("/b", testing::add_stream(pdf, "0 0 d0 0 0 10 10 re f", true));
  font.replaceKey("/Resources", text_resources);
  // The outer resources are made indirect and returned as one object, so a case can give the very
  // same dictionary to both pages.
  QPDFObjectHandle resources = parse("<< /Pattern << >> >>");
  resources.getKey("/Pattern").replaceKey("/P1", cell);
  resources.replaceKey("/Font", fonts.shallowCopy());
  resources.getKey("/Font").replaceKey("/T3", font);
  return pdf.makeIndirectObject(resources);
}

// Each flag is true while that drawing on the page still shows a needle: pattern for /P1, glyph
// for /T3's procedure /a.
struct Drawn {
  bool pattern = false;
  bool glyph = false;
};

// Whether page `index`'s pattern and glyph, found through `path` (keys from
// the page's resources), still draw the card number.
Drawn drawn_on(QPDF& pdf, size_t index, const std::vector<std::string>& path, const PreparedNeedles& needles) {
  // getAttribute also finds /Resources inherited from the page tree, which the inherited case
  // needs; false leaves a shared object shared instead of copying it for this page.
  QPDFObjectHandle resources = QPDFPageObjectHelper(pdf.getAllPages()[index]).getAttribute("/Resources", false);
  for (const std::string& key : path) resources = resources.getKey(key);
  // When the path ends at a form XObject, its resources sit in the stream's dictionary, not in the
  // stream itself.
  if (resources.isStream()) resources = resources.getDict().getKey("/Resources");
  return {draws_any_needle(resources.getKey("/Pattern").getKey("/P1"), needles),
          draws_any_needle(resources.getKey("/Font").getKey("/T3").getKey("/CharProcs").getKey("/a"), needles)};
}

TEST(DrawnCells, OnlyThePagesWithFindingsDrawTheCutCopies) {
  struct Case {
    const char* name;
    // Places the drawing resources for both pages of a two-page document.
    std::function<void(QPDF&, QPDFObjectHandle resources)> place;
    std::vector<std::string> path;  // to the drawing resources from a page's resources
  };
  // Both pages point at one indirect resources object, so cutting for page 1 must not change what
  // page 0 reaches.
  const auto shared = [](QPDF& pdf, QPDFObjectHandle resources) {
    for (QPDFObjectHandle page : pdf.getAllPages()) page.replaceKey("/Resources", resources);
  };
  const std::vector<Case> cases = {
      {"resources both pages share", shared, {}},
      {"resources inherited from the page tree",
       [](QPDF& pdf, QPDFObjectHandle resources) {
         // With no /Resources of their own, both pages inherit the dictionary set on the root
         // /Pages node.
         for (QPDFObjectHandle page : pdf.getAllPages()) page.removeKey("/Resources");
         pdf.getRoot().getKey("/Pages").replaceKey("/Resources", resources);
       },
       {}},
      {"the resources of a form both pages draw",
       [](QPDF& pdf, QPDFObjectHandle resources) {
         // The form fills its 300 x 40 box with /P1, so the drawing resources are reached from a
         // page through /XObject and /Fm1.
         QPDFObjectHandle form = testing::add_stream(pdf, "/Pattern cs /P1 scn 0 0 300 40 re f", true,
                                                     "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] >>");
         form.getDict().replaceKey("/Resources", resources);
         QPDFObjectHandle page_resources = pdf.makeIndirectObject(parse("<< /XObject << >> >>"));
         page_resources.getKey("/XObject").replaceKey("/Fm1", form);
         for (QPDFObjectHandle page : pdf.getAllPages()) page.replaceKey("/Resources", page_resources);
       },
       {"/XObject", "/Fm1"}},
  };
  const std::vector<std::string> given = {"4111 1111 1111 1111"};
  const PreparedNeedles needles = prepare_needles(given);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF pdf;
    const std::string bytes = testing::make_pdf({testing::FixturePage{}, testing::FixturePage{}});
    pdf.processMemoryFile("fixture", bytes.data(), bytes.size());
    c.place(pdf, drawing_resources(pdf));
    // Only page index 1 has findings; page 0 must keep drawing the originals.
    const std::vector<std::uint32_t> pages = {1};
    // Two drawings show the number, the pattern cell and glyph /a, and the expected count is 2.
    EXPECT_EQ(cut_drawn_cells(pdf, pages, needles), 2u);
    const Drawn first = drawn_on(pdf, 0, c.path, needles), second = drawn_on(pdf, 1, c.path, needles);
    EXPECT_TRUE(first.pattern && first.glyph) << "the page without findings keeps the originals";
    EXPECT_FALSE(second.pattern || second.glyph);
    // The cell keeps what it draws besides the value.
    QPDFObjectHandle resources = QPDFPageObjectHelper(pdf.getAllPages()[1]).getAttribute("/Resources", false);
    for (const std::string& key : c.path) resources = resources.getKey(key);
    if (resources.isStream()) resources = resources.getDict().getKey("/Resources");
    // The cut cell still holds both text shows; the second, which holds no needle, still reads
    // "Thank you".
    const std::vector<ShownText> cell = shown_texts(resources.getKey("/Pattern").getKey("/P1"));
    ASSERT_EQ(cell.size(), 2u);
    EXPECT_EQ(cell[1].joined, "Thank you");
    // Glyph /b draws no text, and the cut font still carries its procedure.
    EXPECT_TRUE(resources.getKey("/Font").getKey("/T3").getKey("/CharProcs").getKey("/b").isStream());
  }
}

TEST(DrawnCells, NothingShownIsNothingCut) {
  const std::string bytes = testing::make_pdf({testing::FixturePage{}});
  QPDF pdf;
  pdf.processMemoryFile("fixture", bytes.data(), bytes.size());
  QPDFObjectHandle page = pdf.getAllPages()[0];
  page.replaceKey("/Resources", drawing_resources(pdf));
  // Page 7 lies beyond this one-page document, and the count is still 0 rather than a failure.
  const std::vector<std::uint32_t> pages = {0, 7};
  // No needles at all, and a card number the page never draws, both cut nothing.
  for (const std::vector<std::string>& given : {std::vector<std::string>{}, {"5500 0000 0000 0004"}}) {
    EXPECT_EQ(cut_drawn_cells(pdf, pages, prepare_needles(given)), 0u);
  }
  const std::vector<std::string> given = {"4111 1111 1111 1111"};
  // A needle the page does draw cuts nothing when no page is listed.
  EXPECT_EQ(cut_drawn_cells(pdf, {}, prepare_needles(given)), 0u);
}

}  // namespace
}  // namespace quorvane
