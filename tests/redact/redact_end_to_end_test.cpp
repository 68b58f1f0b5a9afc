// Whole redactions of generated documents, checked with other tools: the
// findings come from the detection rules, the output is read by pdftotext,
// decompressed by qpdf and rendered.
#include "redact/redact.h"

#include "ocr/adapter.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/render.h"

#include "support/fixtures.h"
#include "support/image_fixtures.h"
#include "support/leak_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cctype>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;
using testing::page_objects;
using testing::types_of;

// Bytes pass through unsigned char because std::tolower is undefined for negative values other
// than EOF. Bytes that tolower does not map, such as those of multi-byte UTF-8, are copied
// unchanged, so every comparison built on this ignores case only as far as tolower maps each
// single byte.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The values the first test expects among the findings and then expects absent from the output.
// Both sides are lowered before comparing, so the one keyword entry also covers its lower-case
// occurrence on page two. The two phone entries are the two spellings the document uses, one per
// page.
const std::vector<std::string> kSecrets = {"jane.doe@example.com", "(415) 555-0132", "123-45-6789",
                                           "4111 1111 1111 1111",  "Nightjar",       "415-555-0199"};
// The only keyword term detect_everything hands to detection; every other secret has to be found
// by the detection rules' own categories.
const std::vector<std::string> kKeywords = {"Nightjar"};

// Every secret on the pages, in annotations and a link, in /Info, XMP, an
// outline title and a JavaScript action.
std::string document_with_secrets() {
  // Six lines at x 72, from y 700 down by 40 to 500, size 14: five carry secrets and the last is a
  // control line that must still be readable afterwards. The two annotations put secrets outside
  // the content stream: a note whose /Contents and /T hold them, and a link whose URI action is a
  // mailto.
  FixturePage first{.texts = {{"Contact: jane.doe@example.com", 72, 700, 14},
                              {"Phone: (415) 555-0132", 72, 660, 14},
                              {"SSN: 123-45-6789", 72, 620, 14},
                              {"Card: 4111 1111 1111 1111", 72, 580, 14},
                              {"Project Nightjar is confidential", 72, 540, 14},
                              {"Unredacted words stay visible", 72, 500, 14}},
                    .annotations = {"<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] "
                                    "/Contents (Reach jane.doe@example.com) /T (Nightjar Team) >>",
                                    "<< /Type /Annot /Subtype /Link /Rect [72 695 300 715] "
                                    "/A << /S /URI /URI (mailto:jane.doe@example.com) >> >>"}};
  // The keyword appears here only in lower case and the phone in another format, so matching must
  // ignore case and the phone rule must accept both spellings. This page's note holds nothing
  // secret, and its text is expected to stay in the file.
  FixturePage second{.texts = {{"Second page about nightjar again", 72, 700, 14},
                               {"Call 415-555-0199 anytime", 72, 660, 14},
                               {"Plain closing remark", 72, 620, 14}},
                     .annotations = {"<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (a harmless "
                                     "note) >>"}};
  // The edit works on the built bytes through QPDF and adds the carriers the page content does not
  // reach: document information, an XMP stream, an outline item and an open action.
  return testing::edit_pdf(make_pdf({first, second}), [](QPDF& pdf) {
    testing::set_info(pdf, {{"Title", "Nightjar plan"}, {"Author", "jane.doe@example.com"}});
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/Metadata", testing::add_stream(pdf, testing::xmp_packet("Nightjar"), false,
                                                     "<< /Type /Metadata /Subtype /XML >>"));
    // A one-item outline: /Parent, /First and /Last tie the item and its root together, and
    // /Outlines in the catalog makes the title reachable from the document's root.
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Nightjar chapter) >>"));
    item.replaceKey("/Parent", outlines);
    outlines.replaceKey("/First", item);
    outlines.replaceKey("/Last", item);
    root.replaceKey("/Outlines", outlines);
    // The doubled backslashes become single ones in the PDF literal string, so the inner
    // parentheses are escaped and the SSN stays inside the /JS string rather than ending it.
    root.replaceKey(
        "/OpenAction",
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.alert\\('123-45-6789'\\)) >>")));
  });
}

