// verify_output end to end: the page pass through PDFium, the over-redaction
// check and the order of the passes, on generated documents and the corpus.
#include "verify/verify_redaction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/pdfium_env.h"

namespace quorvane {

// gtest looks up PrintTo by argument-dependent lookup, so a failed comparison of LeakHit lists
// prints each hit as {"needle", "found_in"} and not as raw bytes.
void PrintTo(const LeakHit& hit, std::ostream* os) { *os << "{\"" << hit.needle << "\", \"" << hit.found_in << "\"}"; }

namespace {

using testing::add_annotation;
using testing::edit_pdf;
using testing::FixturePage;
using testing::FixtureText;
using testing::link_annotation;
using testing::make_pdf;
using testing::pdf_string;
using testing::TempDir;
using testing::utf16be;

// Each test gets its own scratch directory; verify() saves the bytes under test there and runs
// verify_output on that file with a default PdfiumHandle.
class VerifyOutput : public testing::PdfiumTest {
 protected:
  // Every call writes to the same name and passes on the path that write returns; the check
  // defaults to none, so the over-redaction pass runs only where a test asks for it.
  std::expected<VerifyReport, std::string> verify(const std::string& pdf, const std::vector<std::string>& needles,
                                                  const std::optional<OverRedactionCheck>& check = std::nullopt) {
    return verify_output(PdfiumHandle{}, dir_.write("out.pdf", pdf), needles, check);
  }
  TempDir dir_;
};

// Lines go at x = 72, starting at y = 720 and stepping 20 down, so two lines sit at 720 and 700;
// the vector is taken by value so each line can be moved into the page.
FixturePage page_with(std::vector<std::string> lines) {
  FixturePage page;
  double y = 720;
  for (std::string& line : lines) {
    page.texts.push_back(FixtureText{std::move(line), 72, y});
    y -= 20;
  }
  return page;
}

// An annotation of this subtype with these string entries (key, raw bytes).
QPDFObjectHandle annotation(const std::string& subtype,
                            const std::vector<std::pair<std::string, std::string>>& strings) {
  // The rectangle is fixed; only the subtype is spliced into the syntax.
  QPDFObjectHandle annot =
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /" + subtype + " /Rect [72 600 200 620] >>");
  for (const auto& [key, value] : strings) annot.replaceKey("/" + key, pdf_string(value));
  return annot;
}

// An empty list and a list holding only blanks (space, tab and newline, a UTF-8 no-break space)
// both count as no needles: the call succeeds although neither path exists, checks nothing and
// lists only the two fixed items, with no entry for the over-redaction input.
TEST_F(VerifyOutput, NoNeedlesOpensNothing) {
  for (const std::vector<std::string>& needles : {std::vector<std::string>{}, {" ", "\t\n", "\xC2\xA0"}}) {
    auto report = verify_output(PdfiumHandle{}, dir_.path() / "missing.pdf", needles,
                                OverRedactionCheck{dir_.path() / "missing-too.pdf", {}, 0});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->is_clean());
    EXPECT_EQ(report->needles_checked, 0u);
    EXPECT_EQ(report->not_checked,
              (std::vector<std::string>{"optional content layers", "signed-document signature payloads"}));
  }
}

// An unreadable or absent output file is an error, not a report, unlike an unreadable
// over-redaction input further down.
TEST_F(VerifyOutput, FatalFailures) {
  const std::string prefix = "verify: couldn't open saved PDF for page-data extraction: ";
  auto not_pdf = verify("just some text, no PDF here", {"text"});
  ASSERT_FALSE(not_pdf.has_value());
  EXPECT_TRUE(not_pdf.error().starts_with(prefix)) << not_pdf.error();
  // The prefix must be followed by a non-empty reason.
  EXPECT_GT(not_pdf.error().size(), prefix.size());

  auto missing =
      verify_output(PdfiumHandle{}, dir_.path() / "missing.pdf", std::vector<std::string>{"text"}, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with(prefix)) << missing.error();
}

// "  Jane Roe " and "jane roe" fold into one needle, reported under the first spelling trimmed, so
// three needles are checked: "Jane Roe", "Acme" and "absent". Hits come page by page, and in
// needle order within a page; pages[1] is reported as page 2.
TEST_F(VerifyOutput, BodyTextInPageOrderAndNeedleOrder) {
  std::vector<FixturePage> pages;
  for (int i = 1; i <= 6; ++i) pages.push_back(page_with({"Page " + std::to_string(i) + " of the memo."}));
  pages[1] = page_with({"Call Jane Roe about ACME."});
  pages[4] = page_with({"ACME Corp wrote to", "JANE ROE on Monday."});
  auto report = verify(make_pdf(pages), {"  Jane Roe ", "jane roe", "Acme", "absent"});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->needles_checked, 3u);
  EXPECT_EQ(report->body_text_leaks, (std::vector<LeakHit>{{"Jane Roe", "page 2 body text"},
                                                           {"Acme", "page 2 body text"},
                                                           {"Jane Roe", "page 5 body text"},
                                                           {"Acme", "page 5 body text"}}));
  EXPECT_TRUE(report->annotation_leaks.empty());
}

