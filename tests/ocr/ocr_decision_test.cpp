#include "ocr/ocr_decision.h"

#include "commands/file_open.h"
#include "pdfium/handles.h"
#include "pdfium/render.h"
#include "support/fixtures.h"
#include "support/form_fixtures.h"
#include "support/image_fixtures.h"
#include "support/pdfium_env.h"
#include "support/xobject_fixtures.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

FixturePage text_page(const std::string& text, double size = 24) {
  FixturePage page;
  page.texts = {FixtureText{text, 72, 700, size}};
  return page;
}

// A 612 × 792 pt scan: dark bars (lines of "text") over the top half, white
// paper below.
testing::FixtureImage scan_image() {
  testing::FixtureImage image{102, 132, std::vector<std::uint8_t>(102 * 132, 255), 0, 0, 612, 792};
  for (int y = 10; y < 66; y += 6) {
    for (int row = y; row < y + 3; ++row) {
      for (int x = 10; x < 92; ++x) image.gray[static_cast<std::size_t>(row * 102 + x)] = 0;
    }
  }
  return image;
}

RasterPage white_raster(std::int32_t width, std::int32_t height) {
  return RasterPage{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255), width, height,
                    static_cast<float>(width), static_cast<float>(height)};
}

void paint_ink(RasterPage& raster, std::int32_t x, std::int32_t y) {
  const std::size_t offset = (static_cast<std::size_t>(y) * raster.px_width + x) * 4;
  raster.pixels[offset] = raster.pixels[offset + 1] = raster.pixels[offset + 2] = 0;
}

class OcrDecisionTest : public testing::PdfiumTest {
 protected:
  std::filesystem::path write(const std::string& bytes) {
    return dir_.write("doc" + std::to_string(++n_) + ".pdf", bytes);
  }

  pdfium::Document open(const std::filesystem::path& path) {
    auto document = pdfium::load_document(path);
    EXPECT_TRUE(document.has_value()) << document.error();
    return document ? std::move(*document) : pdfium::Document();
  }

  RasterPage render(const std::filesystem::path& path, int index, float scale) {
    auto raster = render_page_rgba(path, index, scale);
    EXPECT_TRUE(raster.has_value()) << raster.error();
    return raster ? std::move(*raster) : RasterPage{};
  }

  RasterPage render_text_and_pictures(const std::filesystem::path& path, float scale) {
    auto raster = render_page_text_and_pictures(path, 0, scale);
    EXPECT_TRUE(raster.has_value()) << raster.error();
    return raster ? std::move(*raster) : RasterPage{};
  }

  // The decision on a document, with page 0 rendered at the open step's
  // probe scale when `with_raster`; the same whether the decision reads the
  // pages' text itself or is handed the text the open step read once.
  OcrPageLists decide(const std::string& bytes, bool with_raster) {
    const auto path = write(bytes);
    pdfium::Document document = open(path);
    const RasterPage displayed = with_raster ? render(path, 0, 50.0f / 72.0f) : RasterPage{};
    const RasterPage text_and_pictures = with_raster ? render_text_and_pictures(path, 50.0f / 72.0f) : RasterPage{};
    const Page0Rasters rasters{displayed, text_and_pictures};
    const Page0Rasters* page0 = with_raster ? &rasters : nullptr;
    const ScanRenderer renderer = with_raster ? scan_renderer_for(path, 50.0f / 72.0f) : ScanRenderer{};
    const OcrPageLists reading = pages_needing_ocr(document.get(), page0, renderer);
    const OcrPageLists handed = pages_needing_ocr(document.get(), page0, read_page_texts(document.get()), renderer);
    EXPECT_EQ(handed.ocr_pages, reading.ocr_pages);
    EXPECT_EQ(handed.write_test_pages, reading.write_test_pages);
    return handed;
  }

  testing::TempDir dir_;
  int n_ = 0;
};

using Pages = std::vector<std::uint32_t>;