// Each test sets `input`, builds findings, runs the pipeline into `output` inside the temporary
// folder, then checks the result with outside readers: pdftotext, qpdf's decompressed form,
// renders and OCR.
class EndToEnd : public testing::PdfiumTest {
 protected:
  // Detection runs on each page's text layer in page order with the keyword list, and the findings
  // are concatenated. value() throws when detection returns an error, which fails the test. A page
  // with no text layer adds nothing.
  std::vector<Detection> detect_everything(int pages) {
    std::vector<Detection> findings;
    for (int p = 0; p < pages; ++p) {
      auto page =
          detect_in_page(testing::page_text_of(input, p), static_cast<std::uint64_t>(p), kKeywords, true).value();
      findings.insert(findings.end(), page.begin(), page.end());
    }
    return findings;
  }

  // The pipeline over `input`, its diagnostic lines kept off the test's output.
  std::expected<RedactionReport, std::string> redact(const std::vector<Detection>& findings,
                                                     const std::vector<std::uint32_t>& raster = {}) {
    ::testing::internal::CaptureStderr();
    // The PDFium handle is default-built and the OCR engine is the fixture's fake. The captured
    // stderr must be collected even though it is thrown away, or the capture would stay open.
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, raster);
    ::testing::internal::GetCapturedStderr();
    return report;
  }

  // For each finding it measures its OCR word boxes when it has some, otherwise its one text-layer
  // rectangle, and requires the rendered mean under 8 out of 255, near black. A failed ASSERT_TRUE
  // leaves only this helper; the calling test goes on.
  void expect_dark_where_found(const std::vector<Detection>& findings) {
    for (const Detection& finding : findings) {
      for (const RectPt& r :
           finding.match_info.ocr_rects_pt.value_or(std::vector<RectPt>{finding.match_info.rect_pt})) {
        // Shrinking by one point per side keeps antialiased edges and neighbouring glyphs out of
        // the mean: a box of left 72, bottom 700, right 200, top 714 is measured as 73, 701, 199,
        // 713.
        const RectPt inner = {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1};
        auto brightness = testing::mean_brightness(output, static_cast<int>(finding.page_index), inner);
        ASSERT_TRUE(brightness.has_value()) << finding.matched_text;
        EXPECT_LT(*brightness, 8.0) << finding.matched_text;
      }
    }
  }

  // Declared before `output`, whose initializer reads dir.path(); members are built in declaration
  // order, so `output` must stay below this member.
  testing::TempDir dir;
  std::filesystem::path input;
  std::filesystem::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;  // recognizes no words
};

TEST_F(EndToEnd, EverySecretGoesFromEveryCarrierAndTheRestStays) {
  input = dir.write("secrets.pdf", document_with_secrets());
  // Both pages are searched; the loop then requires every listed secret to equal some finding's
  // text, ignoring case.
  const std::vector<Detection> findings = detect_everything(2);
  for (const std::string& secret : kSecrets) {
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                            [&](const Detection& d) { return lower(d.matched_text) == lower(secret); }))
        << "not detected: " << secret;
  }

  // No raster list, so every page with findings takes the text path.
  auto report = redact(findings);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  EXPECT_FALSE(report->leak_summary.has_value());
  // Each finding counts as one applied redaction, so the count equals the number of findings.
  EXPECT_EQ(report->redactions_applied, findings.size());
  // Over the document's three annotations, the strip modifies one, removes one and neutralises the
  // one URI.
  EXPECT_EQ(report->annot_strip,
            (AnnotStripReport{.annotations_modified = 1, .annotations_removed = 1, .uris_neutralised = 1}));
  // At least the title and the author, which both hold secrets, are cleared.
  EXPECT_GE(report->metadata_strip.info_fields_cleared, 2u);
  EXPECT_TRUE(report->deep_sanitize.vector_failures.empty());

  // Two readings of the output: pdftotext shows what a reader extracts from the pages, while the
  // qpdf decompressed bytes show every string in the file, metadata, annotations, outline and
  // script included. Both are lowered, like the secrets.
  const std::string text = lower(testing::pdftotext(output));
  const std::string qdf = lower(testing::qdf_bytes(output));
  // An empty dump would let every absence check below pass without reading anything.
  ASSERT_FALSE(qdf.empty());
  for (const std::string& secret : kSecrets) {
    EXPECT_EQ(text.find(lower(secret)), std::string::npos) << secret << " in the page text";
    EXPECT_EQ(qdf.find(lower(secret)), std::string::npos) << secret << " in the decompressed file";
  }
  for (const char* kept : {"unredacted words stay visible", "plain closing remark"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " is gone: " << text;
  }
  // The harmless note's text is still in the file, so the strip does not clear contents that hold
  // no secret.
  EXPECT_NE(qdf.find("a harmless note"), std::string::npos);
  expect_dark_where_found(findings);
}