TEST_F(VerifyOutput, PageTextIsLowercasedWithFullUnicodeRules) {
  // Each literal is split after its \x escape because a hex escape would otherwise swallow the
  // following C or c.
  auto report = verify(make_pdf({page_with({"\xC3\x89"
                                            "COLE NORMALE"})}),
                       {"\xC3\x89"
                        "cole",
                        "\xC3\xA9"
                        "COLE N"});
  // Only the first needle is expected: in the lowercased text both start at the same offset, and
  // as described at unfound below, a needle whose every occurrence lies inside another needle's
  // match is not reported.
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->body_text_leaks, (std::vector<LeakHit>{{"\xC3\x89"
                                                            "cole",
                                                            "page 1 body text"}}));
}

// An occurrence however the producer spaced it is a leak on its page: tabs
// between words, a value wrapped at a line end, a hyphenated word, a
// letter-spaced heading.
TEST_F(VerifyOutput, FindsLeftoversHoweverTheyAreSpaced) {
  // The heading has no text from page_with: each letter is its own TJ string pushed apart by -300,
  // and the two words are split by a literal space string.
  FixturePage letter_spaced;
  letter_spaced.extra_content =
      "BT /F1 26 Tf 72 600 Td [(U) -300 (l) -300 (r) -300 (i) -300 (k) -300 (e) ( ) -300 (M) -300 (o) -300 (r) -300 "
      "(a) -300 (v) -300 (e) -300 (c)] TJ ET\n";
  // Five pages: a tab between words, a number wrapped after its last hyphen, a word hyphenated at
  // a line end, the letter-spaced heading, and a plain page.
  const std::string pdf =
      edit_pdf(make_pdf({page_with({"Emeka\tAshdown paid"}), page_with({"SSN 764-11-", "1137 on file"}),
                         page_with({"Dr. Wil-", "helmina Vaillancourt"}), letter_spaced, page_with({"Nothing here."})}),
               [](QPDF& doc) {
                 // Page index 4 is the fifth, plain page, so this hit can only come from the
                 // annotation, whose tab must match the needle's space.
                 add_annotation(doc, 4, annotation("Text", {{"Contents", "To Emeka\tAshdown"}}));
               });
  // Each needle is written with single spaces and with no line-end hyphen.
  auto report = verify(pdf, {"Emeka Ashdown", "764-11-1137", "Wilhelmina Vaillancourt", "Ulrike Moravec"});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->body_text_leaks, (std::vector<LeakHit>{{"Emeka Ashdown", "page 1 body text"},
                                                           {"764-11-1137", "page 2 body text"},
                                                           {"Wilhelmina Vaillancourt", "page 3 body text"},
                                                           {"Ulrike Moravec", "page 4 body text"}}));
  // Pages are numbered from 1 while annotations are numbered from 0 within their page.
  EXPECT_EQ(report->annotation_leaks, (std::vector<LeakHit>{{"Emeka Ashdown", "page 5 annotation #0 /Contents"}}));
  EXPECT_FALSE(report->is_clean());
}

