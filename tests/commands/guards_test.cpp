/*
 * Tests for the form classifier and the compatibility refusals, using small PDFs built from raw
 * object strings plus, when it is present, a corpus of sample files. Each fixture call writes the
 * bytes to a new file, loads it with its form environment, and runs classify_acroform or
 * check_compatibility on it. The helpers text_objects, empty_strings and overprinted build content
 * streams, and pages_pdf wraps one stream per page into a document. The case tables set the exact
 * thresholds and the order in which the refusals are checked.
 */
#include "commands/guards.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::RawPage;

class GuardsTest : public testing::PdfiumTest {
 protected:
  // Each call writes a distinct file (doc0.pdf, doc1.pdf, and so on) from counter_, so no call
  // rewrites a file that an earlier call loaded.
  pdfium::LoadedDocument open(const std::string& bytes) {
    auto path = dir_.write("doc" + std::to_string(counter_++) + ".pdf", bytes);
    auto loaded = pdfium::load_document_with_forms(path);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return std::move(*loaded);
  }
  AcroFormKind classify(const std::string& bytes) {
    auto loaded = open(bytes);
    return classify_acroform(loaded.get(), loaded.form_handle());
  }
  std::optional<std::string> compatibility(const std::string& bytes) {
    auto loaded = open(bytes);
    return check_compatibility(loaded.get());
  }

  testing::TempDir dir_;
  int counter_ = 0;
};

// Turns a kind into a name, so that EXPECT_STREQ prints a readable kind on failure; "?" covers any
// value outside the four listed.
const char* kind_name(AcroFormKind kind) {
  switch (kind) {
    case AcroFormKind::None:
      return "None";
    case AcroFormKind::Fillable:
      return "Fillable";
    case AcroFormKind::Signed:
      return "Signed";
    case AcroFormKind::Xfa:
      return "Xfa";
  }
  return "?";
}

// Object 8 a text field widget, 9 a checkbox, 10 a push button, 11 a
// signature field, all on page 3.
const std::vector<std::string> kFieldObjects = {
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane) /Rect [100 600 300 620] /P 3 0 R >>",
    "<< /Type /Annot /Subtype /Widget /FT /Btn /T (tick) /V /Yes /AS /Yes /Rect [100 560 112 572] /P 3 0 R >>",
    "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (push) /Rect [100 520 160 540] /P 3 0 R >>",
    "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /Rect [100 480 200 500] /P 3 0 R >>",
};

// The cases require a field entry and a widget on a page for Fillable, except that a signature
// field counts as Signed even without a widget. An /XFA entry alone leaves the form as a plain
// AcroForm; only /NeedsRendering true gives Xfa.
TEST_F(GuardsTest, ClassifiesEachFormKind) {
  struct Case {
    const char* name;
    std::string catalog;
    std::string annots;
    AcroFormKind expected;
  };
  const Case cases[] = {
      {"no form", "", "", AcroFormKind::None},
      {"fields but no widget on any page", "/AcroForm << /Fields [8 0 R] >>", "", AcroFormKind::None},
      {"widget not bound to a field", "/AcroForm << /Fields [] >>", "/Annots [8 0 R]", AcroFormKind::None},
      {"text field", "/AcroForm << /Fields [8 0 R] >>", "/Annots [8 0 R]", AcroFormKind::Fillable},
      {"checkbox only", "/AcroForm << /Fields [9 0 R] >>", "/Annots [9 0 R]", AcroFormKind::Fillable},
      {"push button only", "/AcroForm << /Fields [10 0 R] >>", "/Annots [10 0 R]", AcroFormKind::Fillable},
      {"signed with a text field", "/AcroForm << /Fields [8 0 R 11 0 R] >>", "/Annots [8 0 R 11 0 R]",
       AcroFormKind::Signed},
      {"signature field without widget", "/AcroForm << /Fields [11 0 R] >>", "", AcroFormKind::Signed},
      {"foreground XFA with a widget", "/AcroForm << /Fields [8 0 R] /XFA (<xdp/>) >>", "/Annots [8 0 R]",
       AcroFormKind::Fillable},
      {"foreground XFA without widgets", "/AcroForm << /Fields [] /XFA (<xdp/>) >>", "", AcroFormKind::None},
      {"full XFA, signed", "/NeedsRendering true /AcroForm << /Fields [11 0 R] /XFA (<xdp/>) >>", "/Annots [11 0 R]",
       AcroFormKind::Xfa},
  };
  for (const Case& c : cases) {
    const std::string pdf = testing::make_one_page_pdf(
        RawPage{.content = "", .catalog_entries = c.catalog, .page_entries = c.annots, .extra_objects = kFieldObjects});
    EXPECT_STREQ(kind_name(classify(pdf)), kind_name(c.expected)) << c.name;
  }
}