TEST_F(EndToEnd, AScannedPageBecomesAnImageWithItsBoxesAndTheTextPageKeepsItsText) {
  // Page 0 holds only an image (a grey square), drawn inline, which the cut
  // cannot edit in place; page 1 has text.
  input = dir.write(
      "scan.pdf",
      make_pdf({FixturePage{.extra_content = "q 300 0 0 300 100 400 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \xC0 EI Q\n"},
                FixturePage{.texts = {{"Call Nightjar now", 72, 700, 14}, {"Harmless words", 72, 650, 14}}}}));
  // Two word boxes inside the image, which the cm operator stretches over x 100 to 400 and y 400
  // to 700: x 150 to 250 at y 600 to 620, and x 150 to 200 at y 560 to 580.
  const Detection scanned =
      testing::ocr_finding("Nightjar", 0, {{150, 600, 250, 620}, {150, 560, 200, 580}}, Category::keyword("Nightjar"));
  // Page 0 has no text layer, so the only text finding is page 1's keyword; the OCR finding is
  // appended by hand.
  std::vector<Detection> findings = detect_everything(2);
  ASSERT_EQ(findings.size(), 1u);
  findings.push_back(scanned);

  // The raster list names page 0, so it is saved as a picture; page 1 stays on the text path.
  auto report = redact(findings, {0});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  // Page 0 becomes the picture plus one box per OCR rectangle, two here.
  EXPECT_EQ(types_of(page_objects(output, 0)),
            (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_PATH}));
  // The text page loses only the value's glyphs: "Call  now" and the other line stay, with one box.
  EXPECT_EQ(types_of(page_objects(output, 1)),
            (std::vector<int>{FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_TEXT, FPDF_PAGEOBJ_PATH}));
  EXPECT_NE(testing::pdftotext(output).find("Harmless words"), std::string::npos);
  EXPECT_NE(testing::pdftotext(output).find("Call"), std::string::npos);
  // The keyword must be gone from the whole file, not only from the page text.
  EXPECT_EQ(lower(testing::qdf_bytes(output)).find("nightjar"), std::string::npos);
  expect_dark_where_found(findings);
  // What was not boxed is still shown.
  EXPECT_LT(testing::mean_brightness(output, 1, {72, 648, 150, 660}).value_or(255), 250.0);
  EXPECT_LT(testing::mean_brightness(output, 0, {300, 420, 390, 500}).value_or(255), 200.0);
}

// A note over the lower half of the page whose appearance shows `shown` in
// large letters and whose dictionary holds `entries` (PDF syntax).
QPDFObjectHandle note_showing(QPDF& pdf, const std::string& shown, const std::string& entries) {
  // The rectangle is 468 by 100 points, the same size as the appearance's /BBox, so the form maps
  // onto it unscaled; the text is drawn in 40-point Helvetica at 10, 30 in form space. `shown` and
  // `entries` are pasted in unescaped and must be valid PDF syntax.
  QPDFObjectHandle note =
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /FreeText /Rect [72 200 540 300] " + entries + " >>");
  QPDFObjectHandle appearance = testing::add_stream(
      pdf, "BT /Helv 40 Tf 10 30 Td (" + shown + ") Tj ET", false,
      "<< /Type /XObject /Subtype /Form /BBox [0 0 468 100] /Resources << /Font << /Helv << /Type /Font "
      "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
  // /AP starts as an empty dictionary and then receives /N, the normal appearance that renderers
  // draw.
  note.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
  note.getKey("/AP").replaceKey("/N", appearance);
  return note;
}

TEST_F(EndToEnd, APagePictureNeverShowsAnAnnotationTheStripRemoves) {
  const std::string pdf = make_pdf({FixturePage{.texts = {{"Project Nightjar is confidential", 72, 700, 14}}}});
  input = dir.write("noted.pdf", testing::edit_pdf(pdf, [](QPDF& doc) {
                      testing::add_annotation(doc, 0, note_showing(doc, "NIGHTJAR MEMO", "/Contents (About Nightjar)"));
                    }));
  const std::vector<Detection> findings = detect_everything(1);
  // Only the page's own line is found: detection reads the text layer, not the note's appearance
  // or its /Contents.
  ASSERT_EQ(findings.size(), 1u);

  // Raster page 0 turns the page into a picture; the checks below show the picture was drawn
  // without the note, which the strip removed.
  auto report = redact(findings, {0});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  EXPECT_EQ(report->annot_strip.annotations_removed, 1u);
  // The outsider check reads the saved file for the keyword and reports which pages it judged to
  // be pictures; exactly page 0 is expected.
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"Nightjar"});
  EXPECT_EQ(outsider.picture_pages, std::vector<int>{0});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
}

