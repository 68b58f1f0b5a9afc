// Deleting annotations that hold redacted strings and emptying link targets.
#include "clean/annot_strip.h"
#include "redact/redact.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/object_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

// The JSON lists the keys in the order they are declared, and the distinct values show that none
// are swapped.
TEST(AnnotStripReport, WritesItsThreeCountsInOrder) {
  const Json json = AnnotStripReport{.annotations_modified = 1, .annotations_removed = 2, .uris_neutralised = 1};
  EXPECT_EQ(dump_json(json), R"({"annotations_modified":1,"annotations_removed":2,"uris_neutralised":1})");
}

// Comparable snapshot of one annotation read back through pdfium: its subtype code, its /Contents
// narrowed to chars, and a link's URI.
struct AnnotationSummary {
  int subtype = 0;
  std::string contents;
  std::string uri;
  bool operator==(const AnnotationSummary&) const = default;
};

// Lets gtest show a readable value when a comparison fails.
void PrintTo(const AnnotationSummary& a, std::ostream* os) {
  *os << "{" << a.subtype << ", \"" << a.contents << "\", \"" << a.uri << "\"}";
}

// Builds a Text annotation dictionary. `extra` is spliced in before the closing delimiter, so
// callers can add or override keys.
std::string note(const std::string& extra) {
  return "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] " + extra + " >>";
}

// Builds a Link with a URI action. `uri` goes inside a literal string unescaped, so it must not
// hold unbalanced parentheses.
std::string link(const std::string& uri, const std::string& extra = "") {
  return "<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /A << /S /URI /URI (" + uri + ") >> " + extra + " >>";
}

class AnnotStrip : public testing::PdfiumTest {
 protected:
  // Loads the fixture, runs the strip with `needles` and returns its result.
  std::expected<AnnotStripReport, std::string> strip(const std::vector<FixturePage>& pages,
                                                     const std::vector<std::string>& needles) {
    // Writes the fixture to a temporary file, because the strip takes both the loaded document and
    // its path.
    return strip_file(make_pdf(pages), needles);
  }

  std::expected<AnnotStripReport, std::string> strip_file(const std::string& pdf,
                                                          const std::vector<std::string>& needles,
                                                          const FindingAreas& areas = {}) {
    auto path = dir.write("in.pdf", pdf);
    // Keeps the loaded document in the fixture so that annotations() reads the state the strip
    // left. This assumes loading succeeds.
    document = std::move(*pdfium::load_document(path));
    // By default no finding areas are passed, so only needles can cause a removal.
    return strip_annotations(document.get(), prepare_needles(needles), path, areas);
  }

  std::vector<AnnotationSummary> annotations(int page_index) {
    const auto& pdf = pdfium::api();
    auto page = pdfium::load_page(document.get(), page_index);
    std::vector<AnnotationSummary> out;
    for (int i = 0; i < pdf.FPDFPage_GetAnnotCount(page->get()); ++i) {
      pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page->get(), i));
      AnnotationSummary summary{.subtype = pdf.FPDFAnnot_GetSubtype(annotation.get())};
      // Reads up to 256 UTF-16 units; the size argument is in bytes, hence the factor of 2. Each
      // unit is narrowed to a char and reading stops at the first zero, so only ASCII contents
      // compare reliably.
      std::vector<FPDF_WCHAR> units(256);
      pdf.FPDFAnnot_GetStringValue(annotation.get(), "Contents", units.data(), units.size() * 2);
      for (FPDF_WCHAR unit : units) {
        if (unit == 0) break;
        summary.contents += static_cast<char>(unit);
      }
      // The URI stays empty unless the annotation has a link with an action, so a neutralised link
      // and a plain note both show an empty URI.
      if (FPDF_LINK l = pdf.FPDFAnnot_GetLink(annotation.get())) {
        if (FPDF_ACTION action = pdf.FPDFLink_GetAction(l)) {
          char uri[256] = {};
          pdf.FPDFAction_GetURIPath(document.get(), action, uri, sizeof uri);
          summary.uri = uri;
        }
      }
      out.push_back(std::move(summary));
    }
    return out;
  }

  testing::TempDir dir;
  pdfium::Document document;
};