TEST_F(VerifyOutput, AnnotationStringsAndLinks) {
  const std::string pdf = edit_pdf(make_pdf({page_with({"cover"}), page_with({"Nothing here."})}), [](QPDF& doc) {
    // Two string keys of one annotation give two separate hits.
    add_annotation(doc, 1, annotation("Text", {{"Contents", "Note for Jane Roe"}, {"T", "JANE ROE"}}));
    // "jane-roe-1" does not match, so the trailing "Jane Roe" gives the only /NM hit.
    add_annotation(doc, 1, annotation("Text", {{"NM", "jane-roe-1 Jane Roe"}}));
    // The URI holds the name both percent-encoded and plain, yet only one hit for /A/URI is
    // expected.
    add_annotation(doc, 1, link_annotation("https://example.com/JANE%20ROE/Jane Roe"));
    // A UTF-16BE string is decoded and lowercased before searching, so the needle "für" matches
    // "FÜR".
    add_annotation(doc, 1,
                   annotation("Text", {{"Contents", utf16be("F\xC3\x9C"
                                                            "R JANE ROE")}}));
    // An empty /Contents yields nothing while /Subj in the same annotation is still searched.
    add_annotation(doc, 1, annotation("Text", {{"Contents", ""}, {"Subj", "Jane Roe"}}));
  });
  auto report = verify(pdf, {"Jane Roe", "f\xC3\xBCr"});
  ASSERT_TRUE(report.has_value()) << report.error();
  // EXPECT_EQ compares whole lists, so the order of the hits is checked as well as their content.
  EXPECT_EQ(report->annotation_leaks, (std::vector<LeakHit>{
                                          {"Jane Roe", "page 2 annotation #0 /Contents"},
                                          {"Jane Roe", "page 2 annotation #0 /T"},
                                          {"Jane Roe", "page 2 annotation #1 /NM"},
                                          {"Jane Roe", "page 2 annotation #2 /A/URI"},
                                          {"Jane Roe", "page 2 annotation #3 /Contents"},
                                          {"f\xC3\xBCr", "page 2 annotation #3 /Contents"},
                                          {"Jane Roe", "page 2 annotation #4 /Subj"},
                                      }));
  // The two pages' text has no needle, so any body-text hit here would mean annotation strings
  // leaked into the page text.
  EXPECT_TRUE(report->body_text_leaks.empty());
  // Annotation dictionaries are the page pass's alone.
  EXPECT_TRUE(report->raw_byte_leaks.empty());
}

// One annotation per case on the only page; each case lists the key paths, joined by "/" from the
// annotation down, under which "Jane Roe" must be reported.
TEST_F(VerifyOutput, EveryStringOfAnAnnotationAndOfItsActions) {
  struct Case {
    const char* name;
    // Builds the annotation; references are made in the document.
    std::function<QPDFObjectHandle(QPDF&)> annotation;
    std::vector<std::string> found_in;  // after "page 1 annotation #0 "
  };
  // The syntax is captured by value, so the returned builder keeps its own copy after parsed
  // returns; it ignores the document.
  const auto parsed = [](std::string syntax) { return [syntax](QPDF&) { return QPDFObjectHandle::parse(syntax); }; };
  // Both prefixes are left open so each case appends its own keys and the closing ">>".
  const std::string note = "<< /Type /Annot /Subtype /Text /Rect [72 600 200 620] ";
  const std::string link = "<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] ";
  // Strings count under keys the standard defines and under any other key, inside nested
  // dictionaries, along /Next given as a dictionary or as an array, and under /AA; the JavaScript
  // case escapes its parentheses inside the PDF literal string.
  const std::vector<Case> cases = {
      {"subject, rich text and style",
       parsed(note + "/Subj (Jane Roe) /RC (<p>JANE ROE</p>) /DS (x: Jane Roe) >>"),
       {"/DS", "/RC", "/Subj"}},
      {"a key of the writer's own", parsed(note + "/PieceOfMind (jane roe) >>"), {"/PieceOfMind"}},
      {"nested in place",
       parsed(note + "/MK << /CA (Jane Roe) >> /Popup << /Contents (Jane Roe) >> >>"),
       {"/MK/CA", "/Popup/Contents"}},
      {"chained actions",
       parsed(link + "/A << /S /URI /URI (https://ok.example) /Next [<< /S /JavaScript /JS (say\\('jane roe'\\)) >> "
                     "<< /S /Launch /F (Jane Roe.pdf) /Next << /S /GoToR /F (x.pdf) /D (Jane Roe) >> >>] >> >>"),
       {"/A/Next/JS", "/A/Next/F", "/A/Next/Next/D"}},
      {"additional actions", parsed(note + "/AA << /E << /S /JavaScript /JS (Jane Roe) >> >> >>"), {"/AA/E/JS"}},
      {"referenced action, string and rich-text stream",
       [&](QPDF& doc) {
         // Here the action dictionary and the /Contents string are indirect objects and /RC is a
         // stream, so references must be followed and stream data searched.
         QPDFObjectHandle annot = QPDFObjectHandle::parse(note + ">>");
         annot.replaceKey("/A", doc.makeIndirectObject(QPDFObjectHandle::parse(
                                    "<< /S /URI /URI (https://x.example/Jane%20Roe/jane roe) >>")));
         annot.replaceKey("/Contents", doc.makeIndirectObject(pdf_string("Jane Roe")));
         annot.replaceKey("/RC", testing::add_stream(doc, "<body>Jane Roe</body>", true));
         return annot;
       },
       {"/Contents", "/A/URI", "/RC"}},
      {"its page, parent and popup are searched on their own",
       [&](QPDF& doc) {
         // One indirect object holding "Jane Roe" is put under /Popup, /Parent and /IRT, with /P
         // naming the page and an appearance stream drawing the name; none of them may yield a hit
         // under this annotation.
         QPDFObjectHandle annot = QPDFObjectHandle::parse(note + ">>");
         QPDFObjectHandle other = doc.makeIndirectObject(QPDFObjectHandle::parse("<< /Contents (Jane Roe) >>"));
         annot.replaceKey("/Popup", other);
         annot.replaceKey("/Parent", other);
         annot.replaceKey("/IRT", other);
         annot.replaceKey("/P", doc.getAllPages().at(0));
         annot.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
         annot.getKey("/AP").replaceKey("/N", testing::add_stream(doc, "(Jane Roe) Tj", false));
         return annot;
       },
       {}},
  };
  // Each case builds a fresh one-page document.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = edit_pdf(make_pdf({page_with({"Nothing here."})}),
                                     [&](QPDF& doc) { add_annotation(doc, 0, c.annotation(doc)); });
    auto report = verify(pdf, {"Jane Roe"});
    ASSERT_TRUE(report.has_value()) << report.error();
    std::vector<LeakHit> expected;
    // A case with no paths expects an empty list.
    for (const std::string& where : c.found_in) expected.push_back({"Jane Roe", "page 1 annotation #0 " + where});
    EXPECT_EQ(report->annotation_leaks, expected);
  }
}