TEST_F(EndToEnd, EveryStringOfAnAnnotationAndItsActionsGoes) {
  // The keyword and the rest of the sentence are two text objects on one line, at x 72 and x 150,
  // so the keyword can go without touching the other object.
  const std::string pdf =
      make_pdf({FixturePage{.texts = {{"Nightjar", 72, 700, 14}, {"is the project name", 150, 700, 14}}}});
  input = dir.write(
      "annotated.pdf", testing::edit_pdf(pdf, [](QPDF& doc) {
        // A shared prefix; each annotation appends its own entries and closes the dictionary.
        const std::string note = "<< /Type /Annot /Subtype /Text /Rect [400 600 420 620] ";
        // The three notes carry the keyword in /Subj, in the rich text /RC and in an additional
        // action's JavaScript, each in a different case.
        testing::add_annotation(doc, 0, QPDFObjectHandle::parse(note + "/Subj (Nightjar review) >>"));
        testing::add_annotation(doc, 0, QPDFObjectHandle::parse(note + "/RC (<p>NIGHTJAR</p>) /DS (font: x) >>"));
        testing::add_annotation(doc, 0,
                                QPDFObjectHandle::parse(note + "/AA << /E << /S /JavaScript /JS (nightjar) >> >> >>"));
        // A Launch action whose file name holds the keyword, chained after the link's harmless URI
        // action through /Next, so only following the action chain reaches it.
        QPDFObjectHandle next =
            doc.makeIndirectObject(QPDFObjectHandle::parse("<< /S /Launch /F (nightjar-plan.pdf) >>"));
        QPDFObjectHandle link = testing::link_annotation("https://example.org/ok", "[72 500 200 520]");
        link.getKey("/A").replaceKey("/Next", QPDFObjectHandle::newArray({next}));
        testing::add_annotation(doc, 0, link);
      }));
  const std::vector<Detection> findings = detect_everything(1);
  // Only the page text yields a finding; every annotation string has to be cleared by the strip
  // itself.
  ASSERT_EQ(findings.size(), 1u);

  auto report = redact(findings);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  // Of the four annotations, three are removed and one is modified, and one URI is neutralised.
  EXPECT_EQ(Json(report->annot_strip),
            Json(AnnotStripReport{.annotations_modified = 1, .annotations_removed = 3, .uris_neutralised = 1}));
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"Nightjar"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  // The link keeps its place.
  EXPECT_NE(testing::qdf_bytes(output).find("/Subtype /Link"), std::string::npos);
}

TEST_F(EndToEnd, TheBodyTextRetryBoxesWhatTheVerifierFoundWhereThePageShowsIt) {
  // The keyword finds «Zoë» and «ZOË»; the second finding is left out, as
  // one the user unticked, so only the verifier finds the name there.
  input = dir.write("zoe.pdf", make_pdf({FixturePage{.texts = {{"Dear Zo\xC3\xAB,", 72, 700, 24},
                                                               {"Signed, ZO\xC3\x8B", 72, 600, 24},
                                                               {"Kept words", 72, 500, 24}}}}));
  // Detection gets only the mixed-case spelling as a keyword and still returns both spellings, in
  // page order.
  std::vector<Detection> findings =
      detect_in_page(testing::page_text_of(input, 0), 0, {"Zo\xC3\xAB"}, true).value();
  ASSERT_EQ(findings.size(), 2u);
  ASSERT_EQ(findings[0].matched_text, "Zo\xC3\xAB");
  ASSERT_EQ(findings[1].matched_text, "ZO\xC3\x8B");
  // Dropping the capitals' finding leaves that occurrence for the verifier to find after the first
  // pass.
  findings.pop_back();
  // The capitals' box is taken from the input, since the output's text layer no longer has them.
  const PageText before = testing::page_text_of(input, 0);
  const std::vector<Match> capitals = search(before, "ZO\xC3\x8B", false);
  ASSERT_EQ(capitals.size(), 1u);
  const std::optional<RectPt> capitals_box = match_bounds_pt(before, capitals[0]);
  ASSERT_TRUE(capitals_box.has_value());

  auto report = redact(findings);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  // The verifier found the leftover and the retry cleared it.
  EXPECT_TRUE(report->auto_retry_succeeded);
  // The same one-point inset as expect_dark_where_found, so only the inside of the box is
  // measured.
  const RectPt inner = {capitals_box->left + 1, capitals_box->bottom + 1, capitals_box->right - 1,
                        capitals_box->top - 1};
  EXPECT_LT(testing::mean_brightness(output, 0, inner).value_or(255), 8.0);
  // The needles add two ASCII spellings, so a reading that drops the accent or reads a zero also
  // counts as a leak.
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"Zo\xC3\xAB", "ZO\xC3\x8B", "ZOE", "Z0E"});
  // The retry cut glyphs and made no page a picture.
  EXPECT_TRUE(outsider.picture_pages.empty());
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  // OCR still reads the untouched third line on the saved page.
  EXPECT_NE(lower(testing::ocr_text_of_page(output, 0)).find("kept"), std::string::npos);
}