TEST_F(AnnotStrip, NothingToSearchForLeavesEveryAnnotation) {
  // The first set has no needles; the second holds only whitespace and an empty string. Both must
  // give the all-zero report and leave both annotations in place.
  for (const std::vector<std::string>& needles : {std::vector<std::string>{}, {" ", "\t\n", ""}}) {
    auto report = strip({FixturePage{.annotations = {note("/Contents (secret)"), link("mailto:a@b.c")}}}, needles);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(*report, AnnotStripReport{});
    EXPECT_EQ(annotations(0).size(), 2u);
  }
}

TEST_F(AnnotStrip, RemovesNotesWhoseContentsTitleOrNameHoldANeedleInAnyCase) {
  struct Case {
    const char* name;
    std::string annotation;
    std::vector<std::string> needles;
    bool removed;
  };
  // Needles match regardless of case and after trimming blanks; the author (/T) and name (/NM)
  // count as well as /Contents, while empty or non-string /Contents never match.
  const std::vector<Case> cases = {
      {"contents in capitals, needle in lower case", note("/Contents (CALL JANE DOE)"), {"jane doe"}, true},
      {"contents in capitals, needle in capitals", note("/Contents (CALL JANE DOE)"), {"JANE DOE"}, true},
      {"author only", note("/Contents (harmless) /T (Jane Doe)"), {"Jane Doe"}, true},
      {"name only", note("/NM (jane-doe-note)"), {"JANE-DOE"}, true},
      {"needle with surrounding blanks", note("/Contents (acme corp)"), {"  Acme\t"}, true},
      {"empty contents", note("/Contents ()"), {"acme"}, false},
      {"contents not a string", note("/Contents 42"), {"42"}, false},
      {"no match", note("/Contents (hello) /T (someone)"), {"acme"}, false},
  };
  for (const Case& c : cases) {
    auto report = strip({FixturePage{.annotations = {c.annotation}}}, c.needles);
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
    // Each case writes a fresh one-annotation page, so a removal shows as an empty page.
    EXPECT_EQ(report->annotations_removed, c.removed ? 1u : 0u) << c.name;
    EXPECT_EQ(annotations(0).size(), c.removed ? 0u : 1u) << c.name;
  }
}

// A value a pattern found as a word goes only where it stands as one, a
// number's bare digits go with it, a keyword goes wherever it stands, and
// what looks the same reads the same.
TEST_F(AnnotStrip, EachNeedleMatchesByItsRule) {
  struct Case {
    const char* name;
    std::string annotation;
    NeedleSource needle;
    bool removed;
    bool neutralised;
  };
  using enum NeedleRule;
  // Whole-word needles skip digits embedded in longer tokens. A phone needle matches its bare
  // digits only when they are not part of a longer number. A number needle such as the hyphenated
  // one also matches its digits without separators.
  const std::vector<Case> cases = {
      {"an order reference holding a ZIP code", note("/Contents (Order INV60601X)"), {"60601", whole_word}, false,
       false},
      {"a note dated by digits that begin like a ZIP code", note("/Contents (fine) /M (D:20240315093000Z)"),
       {"20240", whole_word}, false, false},
      {"the ZIP code on its own", note("/Contents (Chicago, IL 60601)"), {"60601", whole_word}, true, false},
      {"a keyword inside a longer name", note("/T (Annabel Lee)"), {"Ann", substring}, true, false},
      // 0x90 is U+2019 in PDFDocEncoding.
      {"a curly apostrophe", note("/T (Siobhan O\\220Brien)"), {"Siobhan O'Brien", substring}, true, false},
      {"a phone's bare digits in a link", link("tel:+16025550134"), {"+1 602 555 0134", phone}, false, true},
      {"a phone's digits inside a longer number", link("tel:+160255501349"), {"+1 602 555 0134", phone}, false,
       false},
      {"a social security number's bare digits", note("/Contents (ref 143812518)"), {"143-81-2518", number}, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write("in.pdf", make_pdf({FixturePage{.annotations = {c.annotation}}}));
    document = std::move(*pdfium::load_document(path));
    const std::vector<NeedleSource> sources = {c.needle};
    // Calls the strip directly because these needles carry explicit rules, which the string-based
    // helper does not take.
    auto report = strip_annotations(document.get(), prepare_needles(sources), path);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->annotations_removed, c.removed ? 1u : 0u);
    EXPECT_EQ(report->uris_neutralised, c.neutralised ? 1u : 0u);
  }
}

