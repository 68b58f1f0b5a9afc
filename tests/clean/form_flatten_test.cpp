/*
 * Exercises flatten_form_in_place end to end. Each test writes a small hand-built PDF to a
 * temporary file, flattens it, and inspects the returned bytes two ways: through PDFium's text
 * model (page_text, search, match_bounds_pt) for what is drawn and where, and through qpdf
 * (Reread) for the objects left behind, such as the catalog's /AcroForm, widget dictionaries,
 * content streams and the added Helvetica font. One test also renders the page and runs OCR on it.
 * Standalone tests call decode_pdf_string and ensure_font_entry_in_resources directly.
 * FormFlattenTest's counter gives every flatten within a test its own file name.
 */
#include "clean/form_flatten.h"

#include "ocr/tesseract_engine.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/render.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::RawPage;

// Turns the flattened bytes into a std::string, the form that TempDir::write and qpdf's
// processMemoryFile take in this file.
std::string as_string(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The flattened copy read back with qpdf.
struct Reread {
  // The buffer qpdf parses. It is declared before pdf, so it is initialised first and stays owned
  // by this object for as long as the parser can read it.
  std::string bytes;
  std::unique_ptr<QPDF> pdf = std::make_unique<QPDF>();

  // The data is taken by value and moved in, then handed to qpdf under the description
  // "flattened". qpdf uses that label when it reports problems with this buffer.
  explicit Reread(std::string data) : bytes(std::move(data)) {
    pdf->processMemoryFile("flattened", bytes.data(), bytes.size());
  }
  QPDFObjectHandle catalog() { return pdf->getRoot(); }
  // at() throws std::out_of_range for an index past the last page, so a test asking for a page
  // that does not exist fails instead of reading out of bounds.
  QPDFObjectHandle page(size_t index) { return pdf->getAllPages().at(index); }
  // Font dictionaries of this base font that carry their own widths.
  size_t fonts_with_widths(const std::string& base_font) {
    // Scans every object that getAllObjects returns rather than one page's resources, so a second
    // copy of the font anywhere in the file raises the count. The tests use this to show a font is
    // added only once.
    size_t count = 0;
    for (auto object : pdf->getAllObjects()) {
      if (object.isDictionary() && object.getKey("/BaseFont").isNameAndEquals(base_font) && object.hasKey("/Widths")) {
        ++count;
      }
    }
    return count;
  }
  // Counts dictionaries whose /Subtype is /Widget among all the file's objects. A widget dropped
  // from /Annots but still present in the file would therefore still be counted.
  size_t widget_objects() {
    size_t count = 0;
    for (auto object : pdf->getAllObjects()) {
      if (object.isDictionary() && object.getKey("/Subtype").isNameAndEquals("/Widget")) ++count;
    }
    return count;
  }
  // The decoded content streams of a page joined.
  std::string content(size_t index) {
    // getPageContents yields the page's streams in drawing order. Appending their decoded data
    // gives the operator text a reader would run, so tests can look for strings like "102.5 602
    // Td".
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
  // Writes the PDF to a fresh file named form0.pdf, form1.pdf and so on, then flattens it in
  // place. A failure is recorded without stopping the test, and an empty vector is returned so the
  // later checks fail cleanly.
  std::vector<std::uint8_t> flatten(const std::string& pdf) {
    auto path = dir_.write("form" + std::to_string(counter_++) + ".pdf", pdf);
    auto flat = flatten_form_in_place(path);
    // error() may only be called when there is no value, so the ternary builds the message only on
    // failure.
    EXPECT_TRUE(flat.has_value()) << (flat ? "" : flat.error().message());
    return flat ? *flat : std::vector<std::uint8_t>{};
  }
  // Returns the result unchecked, for tests that expect flattening to fail and want to inspect the
  // FlattenError.
  std::expected<std::vector<std::uint8_t>, FlattenError> try_flatten(const std::string& pdf) {
    return flatten_form_in_place(dir_.write("form" + std::to_string(counter_++) + ".pdf", pdf));
  }
  // PDFium's text model of page `index` of `bytes`.
  PageText page_text(const std::vector<std::uint8_t>& bytes, int index = 0) {
    // Loads the bytes from memory with no password. On failure it records PDFium's last error text
    // and returns an empty PageText, so later comparisons fail instead of using a null handle.
    pdfium::Document document(pdfium::api().FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr));
    EXPECT_TRUE(document) << pdfium::last_error_text();
    if (!document) return {};
    auto page = pdfium::load_page(document.get(), index);
    EXPECT_TRUE(page.has_value());
    return page ? extract_page_text(page->get()) : PageText{};
  }

  // Temporary directory that holds every input this fixture writes. counter_ below keeps the file
  // names distinct within one test.
  testing::TempDir dir_;
  int counter_ = 0;
};

// A one-page form whose fields (objects from 8) are all listed in /Fields
// and /Annots.
std::string form_pdf(const std::vector<std::string>& fields, const std::string& content = "") {
  // Builds one reference per field, starting at kFirstExtraObject. For example, two fields give "8
  // 0 R 9 0 R ". The same string fills both /Fields and /Annots, so every field is also a widget
  // listed on the page.
  std::string refs;
  for (size_t i = 0; i < fields.size(); ++i) refs += std::to_string(testing::kFirstExtraObject + i) + " 0 R ";
  return testing::make_one_page_pdf(RawPage{.content = content,
                                            .catalog_entries = "/AcroForm << /Fields [" + refs + "] >>",
                                            .page_entries = "/Annots [" + refs + "]",
                                            .extra_objects = fields});
}

std::string text_field(const std::string& value, const std::string& rect = "[100 600 300 620]") {
  // A terminal text field that is its own widget. The value is spliced in as raw PDF syntax, so
  // callers pass "(Hello)" for a literal string, "<FEFF...>" for hex, or "()" for empty. The
  // default /Rect is 200 by 20 points with its corner at (100, 600).
  return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V " + value + " /Rect " + rect + " /P 3 0 R >>";
}

TEST_F(FormFlattenTest, DrawsATextValueTwoPointsInFromTheRectCornerInHelvetica12) {
  // The fractional left edge 100.5 checks that the rect's coordinates reach the content unrounded:
  // 100.5 + 2 = 102.5 and 600 + 2 = 602.
  const auto flat =
      flatten(form_pdf({text_field("(Hello)", "[100.5 600 300 620]")}, "BT /F1 12 Tf 72 700 Td (Body) Tj ET"));
  const PageText text = page_text(flat);
  // The page's own text comes first in the reading order, so the value is drawn after the original
  // content, not before it.
  EXPECT_EQ(text.joined.substr(0, 4), "Body");
  ASSERT_EQ(text.object_texts.size(), 2u);
  EXPECT_EQ(text.object_texts[1], "Hello");
  // "H" has no descender and a tiny left side bearing in Helvetica; its cap
  // height is 0.718 em.
  const size_t h = text.joined.find('H');
  ASSERT_NE(h, std::string::npos);
  ASSERT_TRUE(text.char_bounds[h].has_value());
  const TextRect box = *text.char_bounds[h];
  // The left edge gets 1.2 points of slack for the glyph's side bearing. The bottom gets 0.3
  // because "H" sits on the baseline. The height should be 0.718 × 12 = 8.616 points.
  EXPECT_NEAR(box.left, 102.5f, 1.2f);
  EXPECT_NEAR(box.bottom, 602.0f, 0.3f);
  EXPECT_NEAR(box.top - box.bottom, 0.718f * 12, 0.4f);

  Reread reread(as_string(flat));
  // After flattening, the catalog has no form and no widget survives anywhere in the file, while
  // the page keeps /Annots as an empty array instead of losing the key.
  EXPECT_FALSE(reread.catalog().hasKey("/AcroForm"));
  EXPECT_EQ(reread.widget_objects(), 0u);
  EXPECT_TRUE(reread.page(0).getKey("/Annots").isArray());
  EXPECT_EQ(reread.page(0).getKey("/Annots").getArrayNItems(), 0);
  const std::string content = reread.content(0);
  // The value is set in the added font at 12 points, and its text position is the rect corner
  // moved 2 points in on each axis.
  EXPECT_NE(content.find("/F-QV-FlattenedHelv 12 Tf"), std::string::npos) << content;
  EXPECT_NE(content.find("102.5 602 Td"), std::string::npos) << content;

  QPDFObjectHandle font = reread.page(0).getKey("/Resources").getKey("/Font").getKey("/F-QV-FlattenedHelv");
  ASSERT_TRUE(font.isDictionary());
  EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
  EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");
  // Codes 32 to 255 give 255 − 32 + 1 = 224 entries, which the /Widths check below confirms.
  EXPECT_EQ(font.getKey("/FirstChar").getIntValue(), 32);
  EXPECT_EQ(font.getKey("/LastChar").getIntValue(), 255);
  EXPECT_EQ(font.getKey("/Widths").getArrayNItems(), 224);
  // The added font sits beside the page's own /F1, which the body text still needs.
  EXPECT_TRUE(reread.page(0).getKey("/Resources").getKey("/Font").hasKey("/F1"));
}

TEST_F(FormFlattenTest, HelveticaWidthsFollowTheStandardMetrics) {
  struct Case {
    char code;
    std::uint16_t width;
  };
  // Each entry pairs a WinAnsi code with its expected advance in thousandths of an em. The table
  // is indexed from code 32, so ' ' is entry 0 and '\xFF' is entry 223, the last one.
  const Case cases[] = {{' ', 278},     {'\'', 191},   {'`', 333},    {'@', 1015},    {'W', 944},    {'~', 584},
                        {'0', 556},     {'i', 222},    {'m', 833},    {'{', 334},     {'|', 260},    {'\x80', 556},
                        {'\x85', 1000}, {'\x92', 222}, {'\x96', 556}, {'\x97', 1000}, {'\xA0', 278}, {'\xC6', 1000},
                        {'\xE9', 556},  {'\xDF', 611}, {'\xF1', 556}, {'\xFF', 500}};
  for (const Case& c : cases) {
    // char may be signed, so '\x80' could be negative. Casting to unsigned char first gives 128,
    // and 128 − 32 = 96 is the index looked up.
    EXPECT_EQ(kHelveticaWidths[static_cast<size_t>(static_cast<unsigned char>(c.code) - 32)], c.width)
        << static_cast<int>(static_cast<unsigned char>(c.code));
  }
}

TEST_F(FormFlattenTest, DrawsNothingForFieldsWithoutATextValueAndRemovesTheirWidgets) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
  };
  // Flag 65536 is the push-button bit of /Ff (bit 17). The three-number /Rect cannot describe a
  // box, so its value is not drawn either. Every case must still lose its widget and the catalog's
  // form.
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
      {"a /Rect of three numbers", {text_field("(Lost)", "[1 1 9]")}},
  };
  for (const Case& c : cases) {
    const auto flat = flatten(form_pdf(c.fields));
    // The page has no content of its own here, so an empty joined text means the flattener drew
    // nothing at all.
    EXPECT_EQ(page_text(flat).joined, "") << c.name;
    Reread reread(as_string(flat));
    EXPECT_EQ(reread.widget_objects(), 0u) << c.name;
    EXPECT_FALSE(reread.catalog().hasKey("/AcroForm")) << c.name;
  }
}