// A leftover occurrence that only the verifier reads, in a heading above
// the finding, loses its glyphs where the page shows it: the page keeps its
// text and every word the user did not mark.
TEST_F(EndToEnd, TheBodyTextRetryCutsALeftoverAndThePageKeepsItsText) {
  // Each case draws a heading through raw content that detection was never given; its value is
  // spelled differently from the finding's.
  struct Case {
    const char* name;
    std::string heading;  // content drawing the leftover, WinAnsi bytes
    std::string value;  // what the finding holds, UTF-8
    std::vector<std::string> leftover;  // how an outsider reads the heading's value
    Category category;
  };
  // The case names say what each heading holds; the heading sits at y 740, above the letter's
  // lines from 680 down.
  const std::vector<Case> cases = {
      {"an upper-case accented name",
       "BT /F1 20 Tf 72 740 Td (JOS\311 M\334LLER) Tj ET\n",
       "Jos\xC3\xA9 M\xC3\xBCller",
       {"JOS\xC3\x89 M\xC3\x9CLLER"},
       Category::keyword("Jos\xC3\xA9 M\xC3\xBCller")},
      {"a phone number with en dashes",
       "BT /F1 20 Tf 72 740 Td (Call 404\226555\2260147) Tj ET\n",
       "404-555-0147",
       {"4045550147"},
       Category(Category::PhoneUs)},
  };
  // Every word of the letter's untouched lines, all of which must still come out of pdftotext
  // after the retry.
  const std::vector<std::string> keep = {"Quarterly",  "review", "harbour",  "warehouse", "ledger",  "invoices",
                                         "signed",     "by",     "regional", "manager",   "pending", "approval",
                                         "tomorrow",   "morning", "Kindly",  "reply"};
  // Each case rewrites in.pdf and the output under the same names, so nothing from the previous
  // case carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input = dir.write("in.pdf", make_pdf({FixturePage{.texts = {{"Dear " + c.value + ",", 72, 680, 14},
                                                                {"Quarterly review of the harbour", 72, 650, 14},
                                                                {"warehouse ledger and invoices", 72, 620, 14},
                                                                {"signed by the regional manager", 72, 590, 14},
                                                                {"pending approval tomorrow morning", 72, 560, 14},
                                                                {"Kindly reply", 72, 530, 14}},
                                                      .extra_content = c.heading}}));
    // Found in the letter's first line only, as a search by the page's own
    // letters finds it.
    const Detection finding = testing::finding_for(input, 0, c.value, c.category);
    auto report = redact({finding});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
    EXPECT_TRUE(report->auto_retry_succeeded);
    // The leftover was cut from the text layer instead of the page being made a picture.
    EXPECT_TRUE(report->pictured_pages.empty()) << dump_json(Json(report->pictured_pages));
    // Outsiders must find neither the finding's value nor any reading of the heading.
    std::vector<std::string> needles = c.leftover;
    needles.push_back(c.value);
    const testing::OutsiderReport outsider = testing::outsider_check(output, needles);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    EXPECT_TRUE(outsider.picture_pages.empty());
    const std::string text = testing::pdftotext(output);
    for (const std::string& word : keep) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
  }
}

