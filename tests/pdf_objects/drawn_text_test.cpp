// Reading the text a content stream draws, through its fonts and what it
// paints with, and cutting the text objects that show a needle.
#include "pdf_objects/drawn_text.h"

#include "support/leak_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::add_stream;

// Each call parses a fresh direct object, so the dictionaries below are never shared between
// callers.
QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

// Each call makes a new indirect object, so every content stream gets its own Helvetica entry.
QPDFObjectHandle helvetica(QPDF& pdf) {
  return pdf.makeIndirectObject(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
}

// A composite font whose codes 1 to 8 read "JANE ROE" through its map: the
// bytes of the content spell nothing.
QPDFObjectHandle mapped_font(QPDF& pdf) {
  // The codespace is two bytes wide, so each code in a string is four hex digits; codes 1, 5 and 7
  // are mapped one by one, the rest through ranges, one of them with an array of targets.
  const std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "3 beginbfchar <0001> <004A> <0005> <0020> <0007> <004F> endbfchar\n"
      "3 beginbfrange <0002> <0004> [<0041> <004E> <0045>] <0006> <0006> <0052> <0008> <0008> <0045> endbfrange\n"
      "endcmap end end\n";
  // Identity-H makes every two bytes of a string one code, so the only way to text is the
  // /ToUnicode map added next.
  QPDFObjectHandle font = pdf.makeIndirectObject(
      parse("<< /Type /Font /Subtype /Type0 /BaseFont /Mapped /Encoding /Identity-H >>"));
  font.replaceKey("/ToUnicode", add_stream(pdf, map, true));
  return font;
}

// A content stream with Helvetica as /F1 and the mapped font as /F2.
QPDFObjectHandle content(QPDF& pdf, const std::string& data) {
  // A form with a box, so it can be painted as an XObject or used as a pattern cell as well as
  // read on its own.
  QPDFObjectHandle stream = add_stream(pdf, data, true, "<< /Type /XObject /Subtype /Form /BBox [0 0 300 100] >>");
  QPDFObjectHandle resources = parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey("/F1", helvetica(pdf));
  resources.getKey("/Font").replaceKey("/F2", mapped_font(pdf));
  stream.getDict().replaceKey("/Resources", resources);
  return stream;
}

TEST(DrawnText, WhatAStreamDrawsIsReadThroughItsFontsAndWhatItPaintsWith) {
  struct Case {
    const char* name;
    std::function<QPDFObjectHandle(QPDF&)> stream;
    bool draws;
  };
  // A stream that shows nothing itself and names `inner` under `kind`.
  const auto naming = [](const std::string& kind, std::function<QPDFObjectHandle(QPDF&)> inner) {
    // The outer stream only fills a rectangle, so any needle found in it must come through the
    // resource named /X1 under `kind`.
    return [kind, inner](QPDF& pdf) {
      QPDFObjectHandle outer = content(pdf, "0 0 10 10 re f");
      QPDFObjectHandle resources = outer.getDict().getKey("/Resources");
      // This replaces the whole category: for "/Font" the outer stream loses /F1 and /F2 and keeps
      // only the Type 3 font.
      resources.replaceKey(kind, parse("<< >>"));
      resources.getKey(kind).replaceKey("/X1", inner(pdf));
      return outer;
    };
  };
  const auto shows = [](const std::string& data) { return [data](QPDF& pdf) { return content(pdf, data); }; };
  // No text in the outer stream selects this font, so the expected match comes from reading its
  // glyph procedure, which draws the needle with its own Helvetica.
  const auto type3 = [](QPDF& pdf) {
    QPDFObjectHandle font = pdf.makeIndirectObject(parse("<< /Type /Font /Subtype /Type3 /CharProcs << >> >>"));
    font.getKey("/CharProcs").replaceKey("/a", add_stream(pdf, "0 0 d0 BT /F1 12 Tf (JANE ROE) Tj ET", true));
    font.replaceKey("/Resources", parse("<< /Font << >> >>"));
    font.getKey("/Resources").getKey("/Font").replaceKey("/F1", helvetica(pdf));
    return font;
  };
  // The given needle is mixed case, so "JANE ROE" and "jane roe" are expected to match; in "other
  // text" the words fall in two text objects and are expected not to.
  const std::vector<Case> cases = {
      {"a string in capitals", shows("BT /F1 12 Tf (JANE ROE) Tj ET"), true},
      {"a string split by kerning", shows("BT /F1 12 Tf [(JA) 20 (NE R) -30 (OE)] TJ ET"), true},
      {"codes read through the font's map", shows("BT /F2 12 Tf <00010002000300040005000600070008> Tj ET"), true},
      {"words placed apart", shows("BT /F1 12 Tf 10 10 Td (JANE) Tj 40 0 Td (ROE) Tj ET"), true},
      {"a word spaced off by kerning", shows("BT /F1 12 Tf [(JANE) -400 (ROE)] TJ ET"), true},
      {"a form it paints", naming("/XObject", [](QPDF& pdf) { return content(pdf, "BT /F1 9 Tf (Jane Roe) Tj ET"); }),
       true},
      {"a tiling pattern's cell",
       naming("/Pattern", [](QPDF& pdf) { return content(pdf, "BT /F1 9 Tf (jane roe) Tj ET"); }), true},
      {"a Type 3 glyph procedure", naming("/Font", type3), true},
      {"other text", shows("BT /F1 12 Tf (JOHN DOE) Tj ( JANE) Tj ET BT (ROE) Tj ET"), false},
      {"the samples of a picture",
       naming("/XObject",
              [](QPDF& pdf) {
                // The needle's bytes are image samples here, not content, and are expected not to
                // match.
                return add_stream(pdf, "JANE ROE", false,
                                  "<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /BitsPerComponent 8 "
                                  "/ColorSpace /DeviceGray >>");
              }),
       false},
  };
  const std::vector<std::string> given = {"Jane Roe"};
  // Prepared once and reused; each case builds its stream in a new empty document.
  const PreparedNeedles needles = prepare_needles(given);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF pdf;
    pdf.emptyPDF();
    EXPECT_EQ(draws_any_needle(c.stream(pdf), needles), c.draws);
  }
}

