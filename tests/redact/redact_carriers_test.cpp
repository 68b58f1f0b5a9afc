// Whole redactions of documents whose redacted strings also sit outside the
// page content, in the shapes that office suites and other writers give
// them: after the save neither the verifier nor an outsider finds them.
#include "redact/redact.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::make_pdf;

const FixturePage kPage = {.texts = {{"Comment by Jane Roe about SSN 123-45-6789", 72, 700, 12},
                                     {"Mail jane.roe@example.com for Project Nightjar", 72, 660, 12},
                                     {"Nothing else to see", 72, 620, 12}}};

QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

// The comment an office suite writes: a note with its author and text, and
// its popup, which names the note as its /Parent.
void comment_with_popup(QPDF& pdf) {
  QPDFObjectHandle note =
      testing::add_annotation(pdf, 0,
                              parse("<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /T (Jane Roe) "
                                    "/Contents (SSN 123-45-6789) >>"));
  QPDFObjectHandle popup =
      testing::add_annotation(pdf, 0, parse("<< /Type /Annot /Subtype /Popup /Rect [420 600 560 700] >>"));
  popup.replaceKey("/Parent", note);
  note.replaceKey("/Popup", popup);
}

// A tagged mailto link: the structure tree's /Link element refers to it.
void link_in_structure_tree(QPDF& pdf) {
  QPDFObjectHandle link = testing::link_annotation("mailto:jane.roe@example.com", "[72 655 300 672]");
  link.replaceKey("/Contents", testing::pdf_string("Mail jane.roe@example.com"));
  link.replaceKey("/StructParent", QPDFObjectHandle::newInteger(0));
  link = testing::add_annotation(pdf, 0, link);
  QPDFObjectHandle root = pdf.makeIndirectObject(parse("<< /Type /StructTreeRoot >>"));
  QPDFObjectHandle element = pdf.makeIndirectObject(parse("<< /Type /StructElem /S /Link >>"));
  QPDFObjectHandle reference = parse("<< /Type /OBJR >>");
  reference.replaceKey("/Obj", link);
  element.replaceKey("/K", QPDFObjectHandle::newArray({reference}));
  element.replaceKey("/P", root);
  root.replaceKey("/K", QPDFObjectHandle::newArray({element}));
  root.replaceKey("/ParentTree", parse("<< /Nums [0 null] >>"));
  root.getKey("/ParentTree").getKey("/Nums").setArrayItem(1, element);
  pdf.getRoot().replaceKey("/StructTreeRoot", root);
  pdf.getRoot().replaceKey("/MarkInfo", parse("<< /Marked true >>"));
}

void optional_content_in_catalog(QPDF& pdf) {
  QPDFObjectHandle group = pdf.makeIndirectObject(parse("<< /Type /OCG /Name (Nightjar layer) >>"));
  QPDFObjectHandle properties = parse("<< /OCGs [null] /D << /Order [null] >> >>");
  properties.getKey("/OCGs").setArrayItem(0, group);
  properties.getKey("/D").getKey("/Order").setArrayItem(0, group);
  pdf.getRoot().replaceKey("/OCProperties", properties);
}

void page_labels_in_catalog(QPDF& pdf) {
  pdf.getRoot().replaceKey("/PageLabels", parse("<< /Nums [0 << /S /D /P (Nightjar-) >>] >>"));
}

void outline_in_catalog(QPDF& pdf) {
  QPDFObjectHandle item = pdf.makeIndirectObject(parse("<< /Title (Chapter for Jane Roe) >>"));
  item.replaceKey("/Dest", QPDFObjectHandle::newArray({pdf.getAllPages()[0], QPDFObjectHandle::newName("/Fit")}));
  QPDFObjectHandle outlines = parse("<< /Type /Outlines /Count 1 >>");
  outlines.replaceKey("/First", item);
  outlines.replaceKey("/Last", item);
  pdf.getRoot().replaceKey("/Outlines", outlines);
}

// Private data of a writer that no cleaning step knows about.
void private_writer_data(QPDF& pdf) {
  pdf.getRoot().replaceKey("/PieceInfo",
                           parse("<< /Writer << /Private << /Note (Draft for Nightjar) /Who (JANE ROE) >> >> >>"));
}

// Where a writer keeps a value outside every object: the trailer.
void trailer_string(QPDF& pdf) { pdf.getTrailer().replaceKey("/Owner", parse("(Owner jane.roe@example.com)")); }

