// The texts a file holds besides its pages, read place by place from the
// shapes writers give them.
#include "pdf_objects/file_texts.h"

#include "support/fixtures.h"
#include "support/leak_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

// Builds small documents that each put text in one place outside the page content, then checks
// that read_file_texts returns exactly those texts, each tagged with its place and in a set order.
// The places are the outline, notes and their replies, links, page labels, optional-content
// groups, scripts, structure alternates and the trailer. Each with_ helper edits a QPDF in place.
// The table test applies the helper to the same one-page document through edit_pdf, writes the
// result to a temporary file and reads it back. The plain document must give an empty list, and
// bytes that are not a PDF must give an error.
QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

// The first item has a child and a /Next sibling, and the sibling's /Next points back to it. The
// expected list reads the child right after its parent and before the sibling. The child's title
// is a hex UTF-16 string with a byte order mark and is expected as decoded text.
void with_outline(QPDF& pdf) {
  QPDFObjectHandle first = pdf.makeIndirectObject(parse("<< /Title (Refund card 6495-3091-6528-8923) >>"));
  QPDFObjectHandle child = pdf.makeIndirectObject(parse("<< /Title <FEFF004100630074006500200031> >>"));
  QPDFObjectHandle second = pdf.makeIndirectObject(parse("<< /Title (Appendix) >>"));
  first.replaceKey("/Next", second);
  first.replaceKey("/First", child);
  second.replaceKey("/Next", first);  // a cycle is read once
  // Only the outline items are indirect objects; the /Outlines dictionary stays direct inside the
  // catalog.
  QPDFObjectHandle outlines = parse("<< /Type /Outlines >>");
  outlines.replaceKey("/First", first);
  pdf.getRoot().replaceKey("/Outlines", outlines);
}

// Builds a note with an author (/T) and contents, a reply to it through /IRT with rich text in
// /RC, and a popup that points back to the note by /Parent. The expected order is the note's
// contents, then its author, then the reply's subject, then its rich text; the popup adds nothing.
void with_note_with_reply_and_popup(QPDF& pdf) {
  QPDFObjectHandle note = testing::add_annotation(
      pdf, 0, parse("<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /T (Reviewer) /Contents (Call at (212) 555-0135) >>"));
  QPDFObjectHandle reply = testing::add_annotation(
      pdf, 0, parse("<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Subj (Reply) /RT /R >>"));
  reply.replaceKey("/IRT", note);
  // The rich text is stored compressed, so the reader must decode /RC to get the markup back.
  reply.replaceKey("/RC", testing::add_stream(pdf, "<body><p>Seen</p></body>", true));
  QPDFObjectHandle popup = testing::add_annotation(pdf, 0, parse("<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] >>"));
  popup.replaceKey("/Parent", note);
}

// The link's action chains a second URI action under /Next, and both URIs are expected, the
// chained one last.
void with_link(QPDF& pdf) {
  QPDFObjectHandle link = testing::link_annotation("mailto:jane.roe@example.com");
  link.getKey("/A").replaceKey("/Next", parse("<< /S /URI /URI (https://example.com/next) >>"));
  testing::add_annotation(pdf, 0, link);
}

// The labels sit in a kid of the number tree rather than in a root /Nums, so the reader must
// descend /Kids. Only the prefix /P is expected as text.
void with_page_labels(QPDF& pdf) {
  QPDFObjectHandle kid = pdf.makeIndirectObject(parse("<< /Nums [0 << /S /D /P (Case-) >>] >>"));
  QPDFObjectHandle tree = parse("<< /Kids [null] >>");
  // The text is parsed without a document, so the reference goes in by setArrayItem over a null
  // placeholder.
  tree.getKey("/Kids").setArrayItem(0, kid);
  pdf.getRoot().replaceKey("/PageLabels", tree);
}

// The group's /Name is the one text expected; the empty default configuration /D yields none.
void with_layers(QPDF& pdf) {
  QPDFObjectHandle group = pdf.makeIndirectObject(parse("<< /Type /OCG /Name (Nightjar layer) >>"));
  QPDFObjectHandle properties = parse("<< /OCGs [null] /D << >> >>");
  properties.getKey("/OCGs").setArrayItem(0, group);
  pdf.getRoot().replaceKey("/OCProperties", properties);
}