TEST(DrawnText, OnlyTheTextObjectsThatShowANeedleLoseTheirText) {
  QPDF pdf;
  pdf.emptyPDF();
  const std::vector<std::string> given = {"4111 1111 1111 1111"};
  const PreparedNeedles needles = prepare_needles(given);
  // The needle is split over two elements of one TJ, and "PAID TO" shares its text object; the
  // second object shows only "Thank you".
  QPDFObjectHandle stream =
      content(pdf, "q 1 0 0 RG BT /F1 12 Tf 10 20 Td (PAID TO) Tj [(CARD 4111 1111) -10 ( 1111 1111)] TJ ET\n"
                   "BT /F1 12 Tf 10 50 Td (Thank you) Tj ET 0 0 5 5 re f Q");
  const std::optional<std::string> cut = content_without_needles(stream, needles);
  ASSERT_TRUE(cut.has_value());
  // Only the showing operators of the matching object go, "PAID TO" with them; the state before
  // them and everything after its ET stay.
  for (const char* kept : {"q 1 0 0 RG BT /F1 12 Tf 10 20 Td ", "ET\nBT /F1 12 Tf 10 50 Td (Thank you) Tj ET 0 0 5 5 re f Q"}) {
    EXPECT_NE(cut->find(kept), std::string::npos) << kept << " in " << *cut;
  }
  // Null filter and parameters store the cut as plain data.
  stream.replaceStreamData(*cut, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  EXPECT_FALSE(draws_any_needle(stream, needles));
  // The cut object stays but shows nothing.
  EXPECT_EQ(shown_texts(stream), (std::vector<ShownText>{{"", ""}, {"Thank you", "Thank you"}}));
  // With no needle left, the cut reports nothing to change.
  EXPECT_EQ(content_without_needles(stream, needles), std::nullopt);
}

}  // namespace
}  // namespace quorvane