// A named destination whose name is the value, in a tree of two levels.
void destination_named_by_the_value(QPDF& pdf) {
  QPDFObjectHandle page = pdf.getAllPages()[0];
  QPDFObjectHandle leaf = pdf.makeIndirectObject(
      parse("<< /Limits [(jane.roe@example.com) (section-2)] /Names [(jane.roe@example.com) null (section-2) null] >>"));
  leaf.getKey("/Names").setArrayItem(1, QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")}));
  leaf.getKey("/Names").setArrayItem(3, QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/FitH")}));
  QPDFObjectHandle dests = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  dests.replaceKey("/Kids", QPDFObjectHandle::newArray({leaf}));
  QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
  names.replaceKey("/Dests", dests);
  pdf.getRoot().replaceKey("/Names", names);
}

// A design tool's data on the page: the value, and what the page never shows.
void page_piece_of_a_design_tool(QPDF& pdf) {
  QPDFObjectHandle data = pdf.makeIndirectObject(
      parse("<< /ClientEmail (jane.roe@example.com) /BillingRef (Heliotrope account 88213) >>"));
  QPDFObjectHandle piece = parse("<< /LastModified (D:20240422161000Z) >>");
  piece.replaceKey("/Private", data);
  QPDFObjectHandle pieces = QPDFObjectHandle::newDictionary();
  pieces.replaceKey("/Inkwell", piece);
  QPDFObjectHandle page = pdf.getAllPages()[0];
  page.replaceKey("/PieceInfo", pieces);
}

class Carriers : public testing::PdfiumTest {
 protected:
  // Every finding the detection rules make on the page, with two keywords.
  std::vector<Detection> findings() const {
    return detect_in_page(testing::page_text_of(input, 0), 0, {"Jane Roe", "Nightjar"}, true).value();
  }

  testing::TempDir dir;
  std::filesystem::path input;
  std::filesystem::path output = dir.path() / "redacted.pdf";
  testing::FakeOcr ocr;  // recognizes no words
};

TEST_F(Carriers, EveryRedactedStringLeavesTheSavedFile) {
  struct Case {
    const char* name;
    std::function<void(QPDF&)> carrier;
    // The count of the step that removes the carrier.
    std::function<std::uint64_t(const RedactionReport&)> cleaned;
    std::uint64_t expected_cleaned;
    // Whether only the last scrub, after a first verification with leaks, can reach it.
    bool scrubbed;
    // What goes with the carrier although no finding names it.
    std::vector<std::string> gone_with_it = {};
  };
  const std::vector<Case> cases = {
      {"a comment with its popup", comment_with_popup,
       [](const RedactionReport& r) { return r.annot_strip.annotations_removed; }, 2, false},
      {"a link the structure tree refers to", link_in_structure_tree,
       [](const RedactionReport& r) { return r.annot_strip.annotations_removed; }, 1, false},
      {"optional content written in the catalog", optional_content_in_catalog,
       [](const RedactionReport& r) { return r.deep_sanitize.ocg_strings_cleaned; }, 1, false},
      {"page labels written in the catalog", page_labels_in_catalog,
       [](const RedactionReport& r) { return r.deep_sanitize.page_label_prefixes_cleaned; }, 1, false},
      {"an outline written in the catalog", outline_in_catalog,
       [](const RedactionReport& r) { return r.deep_sanitize.outline_titles_cleaned; }, 1, false},
      {"private data of a writer", private_writer_data, [](const RedactionReport&) { return 0u; }, 0, true},
      {"a string of the trailer", trailer_string,
       [](const RedactionReport& r) { return r.deep_sanitize.trailer_strings_cleaned; }, 1, false},
      {"the key of a named destination", destination_named_by_the_value,
       [](const RedactionReport& r) { return r.deep_sanitize.name_tree_keys_cleaned; }, 1, false},
      {"a design tool's data of the page", page_piece_of_a_design_tool,
       [](const RedactionReport& r) { return r.deep_sanitize.page_pieces_dropped; }, 1, false, {"Heliotrope"}},
  };
  const std::vector<std::string> needles = {"Jane Roe", "123-45-6789", "jane.roe@example.com", "Nightjar"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input = dir.write("input.pdf", testing::edit_pdf(make_pdf({kPage}), c.carrier));
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings(), {});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(report->verify));
    EXPECT_FALSE(report->leak_summary.has_value());
    EXPECT_EQ(c.cleaned(*report), c.expected_cleaned);
    EXPECT_EQ(report->auto_retry_succeeded, c.scrubbed);
    const testing::OutsiderReport outsider = testing::outsider_check(output, needles);
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    for (const std::string& value : c.gone_with_it) {
      EXPECT_EQ(testing::qdf_bytes(output).find(value), std::string::npos) << value;
    }
    EXPECT_NE(testing::pdftotext(output).find("Nothing else to see"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvane
