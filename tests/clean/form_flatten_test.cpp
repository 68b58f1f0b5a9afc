#include "clean/form_flatten.h"

#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::RawPage;

std::string as_string(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The flattened copy read back with qpdf.
struct Reread {
  std::string bytes;
  std::unique_ptr<QPDF> pdf = std::make_unique<QPDF>();

  explicit Reread(std::string data) : bytes(std::move(data)) {
    pdf->processMemoryFile("flattened", bytes.data(), bytes.size());
  }
  QPDFObjectHandle catalog() { return pdf->getRoot(); }
  QPDFObjectHandle page(size_t index) { return pdf->getAllPages().at(index); }
  // Font dictionaries of this base font that carry their own widths.
  size_t fonts_with_widths(const std::string& base_font) {
    size_t count = 0;
    for (auto object : pdf->getAllObjects()) {
      if (object.isDictionary() && object.getKey("/BaseFont").isNameAndEquals(base_font) && object.hasKey("/Widths")) {
        ++count;
      }
    }
    return count;
  }
  size_t widget_objects() {
    size_t count = 0;
    for (auto object : pdf->getAllObjects()) {
      if (object.isDictionary() && object.getKey("/Subtype").isNameAndEquals("/Widget")) ++count;
    }
    return count;
  }
  // The decoded content streams of a page joined.
  std::string content(size_t index) {
    std::string out;
    for (auto stream : QPDFPageObjectHelper(page(index)).getPageContents()) {
      auto data = stream.getStreamData();
      out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return out;
  }
};

class FormFlattenTest : public testing::PdfiumTest {
 protected:
  std::vector<std::uint8_t> flatten(const std::string& pdf) {
    auto path = dir_.write("form" + std::to_string(counter_++) + ".pdf", pdf);
    auto flat = flatten_form_in_place(path);
    EXPECT_TRUE(flat.has_value()) << (flat ? "" : flat.error().message());
    return flat ? *flat : std::vector<std::uint8_t>{};
  }
  std::expected<std::vector<std::uint8_t>, FlattenError> try_flatten(const std::string& pdf) {
    return flatten_form_in_place(dir_.write("form" + std::to_string(counter_++) + ".pdf", pdf));
  }
  // PDFium's text model of page `index` of `bytes`.
  PageText page_text(const std::vector<std::uint8_t>& bytes, int index = 0) {
    pdfium::Document document(pdfium::api().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
    EXPECT_TRUE(document) << pdfium::last_error_text();
    if (!document) return {};
    auto page = pdfium::load_page(document.get(), index);
    EXPECT_TRUE(page.has_value());
    return page ? extract_page_text(page->get()) : PageText{};
  }

  testing::TempDir dir_;
  int counter_ = 0;
};

// A one-page form whose fields (objects from 8) are all listed in /Fields
// and /Annots.
std::string form_pdf(const std::vector<std::string>& fields, const std::string& content = "") {
  std::string refs;
  for (size_t i = 0; i < fields.size(); ++i) refs += std::to_string(testing::kFirstExtraObject + i) + " 0 R ";
  return testing::make_one_page_pdf(RawPage{.content = content,
                                            .catalog_entries = "/AcroForm << /Fields [" + refs + "] >>",
                                            .page_entries = "/Annots [" + refs + "]",
                                            .extra_objects = fields});
}

std::string text_field(const std::string& value, const std::string& rect = "[100 600 300 620]") {
  return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V " + value + " /Rect " + rect + " /P 3 0 R >>";
}

TEST_F(FormFlattenTest, DrawsATextValueTwoPointsInFromTheRectCornerInHelvetica12) {
  const auto flat =
      flatten(form_pdf({text_field("(Hello)", "[100.5 600 300 620]")}, "BT /F1 12 Tf 72 700 Td (Body) Tj ET"));
  const PageText text = page_text(flat);
  EXPECT_EQ(text.joined.substr(0, 4), "Body");
  ASSERT_EQ(text.object_texts.size(), 2u);
  EXPECT_EQ(text.object_texts[1], "Hello");
  // "H" has no descender and a tiny left side bearing in Helvetica; its cap
  // height is 0.718 em.
  const size_t h = text.joined.find('H');
  ASSERT_NE(h, std::string::npos);
  ASSERT_TRUE(text.char_bounds[h].has_value());
  const TextRect box = *text.char_bounds[h];
  EXPECT_NEAR(box.left, 102.5f, 1.2f);
  EXPECT_NEAR(box.bottom, 602.0f, 0.3f);
  EXPECT_NEAR(box.top - box.bottom, 0.718f * 12, 0.4f);

  Reread reread(as_string(flat));
  EXPECT_FALSE(reread.catalog().hasKey("/AcroForm"));
  EXPECT_EQ(reread.widget_objects(), 0u);
  EXPECT_TRUE(reread.page(0).getKey("/Annots").isArray());
  EXPECT_EQ(reread.page(0).getKey("/Annots").getArrayNItems(), 0);
  const std::string content = reread.content(0);
  EXPECT_NE(content.find("/F-QV-FlattenedHelv 12 Tf"), std::string::npos) << content;
  EXPECT_NE(content.find("102.5 602 Td"), std::string::npos) << content;

  QPDFObjectHandle font = reread.page(0).getKey("/Resources").getKey("/Font").getKey("/F-QV-FlattenedHelv");
  ASSERT_TRUE(font.isDictionary());
  EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
  EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");
  EXPECT_EQ(font.getKey("/FirstChar").getIntValue(), 32);
  EXPECT_EQ(font.getKey("/LastChar").getIntValue(), 126);
  EXPECT_EQ(font.getKey("/Widths").getArrayNItems(), 95);
  EXPECT_TRUE(reread.page(0).getKey("/Resources").getKey("/Font").hasKey("/F1"));
}

TEST_F(FormFlattenTest, HelveticaWidthsFollowTheStandardMetrics) {
  struct Case {
    char code;
    std::uint16_t width;
  };
  const Case cases[] = {{' ', 278}, {'\'', 191}, {'`', 333}, {'@', 1015}, {'W', 944}, {'~', 584},
                        {'0', 556}, {'i', 222},  {'m', 833}, {'{', 334},  {'|', 260}};
  for (const Case& c : cases) EXPECT_EQ(kHelveticaWidths[static_cast<size_t>(c.code - 32)], c.width) << c.code;
}

TEST_F(FormFlattenTest, DrawsNothingForFieldsWithoutATextValueAndRemovesTheirWidgets) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"empty value", {text_field("()")}},
      {"no value", {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [100 600 300 620] /P 3 0 R >>"}},
      {"ticked checkbox",
       {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (c) /V /Yes /AS /Yes /Rect [1 1 9 9] /P 3 0 R >>"}},
      {"checkbox with a string value",
       {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (c) /V (Yes) /Rect [1 1 9 9] /P 3 0 R >>"}},
      {"unticked checkbox", {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (c) /V /Off /Rect [1 1 9 9] /P 3 0 R >>"}},
      {"push button", {"<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (b) /Rect [1 1 9 9] /P 3 0 R >>"}},
      {"signature",
       {"<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V << /Type /Sig >> /Rect [1 1 9 9] /P 3 0 R >>"}},
      {"no /P", {"<< /Type /Annot /Subtype /Widget /FT /Tx /V (Lost) /Rect [1 1 9 9] >>"}},
      {"a /Rect of three numbers", {text_field("(Lost)", "[1 1 9]")}},
  };
  for (const Case& c : cases) {
    const auto flat = flatten(form_pdf(c.fields));
    EXPECT_EQ(page_text(flat).joined, "") << c.name;
    Reread reread(as_string(flat));
    EXPECT_EQ(reread.widget_objects(), 0u) << c.name;
    EXPECT_FALSE(reread.catalog().hasKey("/AcroForm")) << c.name;
  }
}

// Fields inherit /FT and /V from their parents; in the usual layout the
// field holds the value and its one widget is a kid that holds neither.
TEST_F(FormFlattenTest, ReadsTheTypeAndValueThroughTheParentChain) {
  const std::string widget = "/Type /Annot /Subtype /Widget /Rect [100 600 300 620] /P 3 0 R";
  struct Case {
    const char* name;
    std::string fields;  // the /Fields array
    std::string annots;  // the page's /Annots array
    std::vector<std::string> objects;  // from 8
    std::vector<std::string> drawn;
  };
  const Case cases[] = {
      {"value on the field, widget as its kid",
       "[8 0 R]",
       "[9 0 R]",
       {"<< /FT /Tx /T (name) /V (Jane Parent) /Kids [9 0 R] >>", "<< " + widget + " /Parent 8 0 R >>"},
       {"Jane Parent"}},
      {"type two levels up, value one level up",
       "[8 0 R]",
       "[10 0 R]",
       {"<< /FT /Tx /T (person) /Kids [9 0 R] >>", "<< /T (name) /Parent 8 0 R /V (Deep Value) /Kids [10 0 R] >>",
        "<< " + widget + " /Parent 9 0 R >>"},
       {"Deep Value"}},
      {"value as a reference to a string",
       "[8 0 R]",
       "[9 0 R]",
       {"<< /FT /Tx /T (name) /V 10 0 R /Kids [9 0 R] >>", "<< " + widget + " /Parent 8 0 R >>", "(By Reference)"},
       {"By Reference"}},
      {"the widget's own value wins",
       "[8 0 R]",
       "[9 0 R]",
       {"<< /FT /Tx /T (name) /V (Parent) /Kids [9 0 R] >>", "<< " + widget + " /Parent 8 0 R /V (Own) >>"},
       {"Own"}},
      {"a button type on the parent",
       "[8 0 R]",
       "[9 0 R]",
       {"<< /FT /Btn /T (agree) /Kids [9 0 R] >>", "<< " + widget + " /Parent 8 0 R /V (Yes) >>"},
       {}},
      {"two widgets of one field",
       "[8 0 R]",
       "[9 0 R 10 0 R]",
       {"<< /FT /Tx /T (name) /V (Twice) /Kids [9 0 R 10 0 R] >>", "<< " + widget + " /Parent 8 0 R >>",
        "<< /Type /Annot /Subtype /Widget /Rect [100 500 300 520] /P 3 0 R /Parent 8 0 R >>"},
       {"Twice", "Twice"}},
      {"a /Parent cycle",
       "[8 0 R]",
       "[9 0 R]",
       {"<< /T (a) /Parent 9 0 R /Kids [9 0 R] >>", "<< " + widget + " /Parent 8 0 R /FT /Tx >>"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto flat =
        flatten(testing::make_one_page_pdf(RawPage{.catalog_entries = "/AcroForm << /Fields " + c.fields + " >>",
                                                   .page_entries = "/Annots " + c.annots,
                                                   .extra_objects = c.objects}));
    EXPECT_EQ(page_text(flat).object_texts, c.drawn);
    EXPECT_EQ(Reread(as_string(flat)).widget_objects(), 0u);
  }
}

TEST_F(FormFlattenTest, RadioGroupKidsAreNotDrawn) {
  const auto flat = flatten(testing::make_one_page_pdf(
      RawPage{.catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
              .page_entries = "/Annots [9 0 R 10 0 R]",
              .extra_objects = {
                  "<< /FT /Btn /Ff 49152 /T (radio) /V /A /Kids [9 0 R 10 0 R] >>",
                  "<< /Type /Annot /Subtype /Widget /FT /Btn /Parent 8 0 R /V (A) /AS /A /Rect [1 1 9 9] /P 3 0 R >>",
                  "<< /Type /Annot /Subtype /Widget /FT /Btn /Parent 8 0 R /AS /Off /Rect [1 20 9 29] /P 3 0 R >>"}}));
  EXPECT_EQ(page_text(flat).joined, "");
  EXPECT_EQ(Reread(as_string(flat)).widget_objects(), 0u);
}

TEST_F(FormFlattenTest, WritesCharactersAboveLatin1AsQuestionMarks) {
  struct Case {
    const char* name;
    std::string value;
    std::string drawn;
  };
  const Case cases[] = {
      {"euro sign and Latin-1", "(Caf\xC3\xA9 \xE2\x82\xAC \xC3\xBC\xC3\xBE)", "Caf\xC3\xA9 ? \xC3\xBC\xC3\xBE"},
      {"Cyrillic in UTF-16", "<FEFF0416043E0020004F006B>", "?? Ok"},
      {"astral character in UTF-16 is dropped", "<FEFF0041D83DDE000042>", "AB"},
      {"multi-line value on one line", "(one\\ntwo)", "one"},
      {"parentheses and backslash", "(a\\(b\\)c\\\\d)", "a(b)c\\d"},
  };
  for (const Case& c : cases) {
    const auto flat = flatten(form_pdf({text_field(c.value)}));
    const PageText text = page_text(flat);
    EXPECT_EQ(text.joined.substr(0, c.drawn.size()), c.drawn) << c.name << ": " << text.joined;
    EXPECT_EQ(text.object_texts.size(), 1u) << c.name;
  }
}

TEST_F(FormFlattenTest, TwoWidgetsOnAPageShareOneContentStreamAndOneFont) {
  const auto flat =
      flatten(form_pdf({text_field("(First)", "[100 600 300 620]"), text_field("(Second)", "[100 500 300 520]")}));
  const PageText text = page_text(flat);
  ASSERT_EQ(text.object_texts.size(), 2u);
  // The walk takes the last-listed field first.
  EXPECT_EQ(text.object_texts[0], "Second");
  EXPECT_EQ(text.object_texts[1], "First");
  Reread reread(as_string(flat));
  // The page's own stream, the "q" before it and the one added stream.
  EXPECT_EQ(QPDFPageObjectHelper(reread.page(0)).getPageContents().size(), 3u);
  EXPECT_EQ(reread.fonts_with_widths("/Helvetica"), 1u);
}

TEST_F(FormFlattenTest, FlatteningAFlattenedPageAgainAddsNoFont) {
  // Flatten once, then give the result a new form on the same page.
  const auto first = flatten(form_pdf({text_field("(One)")}));
  QPDF pdf;
  const std::string bytes = as_string(first);
  pdf.processMemoryFile("first", bytes.data(), bytes.size());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  QPDFObjectHandle widget = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (g) /V (Two) /Rect [100 400 300 420] >>"));
  widget.replaceKey("/P", page);
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({widget}));
  pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< >>"));
  pdf.getRoot().getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray({widget}));
  QPDFWriter writer(pdf);
  const auto second = flatten(testing::written_bytes(writer));
  Reread reread(as_string(second));
  EXPECT_EQ(reread.fonts_with_widths("/Helvetica"), 1u);
  const PageText text = page_text(second);
  ASSERT_EQ(text.object_texts.size(), 2u);
  EXPECT_EQ(text.object_texts[1], "Two");
}

TEST_F(FormFlattenTest, KeepsASharedFontDictionaryAndItsFonts) {
  // Two pages whose /Font is one shared dictionary (object 6).
  const std::string pdf = testing::make_raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font 6 0 R >> /Contents 7 0 R "
      "/Annots [9 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font 6 0 R >> /Contents 8 0 R >>",
      testing::helvetica_font(),
      "<< /F1 5 0 R >>",
      testing::raw_stream("BT /F1 12 Tf 72 700 Td (Page one) Tj ET"),
      testing::raw_stream("BT /F1 12 Tf 72 700 Td (Page two) Tj ET"),
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V (Shared) /Rect [100 600 300 620] /P 3 0 R >>",
  });
  const auto flat = flatten(pdf);
  EXPECT_EQ(page_text(flat, 0).object_texts, (std::vector<std::string>{"Page one", "Shared"}));
  EXPECT_EQ(page_text(flat, 1).joined, "Page two");
  Reread reread(as_string(flat));
  QPDFObjectHandle fonts = reread.page(0).getKey("/Resources").getKey("/Font");
  EXPECT_TRUE(fonts.isIndirect());
  EXPECT_EQ(fonts.getObjGen(), reread.page(1).getKey("/Resources").getKey("/Font").getObjGen());
  EXPECT_TRUE(fonts.hasKey("/F1"));
  EXPECT_TRUE(fonts.hasKey("/F-QV-FlattenedHelv"));
}

TEST_F(FormFlattenTest, KeepsThePageContentIntactAroundTheDrawnValues) {
  struct Case {
    const char* name;
    std::string pdf;
  };
  const Case cases[] = {
      // The page leaves a scaled coordinate system behind; the value still
      // lands at its /Rect.
      {"content that leaves a transform",
       form_pdf({text_field("(Value)")}, "2 0 0 2 0 0 cm BT /F1 6 Tf 36 350 Td (Body) Tj ET")},
      // The page draws with resources it inherits from the page tree.
      {"inherited resources",
       testing::make_raw_pdf({
           "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>",
           "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [6 0 R] >>",
           testing::raw_stream("BT /F1 12 Tf 72 700 Td (Body) Tj ET"),
           testing::helvetica_font(),
           text_field("(Value)"),
       })},
  };
  for (const Case& c : cases) {
    const auto flat = flatten(c.pdf);
    // The body's font is still reachable from the page.
    Reread reread(as_string(flat));
    EXPECT_TRUE(reread.page(0).getKey("/Resources").getKey("/Font").hasKey("/F1")) << c.name;
    const PageText text = page_text(flat);
    ASSERT_EQ(text.object_texts, (std::vector<std::string>{"Body", "Value"})) << c.name;
    ASSERT_TRUE(text.object_bounds[0] && text.object_bounds[1]) << c.name;
    EXPECT_NEAR(text.object_bounds[0]->left, 72.0f, 1.5f) << c.name;
    EXPECT_NEAR(text.object_bounds[0]->bottom, 700.0f, 3.0f) << c.name;
    EXPECT_NEAR(text.object_bounds[1]->left, 102.0f, 1.5f) << c.name;
    EXPECT_NEAR(text.object_bounds[1]->bottom, 602.0f, 3.0f) << c.name;
  }
}

TEST_F(FormFlattenTest, WalksKidsDepthFirstAndSurvivesCycles) {
  // 8 lists kids 9 and 10; 10 lists 8 again (a cycle) and 11.
  const auto flat = flatten(testing::make_one_page_pdf(RawPage{
      .catalog_entries = "/AcroForm << /Fields [8 0 R 8 0 R] >>",
      .page_entries = "/Annots [9 0 R 11 0 R]",
      .extra_objects = {"<< /T (root) /Kids [9 0 R 10 0 R] >>", text_field("(Nine)", "[100 600 300 620]"),
                        "<< /T (loop) /Kids [8 0 R 11 0 R 12 0 R] >>", text_field("(Eleven)", "[100 500 300 520]")}}));
  EXPECT_EQ(page_text(flat).object_texts, (std::vector<std::string>{"Eleven", "Nine"}));
}

TEST_F(FormFlattenTest, RemovesTheFormEvenWithoutFields) {
  const auto flat = flatten(testing::make_one_page_pdf(RawPage{
      .content = "BT /F1 12 Tf 72 700 Td (Body) Tj ET",
      .catalog_entries = "/AcroForm << /DA (/Helv 0 Tf 0 g) >>",
      .page_entries = "/Annots [8 0 R 9 0 R]",
      .extra_objects = {text_field("(Unlisted)"),
                        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://x) >> >>"}}));
  Reread reread(as_string(flat));
  EXPECT_FALSE(reread.catalog().hasKey("/AcroForm"));
  EXPECT_EQ(reread.widget_objects(), 0u);
  QPDFObjectHandle annots = reread.page(0).getKey("/Annots");
  ASSERT_EQ(annots.getArrayNItems(), 1);
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
  EXPECT_EQ(page_text(flat).joined, "Body");
}

TEST_F(FormFlattenTest, FlattensTheCorpusForms) {
  auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  for (const char* file : {"text_form.pdf", "text_form_multiple.pdf", "click_form.pdf", "combobox_form.pdf",
                           "multiple_form_types.pdf", "two_signatures.pdf"}) {
    const auto path = *corpus / "pdfium" / file;
    if (!std::filesystem::exists(path)) continue;
    auto flat = flatten_form_in_place(path);
    ASSERT_TRUE(flat.has_value()) << file << ": " << flat.error().message();
    pdfium::Document document(pdfium::api().FPDF_LoadMemDocument64(flat->data(), flat->size(), nullptr));
    ASSERT_TRUE(document) << file;
    EXPECT_EQ(pdfium::api().FPDF_GetFormType(document.get()), FORMTYPE_NONE) << file;
    EXPECT_EQ(Reread(as_string(*flat)).widget_objects(), 0u) << file;
  }
}

TEST_F(FormFlattenTest, ReportsEachFailureWithItsText) {
  struct Case {
    const char* name;
    std::string pdf;
    FlattenError::Kind kind;
    std::string prefix;
  };
  const Case cases[] = {
      {"not a PDF", "hello", FlattenError::Kind::Load, "Couldn't load PDF for flatten: "},
      {"widget on a page that does not exist",
       form_pdf({"<< /Type /Annot /Subtype /Widget /FT /Tx /V (x) /Rect [1 1 9 9] /P 40 0 R >>"}),
       FlattenError::Kind::WalkFields, "Couldn't walk form fields: get page dict: "},
      {"widget whose page is not a dictionary",
       form_pdf({"<< /Type /Annot /Subtype /Widget /FT /Tx /V (x) /Rect [1 1 9 9] /P 9 0 R >>", "42"}),
       FlattenError::Kind::WalkFields, "Couldn't walk form fields: get page dict: "},
      {"form reference to a number",
       testing::make_one_page_pdf(RawPage{.catalog_entries = "/AcroForm 8 0 R", .extra_objects = {"7"}}),
       FlattenError::Kind::WalkFields, "Couldn't walk form fields: AcroForm via ref: "},
  };
  for (const Case& c : cases) {
    auto flat = try_flatten(c.pdf);
    ASSERT_FALSE(flat.has_value()) << c.name;
    EXPECT_EQ(flat.error().kind, c.kind) << c.name;
    EXPECT_EQ(flat.error().message().rfind(c.prefix, 0), 0u) << c.name << ": " << flat.error().message();
  }
  auto missing = flatten_form_in_place(dir_.path() / "missing.pdf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Couldn't load PDF for flatten: No such file or directory");
}

TEST(DecodePdfString, DecodesByteOrderMarksAndReplacesBrokenUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"big-endian",
       std::string("\xFE\xFF\x00"
                   "A\x00\xE9",
                   6),
       "A\xC3\xA9"},
      {"little-endian",
       std::string("\xFF\xFE"
                   "A\x00\xAC\x20",
                   6),
       "A\xE2\x82\xAC"},
      {"surrogate pair dropped",
       std::string("\xFE\xFF\xD8\x3D\xDE\x00\x00"
                   "B",
                   8),
       "B"},
      {"trailing odd byte ignored",
       std::string("\xFE\xFF\x00"
                   "A\x00",
                   5),
       "A"},
      {"mark only", "\xFE\xFF", ""},
      {"UTF-8",
       "Stra\xC3\x9F"
       "e",
       "Stra\xC3\x9F"
       "e"},
      {"invalid UTF-8",
       "a\xFF"
       "b\xC3",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"one byte of a mark", "\xFE", "\xEF\xBF\xBD"},
      {"truncated three-byte sequence",
       "\xE2\x82"
       "x",
       "\xEF\xBF\xBDx"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_pdf_string(c.bytes), c.text) << c.name;
}

TEST(EnsureFontEntry, RegistersTheFontWhereverFontLives) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font >>"));
  QPDFObjectHandle shared = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /F1 << /Type /Font >> >>"));

  QPDFObjectHandle inline_fonts = QPDFObjectHandle::parse("<< /Font << /F1 << >> >> >>");
  ensure_font_entry_in_resources(inline_fonts, font);
  EXPECT_TRUE(inline_fonts.getKey("/Font").hasKey("/F1"));
  EXPECT_EQ(inline_fonts.getKey("/Font").getKey("/F-QV-FlattenedHelv").getObjGen(), font.getObjGen());

  QPDFObjectHandle by_reference = QPDFObjectHandle::newDictionary();
  by_reference.replaceKey("/Font", shared);
  ensure_font_entry_in_resources(by_reference, font);
  EXPECT_TRUE(by_reference.getKey("/Font").isIndirect());
  EXPECT_TRUE(shared.hasKey("/F1"));
  EXPECT_TRUE(shared.hasKey("/F-QV-FlattenedHelv"));

  for (const char* resources : {"<< /ProcSet [/PDF] >>", "<< /Font 12 >>"}) {
    QPDFObjectHandle other = QPDFObjectHandle::parse(resources);
    ensure_font_entry_in_resources(other, font);
    EXPECT_EQ(other.getKey("/Font").getKeys(), (std::set<std::string>{"/F-QV-FlattenedHelv"})) << resources;
  }
}

}  // namespace
}  // namespace quorvane