// Skips when no corpus directory exists; a single missing file is reported as a failure, and the
// loop goes on to the rest.
TEST_F(GuardsTest, ClassifiesTheCorpusForms) {
  auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    AcroFormKind expected;
  };
  const Case cases[] = {
      {"text_form.pdf", AcroFormKind::Fillable},     {"click_form.pdf", AcroFormKind::Fillable},
      {"combobox_form.pdf", AcroFormKind::Fillable}, {"multiple_form_types.pdf", AcroFormKind::Fillable},
      {"two_signatures.pdf", AcroFormKind::Signed},  {"simple_xfa.pdf", AcroFormKind::Xfa},
      {"hello_world.pdf", AcroFormKind::None},
  };
  for (const Case& c : cases) {
    const auto path = *corpus / "pdfium" / c.file;
    if (!std::filesystem::exists(path)) {
      ADD_FAILURE() << "missing corpus file " << path;
      continue;
    }
    auto loaded = pdfium::load_document_with_forms(path);
    ASSERT_TRUE(loaded.has_value()) << c.file << ": " << loaded.error();
    EXPECT_STREQ(kind_name(classify_acroform(loaded->get(), loaded->form_handle())), kind_name(c.expected)) << c.file;
  }
}

// `empty` text objects that show glyphs without Unicode and `readable`
// ordinary ones, each a separate object, in render mode `mode`.
std::string text_objects(int empty, int readable, int mode = 0) {
  std::string content;
  // Each object sits 14 points below the previous one, starting at y 700, so 30 objects reach down
  // to y 294, still on the page.
  for (int i = 0; i < empty; ++i) {
    content +=
        "BT /F0 12 Tf " + std::to_string(mode) + " Tr 72 " + std::to_string(700 - 14 * i) + " Td <00000000> Tj ET\n";
  }
  for (int i = 0; i < readable; ++i) {
    content += "BT /F1 12 Tf 300 " + std::to_string(700 - 14 * i) + " Td (Readable) Tj ET\n";
  }
  return content;
}

// Text objects that show an empty string, so their bounds have no width.
std::string empty_strings(int count) {
  std::string content;
  for (int i = 0; i < count; ++i) content += "BT /F1 12 Tf 72 " + std::to_string(700 - 20 * i) + " Td () Tj ET\n";
  return content;
}

// `count` headings drawn twice, the second a little to the right, for a
// bold look, in font `font` (/F1 Helvetica or /F0 without Unicode).
std::string overprinted(int count, const std::string& font = "F1") {
  std::string content;
  const std::string text = font == "F1" ? "(Heading)" : "<00000000>";
  for (int i = 0; i < count; ++i) {
    const std::string y = std::to_string(700 - 20 * i);
    content += "BT /" + font + " 16 Tf 72 " + y + " Td " + text + " Tj ET\n";
    content += "BT /" + font + " 16 Tf 72.4 " + y + " Td " + text + " Tj ET\n";
  }
  return content;
}