// A matching URI empties the link's target but keeps the annotation. That counts as one
// modification and one neutralisation, with no removal.
TEST_F(AnnotStrip, ALinkWhoseUriMatchesKeepsItsPlaceWithAnEmptyUri) {
  auto report = strip({FixturePage{.annotations = {link("mailto:Jane.Doe@example.com")}}}, {"jane.doe@example.com"});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (AnnotStripReport{.annotations_modified = 1, .annotations_removed = 0, .uris_neutralised = 1}));
  EXPECT_EQ(annotations(0), (std::vector<AnnotationSummary>{{FPDF_ANNOT_LINK, "", ""}}));
}

// The second needle differs only by a trailing blank. The first link matches in its /Contents too,
// so it is removed instead of neutralised, and no modification is counted. The unrelated link
// keeps its URI.
TEST_F(AnnotStrip, ALinkWhoseContentsAlsoMatchIsRemovedInstead) {
  auto report = strip({FixturePage{.annotations = {link("mailto:jane@example.com", "/Contents (mail jane@example.com)"),
                                                   link("https://example.org")}}},
                      {"jane@example.com", "jane@example.com "});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (AnnotStripReport{.annotations_modified = 0, .annotations_removed = 1, .uris_neutralised = 0}));
  EXPECT_EQ(annotations(0), (std::vector<AnnotationSummary>{{FPDF_ANNOT_LINK, "", "https://example.org"}}));
}

// Page 0 loses its annotations at indices 1, 3 and 4 while 0 and 2 survive in order. The empty
// middle page is passed over. On the third page the link matches through its host name and is
// neutralised, not removed.
TEST_F(AnnotStrip, DeletionsFromTheTopKeepTheOtherIndicesOnEveryPage) {
  const FixturePage five = {.annotations = {note("/Contents (keep 0)"), note("/Contents (drop acme 1)"),
                                            note("/Contents (keep 2)"), note("/Contents (drop acme 3)"),
                                            note("/Contents (drop acme 4)")}};
  const FixturePage second = {.annotations = {note("/Contents (keep)"), link("https://acme.example")}};
  auto report = strip({five, FixturePage{}, second}, {"ACME"});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (AnnotStripReport{.annotations_modified = 1, .annotations_removed = 3, .uris_neutralised = 1}));
  EXPECT_EQ(annotations(0),
            (std::vector<AnnotationSummary>{{FPDF_ANNOT_TEXT, "keep 0", ""}, {FPDF_ANNOT_TEXT, "keep 2", ""}}));
  EXPECT_EQ(annotations(2), (std::vector<AnnotationSummary>{{FPDF_ANNOT_TEXT, "keep", ""}, {FPDF_ANNOT_LINK, "", ""}}));
}