// Fields inherit /FT and /V from their parents; in the usual layout the
// field holds the value and its one widget is a kid that holds neither.
TEST_F(FormFlattenTest, ReadsTheTypeAndValueThroughTheParentChain) {
  // The widget entries carry neither /FT nor /V, so each case must supply them from the widget
  // itself or from a parent.
  const std::string widget = "/Type /Annot /Subtype /Widget /Rect [100 600 300 620] /P 3 0 R";
  struct Case {
    const char* name;
    std::string fields;  // the /Fields array
    std::string annots;  // the page's /Annots array
    std::vector<std::string> objects;  // from 8
    std::vector<std::string> drawn;
  };
  // Expected drawings: a value reached through one or two parents, or through an indirect string,
  // is drawn. The widget's own /V beats its parent's. An inherited /Btn type draws nothing even
  // with a string value. A field with two widgets draws its value once per widget. In the /Parent
  // cycle, 8 and 9 name each other as parent, which must end the walk without drawing.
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
    // Built with make_one_page_pdf directly because here /Fields and /Annots list different
    // objects.
    const auto flat =
        flatten(testing::make_one_page_pdf(RawPage{.catalog_entries = "/AcroForm << /Fields " + c.fields + " >>",
                                                   .page_entries = "/Annots " + c.annots,
                                                   .extra_objects = c.objects}));
    // object_texts is compared in full and in order, so a missing, extra or duplicated drawing
    // fails.
    EXPECT_EQ(page_text(flat).object_texts, c.drawn);
    EXPECT_EQ(Reread(as_string(flat)).widget_objects(), 0u);
  }
}

