// Values written with characters that look like the ones typed (decomposed
// letters, capitals, curly apostrophes, dashes and no-break spaces), values
// that only seem to run on over several lines, and values inside longer
// words: found, redacted and verified as the page shows them, with what an
// outsider can read in the saved file.
#include "redact/redact.h"

#include "support/fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

// `pdf` with a ToUnicode map on every page's /F1 that reads the given
// single-byte codes as the given characters; every other code reads as the
// font's encoding gives it.
std::string with_codes(const std::string& pdf_bytes, const std::map<char, char32_t>& codes) {
  if (codes.empty()) return pdf_bytes;
  std::string entries;
  for (const auto& [code, unicode] : codes) {
    char line[32];
    std::snprintf(line, sizeof line, "<%02X> <%04X>\n", static_cast<unsigned char>(code),
                  static_cast<unsigned>(unicode));
    entries += line;
  }
  QPDF pdf;
  pdf.processMemoryFile("fixture", pdf_bytes.data(), pdf_bytes.size());
  const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                           "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                           "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                           std::to_string(codes.size()) + " beginbfchar\n" + entries +
                           "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  QPDFObjectHandle to_unicode = QPDFObjectHandle::newStream(&pdf, cmap);
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    page.getKey("/Resources").getKey("/Font").getKey("/F1").replaceKey("/ToUnicode", to_unicode);
  }
  QPDFWriter writer(pdf);
  return testing::written_bytes(writer);
}

struct Kind {
  const char* name;
  std::vector<FixtureText> lines;
  std::map<char, char32_t> codes;  // placeholder bytes of the lines and what they read as
  std::vector<std::string> keywords;
  std::vector<std::string> found;  // the findings' matched texts, in finding order
  std::vector<std::string> gone;  // what no outsider may read afterwards
  std::vector<std::string> kept;  // words pdftotext must still print
  std::vector<std::string> annotations = {};
};

class LookAlikeValues : public testing::PdfiumTest {
 protected:
  testing::TempDir dir;
  testing::FakeOcr ocr;  // recognizes no words
};

TEST_F(LookAlikeValues, EachKindIsFoundRemovedAndVerifiedAndTheRestStays) {
  const std::vector<Kind> kinds = {
      {"decomposed names",
       {{"Letter for Jose\x12 Mu\x11ller and Zoe\x11 A\x13ngstro\x11m today", 72, 700, 12}},
       {{'\x11', 0x0308}, {'\x12', 0x0301}, {'\x13', 0x030A}},
       {"Jos\u00E9 M\u00FCller", "Zo\u00EB \u00C5ngstr\u00F6m"},
       {"Jose\u0301 Mu\u0308ller", "Zoe\u0308 A\u030Angstro\u0308m"},
       {"Jose\u0301 Mu\u0308ller", "Zoe\u0308 A\u030Angstro\u0308m", "Jose", "ngstro"},
       {"Letter", "today"}},
      {"capitals and sharp s",
       {{"MAJA M\u00DCLLER heading", 72, 700, 14}, {"Signed GÜNTHER STRAUSS here", 72, 660, 12}},
       {},
       {"Maja M\u00FCller", "G\u00FCnther Strau\u00DF"},
       {"MAJA M\u00DCLLER", "GÜNTHER STRAUSS"},
       {"MAJA", "LLER", "GÜNTHER", "STRAUSS"},
       {"heading", "Signed", "here"}},
      {"curly apostrophe",
       // 0x92 is the right single quotation mark in WinAnsi.
       {{"Patient Siobhan O\u0092Brien seen", 72, 700, 12}},
       {},
       {"Siobhan O'Brien"},
       {"Siobhan O\u2019Brien"},
       {"Siobhan", "Brien"},
       {"Patient", "seen"}},
      {"dashes and no-break spaces",
       {{"Call (718) 555\x14" "0111 or 718\u0096555\u00960112 now", 72, 700, 12},
        {"born 1979\x14" "05\x14" "02 paid 2024\x15" "03\x15" "09 on 14\u00A0March\u00A02024", 72, 670, 12},
        {"fax 718\x16" "555\x16" "0113 ok", 72, 640, 12}},
       {{'\x14', 0x2011}, {'\x15', 0x2212}, {'\x16', 0x202F}},
       {},
       {"(718) 555\u20110111", "718\u2013555\u20130112", "718\u202F555\u202F0113", "1979\u201105\u201102",
        // PDFium reads the no-break spaces WinAnsi draws as plain ones.
        "2024\u221203\u221209", "14 March 2024"},
       {"0111", "0112", "0113", "1979", "2024", "March"},
       {"Call", "now", "born", "paid", "fax", "ok"}},
      {"stacked codes are no card",
       {{"Bin", 72, 700, 12},
        {"4101", 72, 686, 12},
        {"8710", 72, 672, 12},
        {"9937", 72, 658, 12},
        {"9970", 72, 644, 12},
        {"Pallets", 72, 630, 12},
        {"Card 5120-8502-1375-5087 on file", 200, 600, 12}},
       {},
       {},
       {"5120-8502-1375-5087"},
       {"5120", "5087"},
       {"4101", "8710", "9937", "9970", "Pallets", "Card"}},
      {"a value inside a longer word stays, its bare digits go",
       {{"Ship to Chicago IL 60601 now", 72, 700, 12},
        {"Order INV60601X placed", 72, 680, 12},
        {"Phone +1 602 555 0134 today", 72, 660, 12}},
       {},
       {},
       {"+1 602 555 0134", "60601"},
       {"+1 602 555 0134", "16025550134", "Chicago IL 60601"},
       {"INV60601X", "Order", "placed", "today"},
       {"<< /Type /Annot /Subtype /Link /Rect [72 500 200 520] /A << /S /URI /URI (tel:+16025550134) >> >>"}},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    FixturePage page{.texts = kind.lines};
    page.annotations = kind.annotations;
    const std::string name = std::string(kind.name) + ".pdf";
    const auto input = dir.write(name, with_codes(testing::make_pdf({page}), kind.codes));
    const auto output = dir.path() / ("redacted " + name);
    const std::vector<Detection> findings = detect_in_page(testing::page_text_of(input, 0), 0, kind.keywords, true).value();
    std::vector<std::string> found;
    for (const Detection& finding : findings) found.push_back(finding.matched_text);
    EXPECT_EQ(found, kind.found);

    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
    EXPECT_TRUE(report->pictured_pages.empty()) << dump_json(Json(*report));

    const testing::OutsiderReport outsider = testing::outsider_check(output, kind.gone);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    const std::string text = testing::pdftotext(output);
    for (const std::string& word : kind.kept) EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
  }
}

}  // namespace
}  // namespace quorvane