// Every string in the annotation dictionary counts, including unknown keys, nested dictionaries,
// actions, additional actions and /Next chains. A link whose only match is inside its chained
// action keeps its place with an empty URI.
TEST_F(AnnotStrip, EveryStringOfAnAnnotationAndOfItsActionsCounts) {
  struct Case {
    const char* name;
    std::string annotation;
    std::vector<AnnotationSummary> left;  // what stays on the page
  };
  // The parentheses inside the script are backslash-escaped so the literal string stays balanced.
  const std::string chained =
      "/A << /S /URI /URI (https://ok.example) /Next << /S /JavaScript /JS (mail\\('jane.doe@example.com'\\)) >> >>";
  const std::vector<Case> cases = {
      {"subject", note("/Contents (harmless) /Subj (Jane Doe)"), {}},
      {"rich text", note("/RC (<p>JANE DOE</p>)"), {}},
      {"default style", note("/DS (x: Jane Doe)"), {}},
      {"a key of the writer's own", note("/PieceOfMind (jane doe)"), {}},
      {"caption in place", note("/MK << /CA (Jane Doe) >>"), {}},
      {"a note's action", note("/A << /S /URI /URI (mailto:jane.doe@example.com) >>"), {}},
      {"additional actions", note("/AA << /E << /S /JavaScript /JS (Jane Doe) >> >>"), {}},
      {"a link's chained action",
       "<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] " + chained + " >>",
       {{FPDF_ANNOT_LINK, "", ""}}},
      {"a link's subject", link("https://ok.example", "/Subj (Jane Doe)"), {}},
      {"nothing of it",
       note("/Subj (John Roe) /A << /S /URI /URI (https://ok.example) >>"),
       {{FPDF_ANNOT_TEXT, "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = strip({FixturePage{.annotations = {c.annotation}}}, {"Jane Doe", "jane.doe@example.com"});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(annotations(0), c.left);
  }
}

// An appearance stream with Helvetica as /F1 that shows `text`.
QPDFObjectHandle appearance(QPDF& pdf, const std::string& text) {
  // Wraps the drawing operators in a form XObject stream with a 160 by 30 box, then attaches
  // resources whose /F1 is an indirect Type1 Helvetica font.
  QPDFObjectHandle stream = testing::add_stream(pdf, "BT /F1 10 Tf 4 8 Td (" + text + ") Tj ET", true,
                                                "<< /Type /XObject /Subtype /Form /BBox [0 0 160 30] >>");
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey(
      "/F1", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
  stream.getDict().replaceKey("/Resources", resources);
  return stream;
}

// One page with one stamp, its entries `extra` and its /AP as `appearances` makes it.
std::string stamped(const std::string& extra, const std::function<QPDFObjectHandle(QPDF&)>& appearances) {
  // Starts from a one-page fixture and edits it with QPDF. /AP is set only when an appearance
  // maker is given.
  return testing::edit_pdf(make_pdf({FixturePage{}}), [&](QPDF& pdf) {
    QPDFObjectHandle stamp = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp " + extra + " >>");
    if (appearances) stamp.replaceKey("/AP", appearances(pdf));
    testing::add_annotation(pdf, 0, stamp);
  });
}

TEST_F(AnnotStrip, AnAnnotationWhoseAppearanceDrawsANeedleGoesInEveryState) {
  using Make = std::function<QPDFObjectHandle(QPDF&)>;
  // Returns a maker that puts a single form showing `text` as the /N appearance.
  const auto normal = [](const std::string& text) -> Make {
    return [text](QPDF& pdf) {
      QPDFObjectHandle ap = QPDFObjectHandle::parse("<< >>");
      ap.replaceKey("/N", appearance(pdf, text));
      return ap;
    };
  };
  struct Case {
    const char* name;
    Make appearances;
    bool removed;
  };
  // The needle appears in the normal appearance, only in the down appearance of one state while
  // the normal one is harmless, and only in a form XObject that the outer appearance lists in its
  // resources. The last case draws other text and must stay.
  const std::vector<Case> cases = {
      {"the normal appearance", normal("APPROVED JANE DOE"), true},
      {"the down appearance of one state",
       [](QPDF& pdf) {
         QPDFObjectHandle ap = QPDFObjectHandle::parse("<< /N << >> /D << >> >>");
         ap.getKey("/N").replaceKey("/Off", appearance(pdf, "APPROVED"));
         ap.getKey("/D").replaceKey("/On", appearance(pdf, "Jane Doe 05/02/2024"));
         return ap;
       },
       true},
      {"a form the appearance paints",
       [](QPDF& pdf) {
         QPDFObjectHandle outer = appearance(pdf, "APPROVED");
         QPDFObjectHandle resources = outer.getDict().getKey("/Resources");
         resources.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
         resources.getKey("/XObject").replaceKey("/Fm1", appearance(pdf, "JANE DOE"));
         QPDFObjectHandle ap = QPDFObjectHandle::parse("<< >>");
         ap.replaceKey("/N", outer);
         return ap;
       },
       true},
      {"an appearance that draws other text", normal("APPROVED JOHN ROE"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // /F 4 sets the Print flag, so the appearance is what gets drawn.
    auto report = strip_file(stamped("/Rect [300 400 460 430] /F 4", c.appearances), {"Jane Doe"});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->annotations_removed, c.removed ? 1u : 0u);
    EXPECT_EQ(annotations(0).size(), c.removed ? 0u : 1u);
  }
}

// No needles are passed; only the finding area can cause a removal. The stamp goes if its
// rectangle, normalised whatever the corner order, overlaps the area and it is printed and not
// hidden. /F 6 has both the Print and Hidden flags set.
TEST_F(AnnotStrip, APrintedAnnotationOverAFindingGoesAsItIsDrawnOverTheBox) {
  struct Case {
    const char* name;
    std::string entries;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"printed over it", "/Rect [150 690 300 720] /F 4", true},
      {"printed over it, corners given the other way", "/Rect [300 720 150 690] /F 4", true},
      {"printed beside it", "/Rect [210 690 300 720] /F 4", false},
      {"not printed", "/Rect [150 690 300 720] /F 0", false},
      {"printed but hidden", "/Rect [150 690 300 720] /F 6", false},
  };
  // One rectangle on page 0. With the area reaching x = 200, a stamp starting at 150 overlaps it,
  // while one starting at 210 lies beside it.
  const FindingAreas areas = {{0u, {RectPt{100, 700, 200, 712}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = strip_file(stamped(c.entries, [](QPDF& pdf) {
                               QPDFObjectHandle ap = QPDFObjectHandle::parse("<< >>");
                               ap.replaceKey("/N", appearance(pdf, "APPROVED"));
                               return ap;
                             }),
                             {}, areas);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->annotations_removed, c.removed ? 1u : 0u);
  }
}

TEST_F(AnnotStrip, PopupsRepliesAndChildrenOfARemovedAnnotationLeaveTheSavedFile) {
  // Objects from 6 on are the page's annotations, in /Annots order. The
  // strip removes the matching ones before the save; what names them goes
  // from the saved file.
  const auto popup = [](int parent) {
    // `parent` is the object number of the comment this popup belongs to.
    return testing::FixtureObject{"<< /Type /Annot /Subtype /Popup /Rect [40 40 140 100] /Parent " +
                                  std::to_string(parent) + " 0 R >>"};
  };
  const auto comment = [](const std::string& extra) { return testing::FixtureObject{note(extra)}; };
  struct Case {
    const char* name;
    std::vector<testing::FixtureObject> annotations;
    std::uint64_t removed;
    std::vector<AnnotationSummary> kept;
  };
  // The first annotation is object 6 and the next is 7, so popup(6) belongs to the first comment.
  // Removal is counted once by the strip in memory and once by the file pass for dependants left
  // behind.
  const std::vector<Case> cases = {
      {"a comment and its popup", {comment("/T (Jane Roe) /Contents (SSN 123-45-6789) /Popup 7 0 R"), popup(6)}, 2, {}},
      {"the popup listed before its comment", {popup(7), comment("/Contents (SSN 123-45-6789) /Popup 6 0 R")}, 2, {}},
      {"a reply, its popup and a reply to the reply",
       {comment("/Contents (from Jane Roe) /Popup 7 0 R"), popup(6), comment("/IRT 6 0 R /Contents (Agreed)"),
        comment("/IRT 8 0 R /Contents (Me too)")},
       4,
       {}},
      {"a child that names it as /Parent",
       {comment("/T (Jane Roe)"), comment("/Parent 6 0 R /Contents (child)")},
       2,
       {}},
      {"another comment keeps its popup",
       {comment("/Contents (SSN 123-45-6789) /Popup 7 0 R"), popup(6), comment("/Contents (fine) /Popup 9 0 R"),
        popup(8)},
       2,
       {{FPDF_ANNOT_TEXT, "fine", ""}, {FPDF_ANNOT_POPUP, "", ""}}},
      {"a popup of a comment that stays",
       {comment("/Contents (fine) /Popup 7 0 R"), popup(6)},
       0,
       {{FPDF_ANNOT_TEXT, "fine", ""}, {FPDF_ANNOT_POPUP, "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string annots = "/Annots [";
    // Lists each fixture annotation on the page as an indirect reference, numbered from 6 in
    // order.
    for (size_t i = 0; i < c.annotations.size(); ++i) annots += std::to_string(6 + i) + " 0 R ";
    std::vector<testing::FixtureObject> objects = testing::one_page_objects("", annots + "]");
    objects.insert(objects.end(), c.annotations.begin(), c.annotations.end());
    auto report = strip_file(testing::make_pdf_from_objects(objects), {"jane roe", "123-45-6789"});
    ASSERT_TRUE(report.has_value()) << report.error();
    const auto saved = dir.path() / "saved.pdf";
    // The strip only takes matching annotations off the page. The file pass after saving removes
    // popups, replies and /Parent children whose annotation is no longer listed. Their sum must
    // equal the expected total.
    ASSERT_TRUE(save_document_replacing(document.get(), saved).has_value());
    auto dependants = drop_references_to_unlisted_annotations_in_file(saved);
    ASSERT_TRUE(dependants.has_value()) << dependants.error();
    EXPECT_EQ(report->annotations_removed + *dependants, c.removed);
    const std::string bytes = testing::read_file(saved);
    // None of these strings may survive anywhere in the saved bytes, including in unlisted
    // objects.
    for (const char* gone : {"Jane Roe", "123-45-6789", "Agreed", "Me too", "child"}) {
      EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
    }
    // Reloads the saved file so that the kept annotations are read as a reader would see them.
    document = std::move(*pdfium::load_document(saved));
    EXPECT_EQ(annotations(0), c.kept);
  }
}

TEST_F(AnnotStrip, NothingInTheSavedFileReachesARemovedAnnotation) {
  // 9, 10, 11 and 15 are listed on the page; 12, 13 and 14 are annotations
  // the strip took off it. The structure tree refers to 12 (with parent-tree
  // key 0) and to the listed link 9; the listed popup 10 names 13 as its
  // parent, 15 replies to 10, and the listed note 11 names 14 as its popup.
  std::vector<testing::FixtureObject> objects =
      testing::one_page_objects("/StructTreeRoot 6 0 R", "/Annots [9 0 R 10 0 R 11 0 R 15 0 R]");
  const std::vector<testing::FixtureObject> more = {
      {"<< /Type /StructTreeRoot /K [7 0 R 8 0 R] /ParentTree << /Nums [0 7 0 R 1 8 0 R] >> >>"},
      {"<< /Type /StructElem /S /Link /P 6 0 R /K [<< /Type /OBJR /Obj 12 0 R >> 0] >>"},
      {"<< /Type /StructElem /S /Link /P 6 0 R /K << /Type /OBJR /Obj 9 0 R >> >>"},
      {"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /StructParent 1 /Contents (kept link) >>"},
      {"<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /Parent 13 0 R >>"},
      {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Popup 14 0 R /Contents (kept note) >>"},
      {"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /StructParent 0 /Contents (mail jane@x.org) >>"},
      {"<< /Subtype /Text /Rect [0 0 9 9] /Contents (SSN 123-45-6789) >>"},
      {"<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /Contents (Jane Roe wrote) >>"},
      {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /IRT 10 0 R /Contents (a reply) >>"}};
  objects.insert(objects.end(), more.begin(), more.end());
  const auto path = dir.write("saved.pdf", testing::make_pdf_from_objects(objects));

  // Only the file pass runs here, on a file where 12, 13 and 14 are not listed on the page.
  auto removed = drop_references_to_unlisted_annotations_in_file(path);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, 2u);  // the popup 10 and the reply 15
  const std::string bytes = testing::read_file(path);
  for (const char* gone : {"jane@x.org", "123-45-6789", "Jane Roe", "a reply"}) {
    EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
  }
  for (const char* kept : {"kept link", "kept note"}) EXPECT_NE(bytes.find(kept), std::string::npos) << kept;

  auto pdf = testing::load_pdf(path);
  QPDFObjectHandle root = pdf->getRoot().getKey("/StructTreeRoot");
  // The object reference to the unlisted 12 is dropped from the element's kids, leaving only the
  // marked-content id 0.
  EXPECT_EQ(root.getKey("/K").getArrayItem(0).getKey("/K").unparse(), "[ 0 ]");
  // The reference to the listed link 9 stays, still indirect.
  EXPECT_TRUE(root.getKey("/K").getArrayItem(1).getKey("/K").getKey("/Obj").isIndirect());
  QPDFObjectHandle nums = root.getKey("/ParentTree").getKey("/Nums");
  // The parent-tree entry for key 0, which reached the unlisted 12, is removed, leaving the key-1
  // pair.
  ASSERT_EQ(nums.getArrayNItems(), 2);
  EXPECT_EQ(nums.getArrayItem(0).getIntValue(), 1);
  QPDFObjectHandle page = pdf->getAllPages()[0];
  // Four listed annotations become two: the popup whose parent is unlisted, and the reply to it,
  // are removed.
  EXPECT_EQ(page.getKey("/Annots").getArrayNItems(), 2);
  // qpdf's own check must find no structural fault in the rewritten file.
  EXPECT_EQ(testing::qpdf_check_failure(path), std::nullopt);

  // Run again, nothing is left to drop and the file stays as it is.
  auto again = drop_references_to_unlisted_annotations_in_file(path);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(testing::read_file(path), bytes);
}

TEST_F(AnnotStrip, DocumentsWithoutAnnotationsGiveTheZeroReport) {
  // The needle appears only in page text. With no annotations on any page the report stays all
  // zero.
  auto report = strip({FixturePage{.texts = {{"acme"}}}, FixturePage{}}, {"acme"});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, AnnotStripReport{});
}

TEST_F(AnnotStrip, APageThatCannotBeLoadedFailsWithItsZeroBasedIndex) {
  // The first page-tree entry is not a page dictionary.
  const std::string broken = "%PDF-1.4\n"
                             "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj\n"
                             "3 0 obj 42 endobj\n"
                             "4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n"
                             "trailer << /Root 1 0 R >>\n%%EOF\n";
  auto path = dir.write("broken.pdf", broken);
  document = std::move(*pdfium::load_document(path));
  // pdfium still counts two pages even though object 3 is an integer, so the failure comes from
  // loading the page, not from counting.
  ASSERT_EQ(pdfium::api().FPDF_GetPageCount(document.get()), 2);
  const std::vector<std::string> needles = {"acme"};
  auto report = strip_annotations(document.get(), prepare_needles(needles), path);
  ASSERT_FALSE(report.has_value());
  // The error names the page by its zero-based index.
  EXPECT_TRUE(report.error().starts_with("Couldn't read page 0: ")) << report.error();
}

}  // namespace
}  // namespace quorvane