TEST_F(EndToEnd, AKeywordInTheWordsOfAToUnicodeMapLeavesTheTextLayerReadable) {
  // /F2 draws "Court" with glyphs only its ToUnicode map names; the map's own
  // PostScript says "/Ordering (UCS)", which holds the keyword.
  const std::string map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                          "1 begincodespacerange <00> <FF> endcodespacerange\n"
                          "5 beginbfchar <01> <0043> <02> <006F> <03> <0075> <04> <0072> <05> <0074> endbfchar\n"
                          "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  // The keyword and the line starting at x 120 share y 700, so the keyword's object sits beside
  // text that must stay.
  const FixturePage page{.texts = {{"Order", 72, 700, 14}, {"5521 ships Monday", 120, 700, 14}},
                         .extra_content = "BT /F2 14 Tf 72 650 Td <0102030405> Tj ET\n"};
  // Captured by reference so the lambda can read `map`.
  input = dir.write("mapped.pdf", testing::edit_pdf(make_pdf({page}), [&](QPDF& pdf) {
                      // /Differences gives codes 1 to 5 glyph names, and the ToUnicode stream maps
                      // the same codes to text; extraction reads this line through the map.
                      QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                          "/Encoding << /Type /Encoding /Differences [1 /g1 /g2 /g3 /g4 /g5] >> >>"));
                      font.replaceKey("/ToUnicode", testing::add_stream(pdf, map, true));
                      QPDFObjectHandle first_page = pdf.getAllPages()[0];
                      // Registering the font under /F2 in the page's resources lets the extra
                      // content's /F2 resolve.
                      first_page.getKey("/Resources").getKey("/Font").replaceKey("/F2", font);
                    }));
  // Only the page line is found; the mapped line reads otherwise, and the map's program text is
  // not page text.
  const std::vector<Detection> findings = detect_in_page(testing::page_text_of(input, 0), 0, {"order"}, true).value();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(lower(findings[0].matched_text), "order");

  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  // The map survives even though its program text holds the keyword; the next check shows the
  // mapped line still extracts.
  EXPECT_EQ(report->deep_sanitize.tounicode_streams_dropped, 0u);
  const std::string text = testing::pdftotext(output);
  EXPECT_NE(text.find("Court"), std::string::npos) << text;
  EXPECT_EQ(lower(text).find("order"), std::string::npos) << text;
  EXPECT_NE(text.find("5521 ships Monday"), std::string::npos) << text;
  // Only the body-text and over-redaction leak lists are asserted here.
  EXPECT_TRUE(report->verify.body_text_leaks.empty()) << dump_json(Json(*report));
  EXPECT_TRUE(report->verify.over_redaction_leaks.empty()) << dump_json(Json(*report));
}