// One needle is planted in the page text, the /Info title, an XMP packet and an annotation /T, and
// each pass must report it in its own list.
TEST_F(VerifyOutput, EveryPassFillsItsList) {
  const std::string pdf = edit_pdf(make_pdf({page_with({"Signed, Jane Roe"})}), [](QPDF& doc) {
    testing::set_info(doc, {{"Title", "Jane Roe file"}});
    doc.getRoot().replaceKey("/Metadata", testing::add_stream(doc, testing::xmp_packet("Jane Roe"), true));
    add_annotation(doc, 0, annotation("Text", {{"T", "Jane Roe"}}));
  });
  auto report = verify(pdf, {"jane roe"});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->body_text_leaks.size(), 1u);
  // The XMP stream also holds the needle but is reported only under xmp_leaks, so the single
  // raw-byte hit is the page content stream.
  ASSERT_EQ(report->raw_byte_leaks.size(), 1u);  // the page content stream
  EXPECT_TRUE(report->raw_byte_leaks[0].found_in.ends_with(" stream")) << report->raw_byte_leaks[0].found_in;
  // Here the hit carries the needle as it was passed, lowercase.
  EXPECT_EQ(report->info_dict_leaks, (std::vector<LeakHit>{{"jane roe", "/Info /Title"}}));
  ASSERT_EQ(report->xmp_leaks.size(), 1u);
  EXPECT_TRUE(report->xmp_leaks[0].found_in.starts_with("XMP /Metadata stream (object "));
  EXPECT_EQ(report->annotation_leaks, (std::vector<LeakHit>{{"jane roe", "page 1 annotation #0 /T"}}));
  // No over-redaction check was passed, so this list stays empty.
  EXPECT_TRUE(report->over_redaction_leaks.empty());
  EXPECT_EQ(report->needles_checked, 1u);
}