TEST_F(FormFlattenTest, RadioGroupKidsAreNotDrawn) {
  // /Ff 49152 sets the Radio and NoToggleToOff bits. Without appearance streams, neither kid draws
  // anything, even the one whose /V is a string.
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

// Without an appearance of its own, a value WinAnsi cannot write is drawn
// with "?" for what it lacks.
TEST_F(FormFlattenTest, WritesWinAnsiAndQuestionMarksForWhatItLacks) {
  struct Case {
    const char* name;
    std::string value;
    std::string drawn;
  };
  // The literal value holds UTF-8 bytes, and the hex values are UTF-16 behind a FEFF mark. A
  // surrogate pair is dropped entirely rather than turned into "?". The "\\n" escape is a newline
  // in PDF syntax, and a field without the multi-line flag shows only its first line. Escaped
  // parentheses and backslashes come out unescaped.
  const Case cases[] = {
      {"euro sign and Latin-1", "(Caf\xC3\xA9 \xE2\x82\xAC \xC3\xBC\xC3\xBE)",
       "Caf\xC3\xA9 \xE2\x82\xAC \xC3\xBC\xC3\xBE"},
      {"Cyrillic in UTF-16", "<FEFF0416043E0020004F006B>", "?? Ok"},
      {"astral character in UTF-16 is dropped", "<FEFF0041D83DDE000042>", "AB"},
      {"multi-line value on one line", "(one\\ntwo)", "one"},
      {"parentheses and backslash", "(a\\(b\\)c\\\\d)", "a(b)c\\d"},
  };
  for (const Case& c : cases) {
    const auto flat = flatten(form_pdf({text_field(c.value)}));
    const PageText text = page_text(flat);
    // Only the prefix as long as the expected text is compared. The single text object checked
    // below makes sure nothing else was drawn.
    EXPECT_EQ(text.joined.substr(0, c.drawn.size()), c.drawn) << c.name << ": " << text.joined;
    EXPECT_EQ(text.object_texts.size(), 1u) << c.name;
  }
}

// The flattened copy on disk, for the tools that read files.
std::filesystem::path write_flattened(testing::TempDir& dir, const std::vector<std::uint8_t>& flat,
                                      const std::string& name) {
  // Writes the flattened bytes under the given name and returns the path, for the renderer that
  // takes a file.
  return dir.write(name, as_string(flat));
}

// What Tesseract reads on the page as PDFium draws it.
std::string ocr_of(const std::filesystem::path& pdf) {
  // Renders page 0 at a scale of 200/72, which is 200 dots per inch, so the OCR has enough pixels
  // per glyph.
  std::expected<RasterPage, std::string> raster = render_page_rgba(pdf, 0, 200.0f / 72.0f);
  EXPECT_TRUE(raster.has_value()) << (raster ? "" : raster.error());
  if (!raster) return {};
  // ocr_page returns something whose get() blocks until the words are ready.
  OcrResult words = TesseractEngine().ocr_page(page_raster_from(std::move(*raster))).get();
  EXPECT_TRUE(words.has_value());
  std::string read;
  if (words) {
    // Words are joined with a trailing space each, so neighbouring words never run together.
    for (const OcrWord& word : *words) read += word.text + " ";
  }
  return read;
}

// Letters and digits, lower-cased: how a value is compared with what OCR reads.
std::string letters_and_digits(std::string_view text) {
  // Keeps ASCII letters and digits, lower-cased, and every byte from 0x80 up, so multibyte UTF-8
  // letters survive. In the C locale, std::tolower leaves those high bytes unchanged. Spaces and
  // punctuation go, so "Portland, OR 97214" becomes "portlandor97214".
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80) out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// A field whose widget is its kid; `field_entries` hold its type, value and flags.
std::string kid_widget_form(const std::string& field_entries, const std::string& rect,
                            const std::string& widget_entries = "/P 3 0 R") {
  // Object 8 is the field, with no /Subtype. Object 9 is its only kid and the page's only
  // annotation. Passing an empty widget_entries drops /P, so the flattener must find the widget's
  // page through /Annots instead.
  return testing::make_one_page_pdf(RawPage{.catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
                                            .page_entries = "/Annots [9 0 R]",
                                            .extra_objects = {"<< /T (field) " + field_entries + " /Kids [9 0 R] >>",
                                                              "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect " +
                                                                  rect + " " + widget_entries + " >>"}});
}

// A text field's value as the form shows it and as the flattened page reads:
// its page, its characters in WinAnsi, its lines.
TEST_F(FormFlattenTest, DrawsTextValuesAsTyped) {
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> drawn;  // the page's text objects
  };
  const std::string rect = "[100 600 400 620]";
  // The octal escapes in these literal strings are single PDFDocEncoding bytes. A widget with no
  // /P and no page listing it draws nothing, yet the flattening still succeeds. The hex case
  // carries the same kind of characters as UTF-16.
  const Case cases[] = {
      {"kid widget without /P",
       kid_widget_form("/FT /Tx /V (Brasserie Th\\351r\\350se)", rect, ""),
       {"Brasserie Th\xC3\xA9r\xC3\xA8se"}},
      {"kid widget with /P", kid_widget_form("/FT /Tx /V (Alder Crescent)", rect), {"Alder Crescent"}},
      {"widget without /P listed on no page",
       testing::make_one_page_pdf(
           RawPage{.catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
                   .extra_objects = {"<< /Type /Annot /Subtype /Widget /FT /Tx /V (Lost) /Rect [1 1 9 9] >>"}}),
       {}},
      {"WinAnsi punctuation in PDFDocEncoding",
       form_pdf({text_field("(C\\364te d\\220Azur \\205 \\2401,250.00 \\203)", rect)}),
       {"C\xC3\xB4te d\xE2\x80\x99"
        "Azur \xE2\x80\x93 \xE2\x82\xAC"
        "1,250.00 \xE2\x80\xA6"}},
      {"WinAnsi punctuation in UTF-16",
       form_pdf({text_field("<FEFF005A00FC0072006900630068002000B7201C201D0160017D0178>", rect)}),
       {"Z\xC3\xBCrich \xC2\xB7\xE2\x80\x9C\xE2\x80\x9D\xC5\xA0\xC5\xBD\xC5\xB8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto flat = flatten(c.pdf);
    // A wrong character, a missing drawing or an extra one each show up as a mismatch here.
    EXPECT_EQ(page_text(flat).object_texts, c.drawn);
    EXPECT_EQ(Reread(as_string(flat)).widget_objects(), 0u);
  }
}

// Accented letters and typographic punctuation take their own widths: a
// reader that follows the format's rule (a code the font gives no width
// advances by nothing) places each word where PDFium draws it, instead of
// stacking its letters.
TEST_F(FormFlattenTest, GivesEveryWinAnsiCharacterItsWidth) {
  // In UTF-8 as many writers store it.
  const std::vector<std::string> words = {"Bj\xC3\xB8rn",
                                          "\xC3\x86r\xC3\xB8sk\xC3\xB8"
                                          "bing",
                                          "\xE2\x80\x9C\xC3\x89"
                                          "cole\xE2\x80\x9D",
                                          "Gr\xC3\xBC\xC3\x9F"
                                          "e",
                                          "\xE2\x82\xAC"
                                          "12\xE2\x80\xA6"};
  // Joins the words with single spaces into one value.
  std::string value;
  for (const std::string& word : words) value += (value.empty() ? "" : " ") + word;
  // The rect from x 72 to 500 is wide enough that the whole value stays on one line.
  const auto flat = flatten(form_pdf({text_field("(" + value + ")", "[72 600 500 620]")}));
  const PageText text = page_text(flat);
  EXPECT_EQ(text.object_texts, std::vector<std::string>{value});

  // Side by side: no glyph drawn over the one before it.
  for (size_t i = 1; i < text.char_bounds.size(); ++i) {
    // Each character's left edge must lie no more than 0.5 points left of the previous character's
    // right edge. Spaces are included.
    ASSERT_TRUE(text.char_bounds[i - 1] && text.char_bounds[i]);
    EXPECT_GE(text.char_bounds[i]->left, text.char_bounds[i - 1]->right - 0.5f) << "character " << i;
  }

  Reread reread(as_string(flat));
  QPDFObjectHandle font = reread.page(0).getKey("/Resources").getKey("/Font").getKey("/F-QV-FlattenedHelv");
  ASSERT_TRUE(font.isDictionary());
  // Recomputes each word's advance from the widths written into the file. Each byte of the word's
  // WinAnsi form, with '?' for anything unmappable, is looked up at code − FirstChar and scaled by
  // 12/1000. For example, a width of 556 at 12 points advances 6.672 points. Codes outside the
  // array add nothing, as the comment above describes.
  const long long first = font.getKey("/FirstChar").getIntValue();
  std::vector<QPDFObjectHandle> widths = font.getKey("/Widths").getArrayAsVector();
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    float advance = 0;
    for (const char byte : QUtil::utf8_to_win_ansi(word, '?')) {
      const long long code = static_cast<unsigned char>(byte);
      if (code >= first && code - first < static_cast<long long>(widths.size())) {
        advance += static_cast<float>(widths[static_cast<size_t>(code - first)].getNumericValue()) * 12 / 1000;
      }
    }
    const std::vector<Match> found = search(text, word, false);
    // Each word must appear exactly once, so the bounds measured below belong to that word and no
    // other.
    ASSERT_EQ(found.size(), 1u) << text.joined;
    const std::optional<RectPt> drawn = match_bounds_pt(text, found[0]);
    ASSERT_TRUE(drawn.has_value());
    // The glyphs' ink fills their advances but for the side bearings.
    EXPECT_LE(drawn->right - drawn->left, advance + 0.5f);
    EXPECT_GE(drawn->right - drawn->left, advance - 3.0f);
  }
}

// Fonts the widgets' own appearances draw with: Helvetica with Ł at code 128,
// and ZapfDingbats (code 52 a check mark, code 108 a filled circle).
std::string appearance(const std::string& content, const std::string& bbox = "[0 0 300 20]") {
  // Both fonts are written inline in the form's resources, so each call produces a single extra
  // object. The /Differences entry maps code 128 of /Hl.
  return testing::raw_stream(content, "/Type /XObject /Subtype /Form /BBox " + bbox +
                                          " /Resources << /Font << /Hl << /Type /Font /Subtype /Type1 /BaseFont "
                                          "/Helvetica /Encoding << /Type /Encoding /Differences [128 /Lslash] >> >> "
                                          "/ZaDb << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >> >>");
}

// A value WinAnsi cannot write, a ticked check box and the chosen button of
// a radio group show on the page as their widgets' appearances draw them.
TEST_F(FormFlattenTest, DrawsWhatOnlyTheWidgetsAppearanceShows) {
  // Both glyphs are set 1 point in and 2 up inside a 14 by 14 box.
  const std::string check = "BT /ZaDb 12 Tf 1 2 Td (4) Tj ET";
  const std::string dot = "BT /ZaDb 12 Tf 1 2 Td (l) Tj ET";
  struct Case {
    const char* name;
    std::vector<std::string> objects;  // from 8; 8 is the field
    std::string annots;
    std::string drawn;
    RectPt where;  // of the first character drawn
  };
  // The name's value holds a letter WinAnsi cannot encode, so the widget's appearance must be
  // used; it draws that letter as code 128 of /Hl. The check boxes choose their appearance by /AS,
  // and /Off points at an empty form. In the radio group, /V /B sits on the parent, and only the
  // second kid's /AS matches it. Both kids share appearance objects 11 and 12 under different
  // state names.
  const Case cases[] = {
      {"a name with a letter WinAnsi lacks",
       {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V <FEFF0141 0075006B00610073007A> /Rect [100 600 400 620] "
        "/P 3 0 R /AP << /N 9 0 R >> >>",
        appearance("/Tx BMC BT /Hl 10 Tf 2 6 Td (\\200ukasz) Tj ET EMC")},
       "[8 0 R]",
       "\xC5\x81ukasz",
       {100, 600, 112, 620}},
      {"a ticked check box",
       {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [80 500 94 514] /P 3 0 R "
        "/AP << /N << /Yes 9 0 R /Off 10 0 R >> >> >>",
        appearance(check, "[0 0 14 14]"), appearance("", "[0 0 14 14]")},
       "[8 0 R]",
       "\xE2\x9C\x94",
       {80, 500, 94, 514}},
      {"an unticked check box",
       {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Off /AS /Off /Rect [80 500 94 514] /P 3 0 R "
        "/AP << /N << /Yes 9 0 R /Off 10 0 R >> >> >>",
        appearance(check, "[0 0 14 14]"), appearance("", "[0 0 14 14]")},
       "[8 0 R]",
       "",
       {}},
      {"the chosen button of a radio group",
       {"<< /FT /Btn /Ff 49152 /T (size) /V /B /Kids [9 0 R 10 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /AS /Off /Rect [80 500 94 514] /P 3 0 R "
        "/AP << /N << /A 11 0 R /Off 12 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /AS /B /Rect [80 450 94 464] /P 3 0 R "
        "/AP << /N << /B 11 0 R /Off 12 0 R >> >> >>",
        appearance(dot, "[0 0 14 14]"), appearance("", "[0 0 14 14]")},
       "[9 0 R 10 0 R]",
       "\xE2\x97\x8F",
       {80, 450, 94, 464}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto flat = flatten(testing::make_one_page_pdf(RawPage{.catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
                                                                 .page_entries = "/Annots " + c.annots,
                                                                 .extra_objects = c.objects}));
    // The appearances are forms the page draws, so their text is the page's
    // and no text object of its own.
    const PageText text = page_text(flat);
    // The appearance's text is matched exactly, so nothing from the other states or kids may be
    // drawn.
    EXPECT_EQ(text.joined, c.drawn);
    EXPECT_EQ(Reread(as_string(flat)).widget_objects(), 0u);
    // Empty cases have no characters to locate.
    if (c.drawn.empty() || text.char_bounds.empty()) continue;
    ASSERT_TRUE(text.char_bounds[0].has_value());
    const TextRect& first = *text.char_bounds[0];
    // The first glyph must fall inside the chosen widget's rect, which for the radio group is the
    // second kid at y 450.
    EXPECT_GE(first.left, c.where.left);
    EXPECT_LE(first.right, c.where.right);
    EXPECT_GE(first.bottom, c.where.bottom);
    EXPECT_LE(first.top, c.where.top);
  }
}

// A multi-line field shows each line of its value under the one before,
// wrapped to its width; a comb field one character in the middle of each
// cell. OCR and the page's text read the values as typed.
TEST_F(FormFlattenTest, LaysOutMultiLineAndCombFieldsByTheirFlags) {
  // The first two fields carry /Ff 4096, the multi-line bit. The address has an explicit line
  // break, and the note is only 114 points wide, so it must wrap. /Ff 16777216 is the comb bit,
  // and with /MaxLen 9 in 180 points each cell is 20 points wide.
  const auto flat = flatten(form_pdf({
      "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 4096 /T (address) /V (4127 Alder Crescent\\rPortland, OR 97214) "
      "/Rect [100 600 400 652] /P 3 0 R >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 4096 /T (note) /V (Deliver to the side door of the blue house "
      "please) /Rect [100 450 214 520] /P 3 0 R >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 16777216 /MaxLen 9 /T (ssn) /V (123456789) "
      "/Rect [100 300 280 320] /P 3 0 R >>",
  }));
  const PageText text = page_text(flat);
  // OCR of the rendered page checks that the laid-out lines are actually legible, not just present
  // in the text model.
  const std::string read = ocr_of(write_flattened(dir_, flat, "laid-out.pdf"));
  // The lines of each field, top to bottom; every line lies inside its field.
  struct Line {
    std::string text;
    RectPt field;
  };
  // The lines expected in top-to-bottom order, each paired with the rect of the field it must stay
  // inside. The note is expected to wrap into three lines.
  const Line lines[] = {
      {"4127 Alder Crescent", {100, 600, 400, 652}}, {"Portland, OR 97214", {100, 600, 400, 652}},
      {"Deliver to the side", {100, 450, 214, 520}}, {"door of the blue", {100, 450, 214, 520}},
      {"house please", {100, 450, 214, 520}},
  };
  // Starts above any page coordinate, so the first line passes the ordering check.
  float last_top = 1000;
  RectPt last_field{};
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    // The OCR text and the line are compared after both are reduced to letters and digits.
    EXPECT_NE(letters_and_digits(read).find(letters_and_digits(line.text)), std::string::npos) << read;
    const std::vector<Match> found = search(text, line.text, false);
    ASSERT_EQ(found.size(), 1u) << text.joined;
    const std::optional<RectPt> box = match_bounds_pt(text, found[0]);
    ASSERT_TRUE(box.has_value());
    EXPECT_GE(box->left, line.field.left);
    EXPECT_LE(box->right, line.field.right);
    EXPECT_GE(box->bottom, line.field.bottom);
    EXPECT_LE(box->top, line.field.top);
    // Lines are ordered only against the previous line of the same field, recognised by its rect's
    // top. Each line's top must lie below that line's bottom.
    if (line.field.top == last_field.top) {
      EXPECT_LT(box->top, last_top);
    }
    last_top = box->bottom;
    last_field = line.field;
  }

  // Nine cells of 20 points from x = 100.
  const std::vector<Match> number = search(text, "123456789", false);
  // The number must appear once in the text model before the digits are measured.
  ASSERT_EQ(number.size(), 1u) << text.joined;
  size_t digit = 0;
  // Skips characters with no bounds, characters whose bottom lies above 320 (outside the comb
  // field, which also holds the digits of the address), and anything other than 1 to 9. The k-th
  // digit, counting from 0, should be centred at 100 + 20(k + 0.5): 110 for the first, 270 for the
  // ninth.
  for (size_t i = 0; i < text.char_bounds.size(); ++i) {
    const char32_t code = static_cast<unsigned char>(text.joined[i]);
    if (!text.char_bounds[i] || text.char_bounds[i]->bottom > 320 || code < '1' || code > '9') continue;
    const float centre = (text.char_bounds[i]->left + text.char_bounds[i]->right) / 2;
    EXPECT_NEAR(centre, 100 + 20 * (static_cast<float>(digit) + 0.5f), 1.0f) << "digit " << digit + 1;
    ++digit;
  }
  // All nine digits must be found, so a digit drawn outside the comb field's band fails the count.
  EXPECT_EQ(digit, 9u);
}

TEST_F(FormFlattenTest, TwoWidgetsOnAPageShareOneContentStreamAndOneFont) {
  const auto flat =
      flatten(form_pdf({text_field("(First)", "[100 600 300 620]"), text_field("(Second)", "[100 500 300 520]")}));
  const PageText text = page_text(flat);
  // One text object per field.
  ASSERT_EQ(text.object_texts.size(), 2u);
  // The walk takes the last-listed field first.
  EXPECT_EQ(text.object_texts[0], "Second");
  EXPECT_EQ(text.object_texts[1], "First");
  Reread reread(as_string(flat));
  // The page's own stream, the "q" before it and the one added stream.
  EXPECT_EQ(QPDFPageObjectHelper(reread.page(0)).getPageContents().size(), 3u);
  // Both values share one added font dictionary, so exactly one Helvetica font with /Widths exists
  // in the file.
  EXPECT_EQ(reread.fonts_with_widths("/Helvetica"), 1u);
}

TEST_F(FormFlattenTest, FlatteningAFlattenedPageAgainAddsNoFont) {
  // Flatten once, then give the result a new form on the same page.
  const auto first = flatten(form_pdf({text_field("(One)")}));
  // Reparses the first pass's output with qpdf so a new widget can be placed on the page that
  // already carries the added font.
  QPDF pdf;
  const std::string bytes = as_string(first);
  pdf.processMemoryFile("first", bytes.data(), bytes.size());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  // The widget is made indirect, so /Annots and /Fields reference the same object.
  QPDFObjectHandle widget = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (g) /V (Two) /Rect [100 400 300 420] >>"));
  widget.replaceKey("/P", page);
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({widget}));
  // A fresh form with only the new widget. The first flatten removed the original one.
  pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< >>"));
  pdf.getRoot().getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray({widget}));
  QPDFWriter writer(pdf);
  // Serialises the edited document and flattens it a second time.
  const auto second = flatten(testing::written_bytes(writer));
  Reread reread(as_string(second));
  // The font added by the first pass is reused, not duplicated.
  EXPECT_EQ(reread.fonts_with_widths("/Helvetica"), 1u);
  const PageText text = page_text(second);
  // "One" is now plain page content from the first pass, and "Two" is drawn after it.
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
  // Object 6 is the /Font dictionary both pages point to, and only page 3 carries the widget.
  const auto flat = flatten(pdf);
  // The value lands only on the widget's page, and page two's text is unchanged.
  EXPECT_EQ(page_text(flat, 0).object_texts, (std::vector<std::string>{"Page one", "Shared"}));
  EXPECT_EQ(page_text(flat, 1).joined, "Page two");
  Reread reread(as_string(flat));
  QPDFObjectHandle fonts = reread.page(0).getKey("/Resources").getKey("/Font");
  // The font dictionary stays one indirect object shared by both pages. It gains the new entry in
  // place and keeps /F1.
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
  // The first case's content leaves a 2× scale in effect, drawing 6-point text at (36, 350) so
  // that it appears as 12-point text at (72, 700); the value must still land at (102, 602)
  // unscaled. In the second case, the fonts live on the Pages node and the page has no /Resources
  // of its own.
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
    // qpdf's getKey does not follow page-tree inheritance, so this shows that /F1 is reachable
    // through the page's own /Resources after flattening.
    EXPECT_TRUE(reread.page(0).getKey("/Resources").getKey("/Font").hasKey("/F1")) << c.name;
    const PageText text = page_text(flat);
    ASSERT_EQ(text.object_texts, (std::vector<std::string>{"Body", "Value"})) << c.name;
    ASSERT_TRUE(text.object_bounds[0] && text.object_bounds[1]) << c.name;
    // The body and the value are each checked at their expected corners: (72, 700) for the body
    // and the rect corner plus 2 points for the value.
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
  // /Fields lists 8 twice, 10 lists 8 again, and 10's reference to 12 points at no object in this
  // file. Exactly two texts show that each widget is drawn once. The reversed order comes from the
  // walk taking the last-listed kid first.
  EXPECT_EQ(page_text(flat).object_texts, (std::vector<std::string>{"Eleven", "Nine"}));
}