TEST(ShouldOcrPageText, ShortOrGarbageText) {
  const std::string letters16 = "abcdefghijklmnop";
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"abcdefghijklmno", true},  // 15 visible
      {"abc def\tghi\njkl\r\nmno   ", true},
      {letters16, false},
      {"abcd efgh\tijkl\nmnop", false},
      // 6 of 22 counted characters are private-use (27 %), 5 of 21 (24 %).
      {letters16 + "\uE000\uE001\uE002\uE003\uE004\uF8FF", true},
      {letters16 + "\uE000\uE001\uE002\uE003\uE004", false},
      // Exactly a quarter: 6 of 24; 6 of 25 is not.
      {letters16 + "qr" + std::string(6, '\x01'), true},
      {letters16 + "qrs" + std::string(6, '\x01'), false},
      // NUL from an unmapped glyph, U+FFFD and U+00FF are garbage too.
      {letters16 + std::string(6, '\0'), true},
      {letters16 + "\uFFFD\uFFFD\u00FF\u00FF\u0001\u001F", true},
      // Spaces, tabs and line breaks never count, however many.
      {letters16 + std::string(40, ' ') + std::string(40, '\t') + std::string(40, '\n'), false},
      // U+000B is white space (not visible) but is counted, and is garbage.
      {letters16 + std::string(6, '\v'), true},
      {"abcdefghijklmno" + std::string(6, '\v'), true},  // 15 visible
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_ocr_page_text(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST_F(OcrDecisionTest, ListsPagesWithoutUsableText) {
  FixturePage image_only;
  std::string bytes = testing::make_pdf({
      text_page("A page with a proper text layer on it."), FixturePage{},  // 1: no text at all
      image_only,  // 2: a scan, no text
      text_page("abcdefghijklmno"),  // 3: 15 visible characters
      text_page("abcdefghijklmnop"),  // 4: 16
      text_page("abcdefghijklmnop\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF"),  // 5: 4 of 20 undecodable (U+00FF)
      text_page("abcdefghijklmnopq\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF"),  // 6: 4 of 21
  });
  bytes = testing::add_page_image(bytes, 2, scan_image());
  for (bool with_raster : {false, true}) {
    const OcrPageLists lists = decide(bytes, with_raster);
    EXPECT_EQ(lists.ocr_pages, (Pages{1, 2, 3, 5})) << "with raster " << with_raster;
    EXPECT_TRUE(lists.write_test_pages.empty());
  }
}

TEST_F(OcrDecisionTest, PageThatCannotBeOpenedIsNeitherListedNorFatal) {
  std::string bytes = testing::make_pdf({FixturePage{}, FixturePage{}, FixturePage{}});
  // Point the second page-tree entry at an object that does not exist.
  const std::size_t kids = bytes.find("/Kids [ 3 0 R 4 0 R 5 0 R ]");
  ASSERT_NE(kids, std::string::npos);
  bytes.replace(kids, 27, "/Kids [ 3 0 R 99 0 R 5 0 R ]");
  const auto path = write(bytes);
  pdfium::Document document = open(path);
  ASSERT_EQ(pdfium::api().FPDF_GetPageCount(document.get()), 3);
  ASSERT_FALSE(pdfium::load_page(document.get(), 1).has_value());
  EXPECT_EQ(pages_needing_ocr(document.get(), nullptr).ocr_pages, (Pages{0, 2}));
  const std::vector<PageTextLayer> texts = read_page_texts(document.get());
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_EQ(pages_needing_ocr(document.get(), nullptr, texts).ocr_pages, (Pages{0, 2}));
}

TEST_F(OcrDecisionTest, UndecodableShareCountsTextObjectCharacters) {
  const auto path = write(testing::make_pdf(
      {text_page("abcdefghijklmnop\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF"), text_page("abc def ghi"), FixturePage{}}));
  pdfium::Document document = open(path);
  const std::vector<float> expected = {4.0f / 20.0f, 0.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    auto page = pdfium::load_page(document.get(), i);
    ASSERT_TRUE(page.has_value());
    EXPECT_FLOAT_EQ(undecodable_glyph_rate(page->get()), expected[static_cast<std::size_t>(i)]) << "page " << i;
  }
}

TEST_F(OcrDecisionTest, ScanUnderMisplacedInvisibleTextListsThatPage) {
  FixturePage scan;
  // The text layer sits over the white lower half of the scan.
  scan.extra_content = testing::invisible_text("MISPLACED TEXT LAYER OF A SCAN", 72, 120, 20);
  const FixturePage text = text_page("A page with a proper text layer on it.");
  struct Case {
    const char* name;
    std::size_t page_count;
    std::vector<int> scans;  // the pages that are scans
    Pages expected;
  };
  const Case cases[] = {
      {"a scan before a text page", 2, {0}, {0}},
      {"a text page before a scan", 2, {1}, {1}},
      {"every page a scan", 3, {0, 1, 2}, {0, 1, 2}},
      {"scans among text pages", 4, {1, 3}, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FixturePage> pages(c.page_count, text);
    for (int index : c.scans) pages[static_cast<std::size_t>(index)] = scan;
    std::string bytes = testing::make_pdf(pages);
    for (int index : c.scans) bytes = testing::add_page_image(bytes, index, scan_image());

    EXPECT_EQ(decide(bytes, true).ocr_pages, c.expected);
    // Without the renders only the text is judged, and every page has enough.
    EXPECT_EQ(decide(bytes, false).ocr_pages, (Pages{}));
  }
}

TEST_F(OcrDecisionTest, HiddenInkRate) {
  std::string scan_only = testing::add_page_image(testing::make_pdf({FixturePage{}}), 0, scan_image());
  const auto scan_path = write(scan_only);
  const auto text_path = write(testing::make_pdf({text_page("HELLO WORLD")}));
  enum class Raster { Rendered, White, Truncated };
  struct Case {
    std::filesystem::path path;
    Raster raster;
    float expected;
    float tolerance;
  };
  const std::vector<Case> cases = {
      {scan_path, Raster::Rendered, 1.0f, 0.0f},  // ink, no text layer
      {scan_path, Raster::White, 0.0f, 0.0f},  // no ink at all
      // A buffer shorter than its size says: only the pixels it holds are read.
      {scan_path, Raster::Truncated, 1.0f, 0.0f},
      // Rendered text: only the anti-aliased fringe lies outside the tight glyph boxes.
      {text_path, Raster::Rendered, 0.0f, 0.1f},
  };
  for (const Case& c : cases) {
    pdfium::Document document = open(c.path);
    auto page = pdfium::load_page(document.get(), 0);
    ASSERT_TRUE(page.has_value());
    RasterPage raster = render(c.path, 0, 1.0f);
    if (c.raster == Raster::White) raster = white_raster(raster.px_width, raster.px_height);
    if (c.raster == Raster::Truncated) raster.pixels.resize(raster.pixels.size() / 2 + 1);
    EXPECT_NEAR(hidden_ink_rate(page->get(), raster), c.expected, c.tolerance)
        << c.path << " case " << static_cast<int>(c.raster);
    EXPECT_FALSE(coordinate_disagreement_check(page->get(), raster));
  }
}

// 45 % of the dark pixels outside every glyph box makes page 0 a scan; 44 %
// does not. The page has fewer than 20 glyphs, so the coordinate test stays
// out of the way.
TEST_F(OcrDecisionTest, HiddenInkThresholdOnPageZero) {
  const auto path = write(
      testing::make_pdf({text_page("ABCDEFGHIJKLMNOPQR", 48), text_page("A page with a proper text layer on it.")}));
  pdfium::Document document = open(path);
  // Pixel centre of the first glyph's box on a 1 px per pt raster.
  double left = 0, right = 0, bottom = 0, top = 0;
  {
    auto page = pdfium::load_page(document.get(), 0);
    ASSERT_TRUE(page.has_value());
    pdfium::TextPage text(pdfium::api().FPDFText_LoadPage(page->get()));
    ASSERT_TRUE(text);
    ASSERT_TRUE(pdfium::api().FPDFText_GetCharBox(text.get(), 0, &left, &right, &bottom, &top));
    ASSERT_GT(right - left, 10);
    ASSERT_GT(top - bottom, 10);
  }
  const auto cx = static_cast<std::int32_t>((left + right) / 2);
  const auto cy = static_cast<std::int32_t>(792 - (bottom + top) / 2);

  // 0 %: every dark pixel lies under a glyph box.
  for (auto [hidden, expected] : {std::pair{45, Pages{0}}, std::pair{44, Pages{}}, std::pair{0, Pages{}}}) {
    RasterPage raster = white_raster(612, 792);
    // 100 - hidden dark pixels in a block at the glyph's centre, `hidden` in the empty corner.
    for (int i = 0; i < 100 - hidden; ++i) paint_ink(raster, cx - 3 + i % 7, cy - 4 + i / 7);
    for (int i = 0; i < hidden; ++i) paint_ink(raster, 10 + i % 10, 780 - i / 10);
    auto page = pdfium::load_page(document.get(), 0);
    ASSERT_TRUE(page.has_value());
    EXPECT_FLOAT_EQ(hidden_ink_rate(page->get(), raster), static_cast<float>(hidden) / 100.0f);
    page.value().reset();
    const Page0Rasters rasters{raster, raster};
    EXPECT_EQ(pages_needing_ocr(document.get(), &rasters).ocr_pages, expected) << hidden << " % hidden";
  }
}

TEST_F(OcrDecisionTest, CoordinateDisagreementNeedsTwentyGlyphsAndThirtyPercent) {
  struct Case {
    std::string visible;
    std::string invisible;  // placed over white paper
    bool white_raster;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"", "HEITHEITHEITHEITHEI", true, false},  // 19 glyphs, none on ink: too few to judge
      {"", "HEITHEITHEITHEITHEIT", true, true},  // 20
      {"HEITHEITHEITHE", "HEITHE", false, true},  // 6 of 20 off the ink: 30 %
      {"HEITHEITHEITHEI", "HEITH", false, false},  // 5 of 20: 25 %
      {"HEITHEITHEITHEITHEITHEIT", "", false, false},  // all on their ink
  };
  for (const Case& c : cases) {
    FixturePage page;
    if (!c.visible.empty()) page.texts = {FixtureText{c.visible, 72, 700, 24}};
    if (!c.invisible.empty()) page.extra_content = testing::invisible_text(c.invisible, 72, 200, 24);
    const auto path = write(testing::make_pdf({page}));
    pdfium::Document document = open(path);
    auto loaded = pdfium::load_page(document.get(), 0);
    ASSERT_TRUE(loaded.has_value());
    RasterPage raster = render(path, 0, 2.0f);
    if (c.white_raster) raster = white_raster(raster.px_width, raster.px_height);
    EXPECT_EQ(coordinate_disagreement_check(loaded->get(), raster), c.expected) << c.visible << " / " << c.invisible;
  }
}

// A born-digital page of 30 lines stays text however the page is turned or
// cropped: the glyph boxes (page space) sit on the ink of the displayed page.
TEST_F(OcrDecisionTest, TurnedAndCroppedBornDigitalPagesKeepTheirTextLayer) {
  FixturePage report;
  for (int line = 0; line < 30; ++line) {
    report.texts.push_back(FixtureText{"Line " + std::to_string(line + 10) + " of an ordinary quarterly report page",
                                       72, 760.0 - 14.0 * line, 11});
  }
  struct Case {
    int rotate;
    std::string page_entries;
  };
  const std::vector<Case> cases = {
      {0, ""}, {90, ""}, {180, ""}, {270, ""}, {0, "/CropBox [0 300 612 792]"}, {90, "/CropBox [0 300 612 792]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rotate) + " " + c.page_entries);
    FixturePage page = report;
    page.rotate = c.rotate;
    page.page_entries = c.page_entries;
    const auto path = write(testing::make_pdf({page, page}));
    pdfium::Document document = open(path);
    const RasterPage raster = render(path, 0, 50.0f / 72.0f);
    const RasterPage text_and_pictures = render_text_and_pictures(path, 50.0f / 72.0f);
    {
      auto page0 = pdfium::load_page(document.get(), 0);
      ASSERT_TRUE(page0.has_value());
      EXPECT_LT(hidden_ink_rate(page0->get(), raster), 0.1f);
      EXPECT_LT(hidden_ink_rate(page0->get(), text_and_pictures), 0.1f);
      EXPECT_FALSE(coordinate_disagreement_check(page0->get(), raster));
    }
    const Page0Rasters rasters{raster, text_and_pictures};
    EXPECT_EQ(pages_needing_ocr(document.get(), &rasters).ocr_pages, Pages{});
  }
}

// Lines of an ordinary report in /F1 from `top` down, as content operators,
// so that a test can draw them over what it paints first.
std::string report_lines(int count, double top, double size = 11) {
  std::string content;
  for (int line = 0; line < count; ++line) {
    content.append("BT /F1 ").append(std::to_string(size)).append(" Tf 72 ");
    content.append(std::to_string(top - 1.4 * size * line)).append(" Td (Line ");
    content.append(std::to_string(line + 10)).append(" of an ordinary quarterly report page) Tj ET\n");
  }
  return content;
}

// A grey picture of `width_pt` × `height_pt` at (x, y), dark all over like a
// photograph or a drawing.
testing::FixtureImage dark_picture(double x, double y, double width_pt, double height_pt) {
  testing::FixtureImage image{40, 40, std::vector<std::uint8_t>(40 * 40), x, y, width_pt, height_pt};
  for (std::size_t i = 0; i < image.gray.size(); ++i) image.gray[i] = static_cast<std::uint8_t>(20 + (i * 7) % 150);
  return image;
}

// A born-digital document keeps its text layer beside ink that is no text's:
// coloured fills under the text, a chart's lines, the appearance of an
// annotation or of a form field (also one flattened elsewhere into the page's
// content), dot leaders finer than a pixel of the probe's raster, small
// illustrations. A scan under a one-line header is still a scan, and a
// picture cover lists only itself: each page is judged on its own.
TEST_F(OcrDecisionTest, BornDigitalPagesStayTextBesideInkThatIsNotText) {
  const FixturePage second = text_page("A page with a proper text layer on it.");
  const auto page_drawing = [&](const std::string& content) {
    FixturePage first;
    first.extra_content = content;
    return testing::make_pdf({first, second});
  };

  std::string chart = "q 0.9 0.4 0.1 RG 4 w 72 160 m";
  for (int x = 84; x <= 540; x += 12) chart.append(" ").append(std::to_string(x)).append(x % 24 ? " 520 l" : " 160 l");
  chart.append(" S 0.3 G 1 w 72 150 m 540 150 l S Q\n").append(report_lines(8, 720)).append(report_lines(3, 130));

  const std::string boxed_report =
      std::string("q 1 0.6 0 rg 60 380 492 360 re f 0.2 0.5 0.2 rg 60 120 492 240 re f Q\n")
          .append(report_lines(12, 720))
          .append(report_lines(12, 340));

  std::string leaders;
  for (int line = 0; line < 14; ++line) {
    leaders.append("BT /F1 9 Tf 72 ").append(std::to_string(700 - 20 * line)).append(" Td (Surname ");
    leaders.append(std::string(90, '.')).append(") Tj ET\n");
  }

  const std::string stamped = testing::add_drawn_annotation(
      page_drawing(report_lines(12, 720)), 0, "[300 200 560 420]",
      "0.7 0 0 rg 300 200 260 220 re f 1 g BT /F1 36 Tf 320 300 Td (APPROVED) Tj ET", "/Subtype /Stamp");

  // A filled-in field whose widget draws its value on a dark box; the open
  // step flattens it into the page's text.
  const std::string form = testing::make_one_page_pdf(testing::RawPage{
      .content = report_lines(12, 720),
      .catalog_entries = "/AcroForm << /Fields [8 0 R] >>",
      .page_entries = "/Annots [8 0 R]",
      .extra_objects = {
          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Roe) /Rect [100 150 500 450] /P 3 0 R"
          " /AP << /N 9 0 R >> >>",
          testing::raw_stream(
              "0 0 0.5 rg 100 150 400 300 re f 1 g BT /F1 40 Tf 120 280 Td (Jane Roe) Tj ET",
              "/Type /XObject /Subtype /Form /BBox [100 150 500 450] /Resources << /Font << /F1 5 0 R >> >>")}});

  const std::string report = report_lines(30, 760);

  // A book: a photograph on the cover under its title, then pages of text.
  FixturePage cover;
  cover.texts = {FixtureText{"The Collected Quarterly Reports", 72, 650, 28}};
  std::string book = testing::make_pdf({cover, second, second, second});
  book = testing::add_page_image(book, 0, dark_picture(0, 0, 612, 792));

  // A cheat sheet: text with small illustrations beside it.
  std::string sheet = testing::make_pdf({FixturePage{.extra_content = report}, second});
  for (int i = 0; i < 4; ++i) sheet = testing::add_page_image(sheet, 0, dark_picture(380, 80 + 160.0 * i, 150, 150));

  // A form flattened elsewhere: each field's appearance, a dark box with the
  // value on it, is now a form XObject that the page draws.
  const std::string field = "0 0 0.5 rg 100 150 400 300 re f 1 g BT /F1 40 Tf 120 280 Td (Jane Roe) Tj ET\n"
                            "0.1 g 100 500 400 120 re f 1 g BT /F1 30 Tf 120 550 Td (1 Main Street) Tj ET";
  const std::string flattened = testing::make_pdf_with_forms(
      {report + "q /Fields Do Q", report_lines(30, 760)}, {testing::FixtureForm{.name = "Fields", .content = field}});

  FixturePage headed_scan;
  headed_scan.texts = {FixtureText{"Received by the records office", 72, 770, 10}};
  const std::string scan = testing::add_page_image(testing::make_pdf({headed_scan, second}), 0, scan_image());

  struct Case {
    const char* name;
    std::string pdf;
    Pages expected;
  };
  const Case cases[] = {
      {"coloured boxes under the text", page_drawing(boxed_report), {}},
      {"a chart above its caption", page_drawing(chart), {}},
      {"a stamp", stamped, {}},
      {"a filled-in form field", form, {}},
      {"dot leaders", page_drawing(leaders), {}},
      {"a scan under a header line", scan, {0}},
      {"a book with a picture cover", book, {0}},
      {"small illustrations beside the text", sheet, {}},
      {"a flattened form", flattened, {}},
  };
  for (const Case& c : cases) {
    const auto path = write(c.pdf);
    auto opened = open_pdf(PdfiumHandle{}, path, true, std::nullopt, 0.5f,
                           [](const PageRaster&) -> OcrResult { return std::vector<OcrWord>{}; });
    ASSERT_TRUE(opened.has_value()) << c.name;
    EXPECT_EQ(opened->ocr_pages_pending, c.expected)
        << c.name << ": hidden ink " << opened->page0_hidden_ink_rate << ", " << opened->ocr_diag_status;
  }
}


}  // namespace
}  // namespace quorvane