// Objects are numbered from 1: the catalog is 1, the page tree 2, fonts and glyph 3 to 5, then
// each page and its content stream in turn. The first page is object 6 with content 7, the second
// is 8 with content 9, and so on.
std::string pages_pdf(const std::vector<std::string>& contents, const std::string& catalog = "") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalog + " >>", "",
                                      testing::helvetica_font(), testing::unmapped_font(5), testing::unmapped_glyph()};
  std::string kids;
  for (const std::string& content : contents) {
    const size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F0 4 0 R "
                      ">> >> /Contents " +
                      std::to_string(page + 1) + " 0 R >>");
    objects.push_back(testing::raw_stream(content));
  }
  // The page tree is filled in last, because its /Kids list is known only after every page has
  // been numbered.
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  return testing::make_raw_pdf(objects);
}

TEST_F(GuardsTest, RefusesPagesWithTooManyTextObjectsWithoutText) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    bool refused;
  };
  const Case cases[] = {
      {"5 of 5 empty", {text_objects(5, 0)}, true},
      {"4 of 4 empty", {text_objects(4, 0)}, false},
      {"5 of 16 empty (0.3125)", {text_objects(5, 11)}, true},
      {"5 of 17 empty (0.294)", {text_objects(5, 12)}, false},
      {"6 of 20 empty (exactly 0.3)", {text_objects(6, 14)}, false},
      {"4 empty on each of 6 pages", std::vector<std::string>(6, text_objects(4, 1)), false},
      {"a bad page after good ones", {text_objects(0, 3), text_objects(0, 1), text_objects(5, 0)}, true},
      {"invisible empty text", {text_objects(8, 0, 3)}, false},
      {"clipping-only empty text", {text_objects(8, 0, 7)}, false},
      {"empty strings with zero-width bounds", {empty_strings(8)}, false},
      {"no objects", {""}, false},
      {"readable text", {text_objects(0, 30)}, false},
      {"Helvetica headings drawn twice for a bold look", {overprinted(8)}, false},
      {"bold-look headings over readable text", {overprinted(6) + text_objects(0, 3)}, false},
      {"bold-look headings beside 5 of 16 empty", {overprinted(3) + text_objects(5, 5)}, true},
      {"glyphs without Unicode drawn twice", {overprinted(3, "F0")}, true},
  };
  for (const Case& c : cases) {
    auto refusal = compatibility(pages_pdf(c.pages));
    EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
    if (refusal) {
      // Every refusal from these pages must be the unreadable-font message, not any other reason.
      EXPECT_EQ(*refusal, kUnreadableFontRefusal) << c.name;
    }
  }
}

// The attachment entry points at filespec object 8, which embeds stream 9.
TEST_F(GuardsTest, RefusesAttachmentsBeforeLookingAtPages) {
  const std::string attachment = "/Names << /EmbeddedFiles << /Names [(notes.txt) 8 0 R] >> >>";
  const std::vector<std::string> objects = {
      "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 9 0 R >> >>",
      testing::raw_stream("secret notes", "/Type /EmbeddedFile"),
  };
  auto perfect = compatibility(testing::make_one_page_pdf(
      RawPage{.content = text_objects(0, 3), .catalog_entries = attachment, .extra_objects = objects}));
  ASSERT_TRUE(perfect.has_value());
  EXPECT_EQ(*perfect, kAttachmentsRefusal);

  // The attachment refusal wins over a page that would fail too.
  auto both = compatibility(testing::make_one_page_pdf(
      RawPage{.content = text_objects(9, 0), .catalog_entries = attachment, .extra_objects = objects}));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(*both, kAttachmentsRefusal);

  // The corpus part runs only when the corpus is present, and it does not skip the synthetic
  // checks above.
  if (auto corpus = testing::corpus_dir()) {
    auto loaded = pdfium::load_document_with_forms(*corpus / "pdfium" / "embedded_attachments.pdf");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(check_compatibility(loaded->get()), std::optional<std::string>(std::string(kAttachmentsRefusal)));
  }
}

}  // namespace
}  // namespace quorvane