TEST_F(FormFlattenTest, RemovesTheFormEvenWithoutFields) {
  // The form has a /DA but no /Fields, so the widget is reachable only through the page's /Annots.
  // The link annotation is not part of the form.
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
  // Only the link annotation survives, and the unlisted widget's value is not drawn.
  ASSERT_EQ(annots.getArrayNItems(), 1);
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
  EXPECT_EQ(page_text(flat).joined, "Body");
}

TEST_F(FormFlattenTest, FlattensTheCorpusForms) {
  auto corpus = testing::corpus_dir();
  // The corpus is optional: the test is skipped without it, and individual files that are absent
  // are skipped below.
  if (!corpus) GTEST_SKIP() << "no corpus";
  for (const char* file : {"text_form.pdf", "text_form_multiple.pdf", "click_form.pdf", "combobox_form.pdf",
                           "multiple_form_types.pdf", "two_signatures.pdf"}) {
    const auto path = *corpus / "pdfium" / file;
    if (!std::filesystem::exists(path)) continue;
    auto flat = flatten_form_in_place(path);
    ASSERT_TRUE(flat.has_value()) << file << ": " << flat.error().message();
    pdfium::Document document(pdfium::api().FPDF_LoadMemDocument64(flat->data(), flat->size(), nullptr));
    ASSERT_TRUE(document) << file;
    // PDFium reports no form type for the result, so it sees no interactive form left in the
    // document.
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
  // Each case names the stage that fails and the start of its message. A /P that points at object
  // 40, which does not exist, or at object 9, which holds the number 42, fails while looking up
  // the page. An /AcroForm reference that resolves to the number 7 fails while reading the form.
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
    // rfind(prefix, 0) == 0 tests that the message begins with the prefix; the text after it may
    // vary.
    EXPECT_EQ(flat.error().message().rfind(c.prefix, 0), 0u) << c.name << ": " << flat.error().message();
  }
  auto missing = flatten_form_in_place(dir_.path() / "missing.pdf");
  ASSERT_FALSE(missing.has_value());
  // A missing input fails at load, and the message ends with the system's text for the missing
  // file.
  EXPECT_EQ(missing.error().message(), "Couldn't load PDF for flatten: No such file or directory");
}