// Puts scripts in five places: a named script in the /Names tree with its code in a compressed
// stream, /OpenAction, a catalog /AA entry, a page /AA entry and a form field's /AA. The expected
// order puts the page script first, then the named, open, document and field scripts, which is not
// the order they are added here.
void with_scripts(QPDF& pdf) {
  QPDFObjectHandle named = parse("<< /S /JavaScript >>");
  named.replaceKey("/JS", testing::add_stream(pdf, "var ssn = '001-43-9286';", true));
  QPDFObjectHandle tree = parse("<< /Names [(init) null] >>");
  tree.getKey("/Names").setArrayItem(1, named);
  pdf.getRoot().replaceKey("/Names", parse("<< >>"));
  pdf.getRoot().getKey("/Names").replaceKey("/JavaScript", tree);
  // The doubled backslashes give PDF string escapes, which parse to plain parentheses, as the
  // expected text shows.
  pdf.getRoot().replaceKey("/OpenAction", parse("<< /S /JavaScript /JS (app.alert\\('open'\\)) >>"));
  pdf.getRoot().replaceKey("/AA", parse("<< /WC << /S /JavaScript /JS (close\\(\\)) >> >>"));
  QPDFObjectHandle page = pdf.getAllPages()[0];
  page.replaceKey("/AA", parse("<< /O << /S /JavaScript /JS (page\\(\\)) >> >>"));
  QPDFObjectHandle field =
      pdf.makeIndirectObject(parse("<< /T (total) /AA << /C << /S /JavaScript /JS (sum\\(\\)) >> >> >>"));
  QPDFObjectHandle form = parse("<< /Fields [null] >>");
  form.getKey("/Fields").setArrayItem(0, field);
  pdf.getRoot().replaceKey("/AcroForm", form);
}

// /Alt, /ActualText and /E are expected in that order; the element's /T is not among the expected
// texts.
void with_alternate_texts(QPDF& pdf) {
  QPDFObjectHandle root = pdf.makeIndirectObject(parse("<< /Type /StructTreeRoot >>"));
  QPDFObjectHandle figure = pdf.makeIndirectObject(
      parse("<< /Type /StructElem /S /Figure /Alt (Photo of Jane Roe) /ActualText (JR) /E (Jane Roe) /T (no) >>"));
  root.replaceKey("/K", QPDFObjectHandle::newArray({figure}));
  pdf.getRoot().replaceKey("/StructTreeRoot", root);
}

// EXPECT_EQ on the whole vector checks order and place as well as text, so any stray text from the
// base document would fail every case.
TEST(FileTexts, EachPlaceIsReadAsAReaderShowsIt) {
  using enum FilePlace;
  struct Case {
    const char* name;
    std::function<void(QPDF&)> edit;
    std::vector<FileText> expected;
  };
  const std::vector<Case> cases = {
      {"an outline with a child and a cycle", with_outline,
       {{bookmarks, "Refund card 6495-3091-6528-8923"}, {bookmarks, "Acte 1"}, {bookmarks, "Appendix"}}},
      {"a note, its reply and its popup", with_note_with_reply_and_popup,
       {{notes, "Call at (212) 555-0135"}, {notes, "Reviewer"}, {notes, "Reply"}, {notes, "<body><p>Seen</p></body>"}}},
      {"a link and the action it runs next", with_link,
       {{links, "mailto:jane.roe@example.com"}, {links, "https://example.com/next"}}},
      {"page labels in a tree with kids", with_page_labels, {{page_labels, "Case-"}}},
      {"an optional-content group", with_layers, {{layers, "Nightjar layer"}}},
      {"named, open, document, page and field scripts", with_scripts,
       {{scripts, "page()"},
        {scripts, "var ssn = '001-43-9286';"},
        {scripts, "app.alert('open')"},
        {scripts, "close()"},
        {scripts, "sum()"}}},
      {"the alternate texts of a structure element", with_alternate_texts,
       {{alt_texts, "Photo of Jane Roe"}, {alt_texts, "JR"}, {alt_texts, "Jane Roe"}}},
      {"strings of the trailer, but its digests and the objects it names",
       [](QPDF& pdf) {
         // A Unicode text string in the trailer is expected back unchanged.
         pdf.getTrailer().replaceKey("/ClientRef", QPDFObjectHandle::newUnicodeString("Bill to 415-555-0173"));
         // Strings nested in a direct array and in a direct dictionary inside it both count.
         pdf.getTrailer().replaceKey("/Owner", parse("[ (Jane Roe) << /Desk (Room 4) >> ]"));
         // /Info is a reference, and its /Author is not expected, so the trailer's texts stop at
         // objects it names.
         pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(parse("<< /Author (Not here) >>")));
       },
       {{trailer, "Bill to 415-555-0173"}, {trailer, "Jane Roe"}, {trailer, "Room 4"}}},
  };
  // Page text is not a file text, as the empty result for this plain document confirms further
  // down.
  const std::string plain = testing::make_pdf({{.texts = {{"Nothing else to see", 72, 700, 12}}}});
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes the same file name in one directory, replacing the previous case's file.
    auto texts = read_file_texts(dir.write("input.pdf", testing::edit_pdf(plain, c.edit)));
    ASSERT_TRUE(texts.has_value()) << texts.error();
    EXPECT_EQ(*texts, c.expected);
  }
  auto none = read_file_texts(dir.write("plain.pdf", plain));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Bytes that do not parse give an error, not an empty list.
  EXPECT_FALSE(read_file_texts(dir.write("not.pdf", "not a pdf")).has_value());
}

}  // namespace
}  // namespace quorvane