// A page turned or cropped, with one secret upright on the screen and one
// drawn in page space (turned with the page), becomes a picture with both
// boxed: from the text layer's findings and from what OCR reads on the
// displayed page alike.
TEST_F(EndToEnd, OnTurnedAndCroppedPagesEveryBoxLandsOnItsSecret) {
  const std::string upright = "(415) 555-0132";
  const std::string in_page_space = "jane.doe@example.com";
  struct Case {
    int rotate;
    std::string page_entries;
  };
  // Four turns without cropping and two with a crop box; the crop keeps x 36 to 576 and y 300 to
  // 792, which still holds all three lines at y 500, 650 and 700.
  const std::vector<Case> cases = {
      {0, ""}, {90, ""}, {180, ""}, {270, ""}, {0, "/CropBox [36 300 576 792]"}, {270, "/CropBox [36 300 576 792]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rotate) + " " + c.page_entries);
    const testing::FixtureText plain{"Harmless words stay", 300, 650, 14};
    FixturePage page{.rotate = c.rotate, .texts = {plain}, .page_entries = c.page_entries};
    // Built before the secrets are added, so a pixel dark in the input but not here is secret ink.
    const std::string reference_pdf = make_pdf({page});
    // Turned against the page, so that the page's turn sets it upright.
    page.texts.push_back({upright, 300, 500, 16, c.rotate});
    page.texts.push_back({in_page_space, 72, 700, 16});
    input = dir.write("turned.pdf", make_pdf({page}));
    const auto reference = dir.write("reference.pdf", reference_pdf);

    // The text layer finds both secrets, whatever the turn or crop.
    std::vector<Detection> findings = detect_everything(1);
    ASSERT_EQ(findings.size(), 2u);
    // Rendered at 150/72 points per pixel so OCR reads the displayed, turned and cropped page at
    // about 150 pixels per inch.
    auto raster = render_page_rgba(input, 0, 150.0f / 72.0f);
    ASSERT_TRUE(raster.has_value()) << raster.error();
    auto words = ocr_page_sync(page_raster_from(std::move(*raster)));
    ASSERT_TRUE(words.has_value());
    // The OCR words become page text with boxes; detection with no keywords finds only category
    // matches, and attach_ocr_rects gives each finding the boxes of its words.
    OcrAdapterResult seen = page_text_from_ocr(*words);
    std::vector<Detection> vision = detect_in_page(seen.page, 0, {}, true).value();
    attach_ocr_rects(vision, seen.word_boxes);
    ASSERT_TRUE(std::ranges::any_of(vision, [](const Detection& d) { return d.category.kind == Category::PhoneUs; }))
        << "OCR did not read the upright secret: " << seen.page.joined;
    // Only the vision finding's boxes can cover the upright secret. OCR reads
    // one digit of it otherwise than the layer has it, so the layer does not
    // show it and the page becomes a picture.
    std::erase_if(findings, [&](const Detection& d) { return d.matched_text == upright; });
    for (Detection& d : vision) {
      if (d.category.kind == Category::PhoneUs) d.matched_text = "(415) 555-0133";
    }
    findings.insert(findings.end(), vision.begin(), vision.end());

    ::testing::internal::CaptureStderr();
    const std::vector<std::uint32_t> raster_list = {0};
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, raster_list);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();

    const testing::OutsiderReport outsider = testing::outsider_check(output, {upright, in_page_space});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    EXPECT_EQ(outsider.picture_pages, (std::vector<int>{0}));

    // Every pixel the secrets darkened is black after; the rest of the page is still shown.
    auto before = render_page_rgba(input, 0, 1.0f);
    auto without = render_page_rgba(reference, 0, 1.0f);
    auto after = render_page_rgba(output, 0, 1.0f);
    ASSERT_TRUE(before && without && after);
    ASSERT_EQ(after->pixels.size(), before->pixels.size());
    size_t secret_ink = 0, secret_ink_black = 0, plain_ink = 0, plain_ink_kept = 0;
    // Four bytes per pixel; blackness reads only the first channel, under 32 counting as black.
    for (size_t p = 0; p < before->pixels.size() / 4; ++p) {
      if (testing::dark(*before, p) && !testing::dark(*without, p)) {
        ++secret_ink;
        secret_ink_black += after->pixels[p * 4] < 32;
      }
      if (testing::dark(*without, p)) {
        ++plain_ink;
        plain_ink_kept += testing::dark_near(*after, p);
      }
    }
    // The lower bounds keep the ratios meaningful: with no secret ink the equality would hold
    // trivially.
    ASSERT_GT(secret_ink, 200u);
    EXPECT_EQ(secret_ink_black, secret_ink);
    ASSERT_GT(plain_ink, 50u);
    // Integer arithmetic: with 1000 pixels of plain ink, more than 950 must still be dark.
    EXPECT_GT(plain_ink_kept, plain_ink * 95 / 100);
  }
}

// Redacting an address on page 2 of a born-digital document leaves page 1's
// text exactly as it read before.
TEST_F(EndToEnd, AFindingOnPageTwoLeavesPageOneTextAsItWas) {
  FixturePage first;
  // Twenty lines from y 740 down by 16 to 436, size 11, filling most of page one.
  for (int line = 0; line < 20; ++line) {
    first.texts.push_back({"Paragraph line " + std::to_string(line) + " of the first page, kept as written.", 72,
                           740.0 - 16.0 * line, 11});
  }
  const FixturePage second{
      .texts = {{"Write to jane.doe@example.com today", 72, 700, 12}, {"Closing words", 72, 650, 12}}};
  input = dir.write("two-pages.pdf", make_pdf({first, second}));
  // pdftotext reads page one only, to standard output, with its warnings dropped.
  const auto page_one = [](const std::filesystem::path& pdf) {
    return testing::run_command("pdftotext -f 1 -l 1 " + testing::quoted(pdf) + " - 2>/dev/null");
  };
  const std::string before = page_one(input);
  // The last line is read, so the whole page is in the comparison.
  ASSERT_NE(before.find("Paragraph line 19"), std::string::npos);

  const std::vector<Detection> findings = detect_everything(2);
  ASSERT_EQ(findings.size(), 1u);
  ::testing::internal::CaptureStderr();
  auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  // The extraction after must equal the one before byte for byte.
  EXPECT_EQ(page_one(output), before);
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"jane.doe@example.com"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  EXPECT_TRUE(outsider.picture_pages.empty());
}