TEST(DecodePdfString, DecodesByteOrderMarksUtf8AndPdfDocEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Strings holding NUL bytes are built with explicit lengths, since a literal would stop at the
  // first NUL. FE FF starts big-endian UTF-16 and FF FE little-endian. Surrogate pairs and a
  // trailing odd byte are dropped, and a mark alone gives "". Valid UTF-8 passes through, and so
  // does UTF-8 after EF BB BF, with the mark removed. Any other bytes, including a lone FE, are
  // read one by one as PDFDocEncoding.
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
      {"not UTF-8: PDFDocEncoding",
       "a\xFF"
       "b\xC3",
       "a\xC3\xBF"
       "b\xC3\x83"},
      {"one byte of a mark", "\xFE", "\xC3\xBE"},
      {"PDFDocEncoding punctuation and the euro sign",
       "D\x90"
       "Arcy \x85 \xA0"
       "1",
       "D\xE2\x80\x99"
       "Arcy \xE2\x80\x93 \xE2\x82\xAC"
       "1"},
      {"UTF-8 after its mark",
       "\xEF\xBB\xBF"
       "Z\xC3\xBC"
       "rich",
       "Z\xC3\xBC"
       "rich"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // Each result is compared as UTF-8 bytes, with the case name shown on failure.
  for (const Case& c : cases) EXPECT_EQ(decode_pdf_string(c.bytes), c.text) << c.name;
}

TEST(EnsureFontEntry, RegistersTheFontWhereverFontLives) {
  QPDF pdf;
  // emptyPDF gives the document a minimal structure, so makeIndirectObject has somewhere to put
  // the new objects.
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font >>"));
  QPDFObjectHandle shared = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /F1 << /Type /Font >> >>"));

  QPDFObjectHandle inline_fonts = QPDFObjectHandle::parse("<< /Font << /F1 << >> >> >>");
  ensure_font_entry_in_resources(inline_fonts, font);
  EXPECT_TRUE(inline_fonts.getKey("/Font").hasKey("/F1"));
  // Matching object and generation numbers show the new entry is a reference to the given font
  // object, not a copy. The existing /F1 is kept.
  EXPECT_EQ(inline_fonts.getKey("/Font").getKey("/F-QV-FlattenedHelv").getObjGen(), font.getObjGen());

  QPDFObjectHandle by_reference = QPDFObjectHandle::newDictionary();
  by_reference.replaceKey("/Font", shared);
  ensure_font_entry_in_resources(by_reference, font);
  // When /Font is a reference, the shared dictionary itself gains the entry and the resources keep
  // pointing at it, so every user of that dictionary sees the new font.
  EXPECT_TRUE(by_reference.getKey("/Font").isIndirect());
  EXPECT_TRUE(shared.hasKey("/F1"));
  EXPECT_TRUE(shared.hasKey("/F-QV-FlattenedHelv"));

  // With no /Font, or with a /Font that is not a dictionary, the result is a dictionary holding
  // only the new entry.
  for (const char* resources : {"<< /ProcSet [/PDF] >>", "<< /Font 12 >>"}) {
    QPDFObjectHandle other = QPDFObjectHandle::parse(resources);
    ensure_font_entry_in_resources(other, font);
    EXPECT_EQ(other.getKey("/Font").getKeys(), (std::set<std::string>{"/F-QV-FlattenedHelv"})) << resources;
  }
}

}  // namespace
}  // namespace quorvane