// not_checked always opens with the two fixed items; each case says what any later entry must
// contain, or that there is none.
TEST_F(VerifyOutput, NamesWhatItCouldNotRead) {
  const std::vector<std::string> kFixed = {"optional content layers", "signed-document signature payloads"};
  // A stream of the catalog that holds these bytes under this filter.
  auto with_stream = [](std::string data, std::string filter) {
    return edit_pdf(make_pdf({page_with({"Nothing to see"})}), [&](QPDF& doc) {
      doc.getRoot().replaceKey("/Extra", testing::add_stream(doc, data, false, "<< /Filter " + filter + " >>"));
    });
  };
  // 400 x's, the name, then 400 y's, compressed; cutting the result in half leaves a stream that
  // cannot inflate to its end.
  const std::string compressed = testing::flate(std::string(400, 'x') + " Jane Roe " + std::string(400, 'y'));
  // The cross-reference offset points nowhere, so qpdf rebuilds the table.
  std::string damaged = make_pdf({page_with({"Nothing to see"})});
  // Everything from the last startxref onward is replaced by an offset far past the end of the
  // file.
  const size_t startxref = damaged.rfind("startxref");
  damaged.replace(startxref, damaged.size() - startxref, "startxref\n999999\n%%EOF\n");
  // A 4 × 4 gray image at 8 bits per component is exactly the 16 bytes given.
  const std::string with_thumbnail = edit_pdf(make_pdf({page_with({"Nothing to see"})}), [](QPDF& doc) {
    QPDFObjectHandle page = doc.getAllPages().at(0);
    page.replaceKey("/Thumb",
                    testing::add_stream(doc, std::string(16, '\x80'), false,
                                        "<< /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
  });
  // The page tree counts a second page whose dictionary is not one.
  const std::string page_not_loaded = edit_pdf(make_pdf({page_with({"Nothing to see"})}), [](QPDF& doc) {
    // The added kid is an indirect integer, not a page dictionary, while /Count claims two pages.
    QPDFObjectHandle pages = doc.getRoot().getKey("/Pages");
    pages.getKey("/Kids").appendItem(doc.makeIndirectObject(QPDFObjectHandle::newInteger(7)));
    pages.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
  });
  struct Case {
    const char* name;
    std::string pdf;
    std::string named;  // what every entry after the fixed ones holds; empty for none
  };
  // The empty filter array leaves the stream as stored, so the first case must add nothing; a cut
  // stream and a rebuilt table are both named through a qpdf warning.
  const std::vector<Case> cases = {
      {"a readable file", with_stream("Plain words", "[]"), ""},
      {"a compressed stream cut short", with_stream(compressed.substr(0, compressed.size() / 2), "/FlateDecode"),
       "qpdf: "},
      {"a filter nobody knows", with_stream("Jane Roe", "/NoSuchDecode"), " stream (could not be decoded)"},
      {"qpdf repairs the file", damaged, "qpdf: "},
      {"a page keeps a thumbnail", with_thumbnail, "embedded thumbnails"},
      {"a page does not load", page_not_loaded, "page 2 (could not be loaded)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = verify(c.pdf, {"jane roe"});
    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_GE(report->not_checked.size(), kFixed.size());
    // The list is split after the fixed items; the rest must be empty exactly when the case names
    // nothing, and each later entry must contain the named text.
    const auto fixed_end = report->not_checked.begin() + static_cast<std::ptrdiff_t>(kFixed.size());
    EXPECT_EQ(std::vector<std::string>(report->not_checked.begin(), fixed_end), kFixed);
    const std::vector<std::string> extra(fixed_end, report->not_checked.end());
    EXPECT_EQ(extra.empty(), c.named.empty()) << ::testing::PrintToString(extra);
    for (const std::string& entry : extra) EXPECT_NE(entry.find(c.named), std::string::npos) << entry;
  }
}

TEST_F(VerifyOutput, OverRedactionCheck) {
  const std::string x40(40, 'x');
  // The input holds 40 x's on page 1 and 60 y's on page 2, 100 characters in all.
  const std::string input = dir_.write("in.pdf", make_pdf({page_with({x40}), page_with({std::string(60, 'y')})}));
  // The output keeps `kept` x's on page 1 and a single "z" on page 2.
  auto output_with = [&](size_t kept) { return make_pdf({page_with({std::string(kept, 'x')}), page_with({"z"})}); };
  struct Case {
    const char* name;
    size_t kept;  // of the 40 characters on page 1
    std::vector<uint32_t> raster;
    uint64_t expected_removed;
    std::optional<std::string> found_in_start;
  };
  // Raster indexes count from 0, so {1} leaves page 2 out of both counts: removed = 40 − kept.
  // With 0 expected the tolerance is 8, so 8 passes and 9 fails; with {} the counts are 100 and
  // 41, so 59. With 10 expected the tolerance is 15: 25 − 10 = 15 passes, 26 − 10 = 16 fails.
  const std::vector<Case> cases = {
      {"8 fewer with nothing expected", 32, {1}, 0, std::nullopt},
      {"9 fewer with nothing expected", 31, {1}, 0, "expected ~0 chars removed, actual ~9 (tolerance: 8)."},
      {"raster pages count when not listed", 40, {}, 0, "expected ~0 chars removed, actual ~59 (tolerance: 8)."},
      {"25 fewer with 10 expected", 15, {1}, 10, std::nullopt},
      {"26 fewer with 10 expected", 14, {1}, 10, "expected ~10 chars removed, actual ~26 (tolerance: 15)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = verify(output_with(c.kept), {"needle"}, OverRedactionCheck{input, c.raster, c.expected_removed});
    ASSERT_TRUE(report.has_value()) << report.error();
    // A finding is one LeakHit with an empty needle and a message in found_in.
    ASSERT_EQ(report->over_redaction_leaks.size(), c.found_in_start ? 1u : 0u);
    if (c.found_in_start) {
      EXPECT_EQ(report->over_redaction_leaks[0].needle, "");
      EXPECT_TRUE(report->over_redaction_leaks[0].found_in.starts_with(*c.found_in_start))
          << report->over_redaction_leaks[0].found_in;
    }
  }
  // An input that cannot be opened gives no finding, and the report says the
  // check could not be made.
  auto skipped = verify(output_with(0), {"needle"}, OverRedactionCheck{dir_.path() / "gone.pdf", {}, 0});
  // The missing input is reported as a third not_checked entry, after the two fixed ones.
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_TRUE(skipped->over_redaction_leaks.empty());
  ASSERT_EQ(skipped->not_checked.size(), 3u);
  EXPECT_TRUE(skipped->not_checked[2].starts_with("how much text was removed (over-redaction check: couldn't open "))
      << skipped->not_checked[2];
}

TEST_F(VerifyOutput, CountTotalBodyChars) {
  // «é» and «€» are one character each, however many bytes they take.
  const auto path = dir_.write("count.pdf", make_pdf({page_with({"caf\xC3\xA9"}), page_with({"abc"}), FixturePage{}}));
  // "café" gives 4 characters and "abc" gives 3, so 7 in all.
  EXPECT_EQ(count_total_body_chars(PdfiumHandle{}, path, {}), 7u);
  const std::vector<uint32_t> raster{0, 7};
  // Index 0 drops "café"; 7 is past the three pages and removes nothing, leaving 3.
  EXPECT_EQ(count_total_body_chars(PdfiumHandle{}, path, raster), 3u);
  auto missing = count_total_body_chars(PdfiumHandle{}, dir_.path() / "none.pdf", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(
      missing.error().starts_with("over-redaction check: couldn't open " + (dir_.path() / "none.pdf").string() + ": "))
      << missing.error();
}

// --- Cross-check against an independent extractor ---

std::optional<std::string> run_pdftotext(const std::filesystem::path& pdf, int page) {
  // Runs the pdftotext tool through the shell for a single page, numbered from 1, with the path in
  // single quotes and its messages suppressed.
  const std::string command = "pdftotext -q -enc UTF-8 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                              " '" + pdf.string() + "' - 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // A non-zero status gives nullopt, which the caller takes as the end of the document.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Words the two extractors may legitimately disagree on: ligatures, which
// pdftotext expands and PDFium may keep as one character, and anything that
// is not plain letters and digits (quotes, symbol fonts, punctuation).
bool comparable_word(const std::string& word) {
  // Single characters are never compared.
  if (word.size() < 2) return false;
  for (char c : word) {
    // Any byte that is not a letter or digit rejects the word, so "end." or "don't" is skipped.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  // Tested on the lowercased word, so "Office" or "Fly" is skipped whether or not the PDF drew a
  // ligature.
  for (const char* ligature : {"ff", "fi", "fl", "ft"}) {
    if (lowercase_full(word).find(ligature) != std::string::npos) return false;
  }
  return true;
}

using WordOnPage = std::pair<std::string, uint64_t>;

// The pairs that the body-text pass does not report, each word searched under
// the given spellings. Leftmost-first matching hides a needle whose every
// occurrence lies inside another needle's match, so what is still missing is
// searched again without the needles already found, until a round finds
// nothing new.
std::set<WordOnPage> unfound(const std::filesystem::path& pdf, std::set<WordOnPage> missing,
                             const std::function<std::vector<std::string>(const std::string&)>& spellings) {
  // At most 20 rounds, ending early once nothing is missing.
  for (int round = 0; round < 20 && !missing.empty(); ++round) {
    // Maps each spelling back to its word; a word missing on several pages yields the same
    // spellings, and emplace keeps only the first, so each spelling is one needle.
    std::map<std::string, std::string> word_of;
    for (const auto& [word, page] : missing) {
      for (std::string& spelling : spellings(word)) word_of.emplace(std::move(spelling), word);
    }
    // Longer needles first, so that a word is not hidden by its own prefix.
    std::vector<std::string> needles;
    // The map yields spellings in sorted order, which stable_sort keeps among spellings of equal
    // length.
    for (const auto& [spelling, word] : word_of) needles.push_back(spelling);
    std::stable_sort(needles.begin(), needles.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    auto report = verify_output(PdfiumHandle{}, pdf, needles, std::nullopt);
    EXPECT_TRUE(report.has_value()) << report.error();
    if (!report) break;
    const size_t before = missing.size();
    for (const LeakHit& hit : report->body_text_leaks) {
      // Each hit names a spelling passed in, so at() finds it; only the pair for the hit's page is
      // erased, so a word still missing elsewhere stays a needle.
      missing.erase({word_of.at(hit.needle), *extract_page_number(hit.found_in)});
    }
    // A round that finds nothing new ends the search; otherwise the next round's needles come only
    // from words still missing.
    if (missing.size() == before) break;
  }
  return missing;
}

TEST_F(VerifyOutput, BodyTextPassFindsWhatPdftotextPrints) {
  auto corpus = testing::corpus_dir();
  // Without the corpus the test is skipped, not failed.
  if (!corpus) GTEST_SKIP() << "corpus not present";
  const std::vector<std::string> files = {"tracemonkey.pdf", "TAMReview.pdf", "franz.pdf", "issue1002.pdf"};
  size_t files_checked = 0;
  for (const std::string& name : files) {
    const std::filesystem::path path = *corpus / "pdfjs" / name;
    // Absent files are skipped; files_checked counts only files that yield words.
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(name);
    std::set<WordOnPage> expected;
    // At most 40 pages per file, stopping at the first page pdftotext can't print.
    for (int page = 1; page <= 40; ++page) {
      std::optional<std::string> text = run_pdftotext(path, page);
      if (!text) break;
      std::istringstream words(*text);
      for (std::string word; words >> word;) {
        // Words are lowercased the way the pass compares them, paired with their page.
        if (comparable_word(word)) expected.insert({lowercase_full(word), static_cast<uint64_t>(page)});
      }
    }
    if (expected.empty()) continue;
    ++files_checked;
    std::set<WordOnPage> missing =
        unfound(path, expected, [](const std::string& word) { return std::vector<std::string>{word}; });
    // PDFium drops the hyphen of a word broken at a line end and marks the
    // break with U+0002, where pdftotext prints the word whole.
    missing = unfound(path, missing, [](const std::string& word) {
      std::vector<std::string> broken;
      // Every cut from 1 to size − 1, so "word" gives "w\x02ord", "wo\x02rd" and "wor\x02d".
      for (size_t cut = 1; cut < word.size(); ++cut) broken.push_back(word.substr(0, cut) + '\x02' + word.substr(cut));
      return broken;
    });
    std::string sample;
    for (const auto& [word, page] : missing) {
      // The message lists words only until the sample passes about 300 characters; the rest are
      // only counted.
      if (sample.size() < 300) sample += word + "@" + std::to_string(page) + " ";
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << expected.size() << " missing: " << sample;
  }
  // At least one corpus file must have been checked, so a corpus lacking all four files fails
  // rather than passing with nothing compared.
  EXPECT_GT(files_checked, 0u);
}

}  // namespace
}  // namespace quorvane