// The mean of the pixels of the page's picture under `box`, read from the
// saved picture itself, as anyone extracting it would.
double picture_mean_under(const std::filesystem::path& pdf_path, const RectPt& box) {
  QPDF pdf;
  pdf.processFile(pdf_path.c_str());
  // Only the first page's first image is read: the loop returns on its first pass, and -1 comes
  // back when the page has no image.
  QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
  for (auto& [name, image] : page.getImages()) {
    // qpdf_dl_all decodes every filter, image filters included, so the buffer holds raw samples.
    const std::shared_ptr<Buffer> data = image.getStreamData(qpdf_dl_all);
    const auto w = image.getDict().getKey("/Width").getIntValue(), h = image.getDict().getKey("/Height").getIntValue();
    // The box in points maps to pixel columns and rows over a 612 by 792 page, with rows counted
    // from the top, so y is flipped: on a 2200-row image a box top of 720 gives row (792 − 720) /
    // 792 × 2200 = 200.
    const auto x0 = static_cast<long long>(box.left / 612 * w), x1 = static_cast<long long>(box.right / 612 * w);
    const auto y0 = static_cast<long long>((792 - box.top) / 792 * h),
               y1 = static_cast<long long>((792 - box.bottom) / 792 * h);
    double sum = 0;
    long long count = 0;
    for (auto y = y0; y < y1; ++y) {
      // One byte per sample at y × w + x, so the mean is taken as over a single-channel image.
      for (auto x = x0; x < x1; ++x, ++count) sum += data->getBuffer()[y * w + x];
    }
    // An empty region gives 255, which fails any darkness check.
    return count > 0 ? sum / static_cast<double>(count) : 255;
  }
  return -1;
}

TEST_F(EndToEnd, AScannedPageWithAnOcrLayerKeepsItsScanAndItsOtherWords) {
  input = dir.write("scan.pdf", testing::scan_with_ocr_layer(dir.path(), {{"Offer letter for the Nightjar post", 72, 700, 20},
                                                                 {"Reference SSN 123-45-6789 enclosed", 72, 640, 20},
                                                                 {"Kind regards from the hiring team", 72, 580, 20}}));
  // Kept to bound the output's growth below.
  const std::uintmax_t input_size = std::filesystem::file_size(input);
  // The SSN as the text layer finds it; the keyword where OCR saw it.
  std::vector<Detection> findings;
  // The SSN finding keeps its text-layer form; the keyword's finding is rebuilt as an OCR finding
  // boxed by its text-layer rectangle.
  for (Detection& found : detect_everything(1)) {
    if (found.category.kind == Category::Keyword) {
      findings.push_back(testing::ocr_finding(found.matched_text, 0, {found.match_info.rect_pt}, found.category));
    } else {
      findings.push_back(std::move(found));
    }
  }
  ASSERT_EQ(findings.size(), 2u);

  // Page 0 is on the raster list, yet the report must name no pictured page.
  auto report = redact(findings, {0});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
  EXPECT_TRUE(report->pictured_pages.empty()) << dump_json(Json(*report));

  // Every word outside the two values stays in the text layer.
  const std::string text = testing::pdftotext(output);
  for (const char* kept : {"Offer letter for the", "Reference SSN", "enclosed", "Kind regards from the hiring team"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in: " << text;
  }
  const testing::OutsiderReport outsider = testing::outsider_check(output, {"123-45-6789", "Nightjar"});
  EXPECT_TRUE(outsider.clean()) << outsider.describe();
  // The output may grow by half at most: a 100000-byte input allows 150000 bytes.
  EXPECT_LE(std::filesystem::file_size(output), input_size * 3 / 2);
  // Lowered and stripped of whitespace, so the words match whatever spacing OCR reads; when OCR
  // reads nothing, the three checks are skipped.
  std::string seen = lower(testing::ocr_text_of_page(output, 0));
  std::erase_if(seen, [](unsigned char c) { return std::isspace(c); });
  if (!seen.empty()) {
    EXPECT_NE(seen.find("kindregards"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("nightjar"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("6789"), std::string::npos) << seen;
  }
  // The picture itself no longer holds the values, only black there.
  for (const Detection& finding : findings) {
    // Read from the stored image rather than a render, so nothing drawn over it can hide the
    // values.
    EXPECT_LT(picture_mean_under(output, finding.match_info.rect_pt), 8.0) << finding.matched_text;
  }
}

}  // namespace
}  // namespace quorvane
