// Pages replaced by pictures of themselves, and the retry of leaking pages.
#include "redact/redact.h"

#include "pdfium/handles.h"
#include "support/fixtures.h"
#include "support/outsider_check.h"
#include "support/pdfium_env.h"
#include "support/redact_fixtures.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <set>
#include <stdexcept>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;
using testing::make_pdf;
using testing::ObjectSummary;
using testing::page_objects;
using testing::types_of;

// A 5 x 10 point page at 2 pixels per point, white.
RasterPage white_raster() {
  RasterPage raster{.px_width = 10, .px_height = 20, .width_pt = 5, .height_pt = 10};
  // Four bytes a pixel, read by black_pixels as red, green, blue, alpha: 10 x 20 x 4 = 800 bytes,
  // each set to 255, so every pixel starts opaque white.
  raster.pixels.assign(10 * 20 * 4, 255);
  return raster;
}

// Collects the (x, y) of each pixel whose colour bytes are all 0 and whose alpha is 255, with y
// counted in rows from the top of the buffer. A grey or half-transparent pixel is left out, so the
// set holds only fully painted pixels.
std::set<std::pair<int, int>> black_pixels(const RasterPage& raster) {
  std::set<std::pair<int, int>> black;
  for (int y = 0; y < raster.px_height; ++y) {
    for (int x = 0; x < raster.px_width; ++x) {
      // Row-major offset: in the 10-pixel-wide raster, pixel (3, 2) starts at byte (2 * 10 + 3) *
      // 4 = 92. The size_t cast makes the product unsigned before it is multiplied.
      const std::uint8_t* p = raster.pixels.data() + (static_cast<size_t>(y) * raster.px_width + x) * 4;
      if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255) black.insert({x, y});
    }
  }
  return black;
}

// Both ends are inclusive, so block(2, 3, 14, 17) holds 2 columns by 4 rows, 8 pixels, and
// block(0, 0, 0, 0) holds one.
std::set<std::pair<int, int>> block(int x0, int x1, int y0, int y1) {
  std::set<std::pair<int, int>> pixels;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) pixels.insert({x, y});
  }
  return pixels;
}

TEST(PaintBoxes, FillsTheCoveredPixelBlockFromTheTopRow) {
  struct Case {
    const char* name;
    std::vector<RectPt> boxes;
    std::set<std::pair<int, int>> expected;
  };
  const std::vector<Case> cases = {
      // Columns floor(2)..ceil(4)-1, rows floor((10-3)*2)..ceil((10-1)*2)-1.
      {"whole points", {{1, 1, 2, 3}}, block(2, 3, 14, 17)},
      {"fractions widen to whole pixels", {{1.2f, 1.1f, 1.6f, 1.4f}}, block(2, 3, 17, 17)},
      {"clipped to the image", {{4, 9, 8, 12}}, block(8, 9, 0, 1)},
      {"wholly outside", {{6, 0, 9, 4}, {-5, -5, -1, -1}}, {}},
      {"zero width", {{2, 1, 2, 3}}, {}},
      {"reversed", {{3, 1, 2, 3}}, {}},
      {"two boxes",
       {{0, 9.5f, 0.5f, 10}, {4.5f, 0, 5, 0.5f}},
       [] {
         // The first box covers columns 0..ceil(1)-1 and rows
         // floor((10-10)*2)..ceil((10-9.5)*2)-1, only pixel (0, 0). The second covers columns 9..9
         // and rows floor(19)..ceil(20)-1, only pixel (9, 19), the opposite corner.
         auto both = block(0, 0, 0, 0);
         both.insert({9, 19});
         return both;
       }()},
  };
  // Each case paints a fresh white raster, so pixels blackened by one case cannot show up in the
  // next. For the fraction case, columns run floor(2.4)..ceil(3.2)-1 = 2..3 and rows
  // floor(17.2)..ceil(17.8)-1 = 17..17. For the clipped case, columns 8..15 are cut to 8..9 and
  // rows -4..1 to 0..1.
  for (const Case& c : cases) {
    RasterPage raster = white_raster();
    paint_boxes(raster, c.boxes);
    EXPECT_EQ(black_pixels(raster), c.expected) << c.name;
  }
}

// One character per entry: its text and, unless empty, its box (left,
// bottom, right, top); the page text joins them.
PageText page_of(const std::vector<std::pair<std::string, std::optional<RectPt>>>& chars) {
  // joined holds the bytes of every entry back to back, while char_bounds gets exactly one element
  // per entry, even for a two-byte UTF-8 entry. Bounds therefore follow entries, not bytes of
  // joined.
  PageText page;
  for (const auto& [text, box] : chars) {
    page.joined += text;
    if (box) {
      // TextRect takes its fields in the order bottom, left, top, right, so the RectPt fields are
      // passed in that order, not in their own.
      page.char_bounds.push_back(TextRect{box->bottom, box->left, box->top, box->right});
    } else {
      // An entry without a box still gets an empty slot, which keeps every later bound at the same
      // index as its entry.
      page.char_bounds.push_back(std::nullopt);
    }
  }
  return page;
}

// «text» laid out from x = 10 on the line at `bottom`, 10 points a character.
std::vector<std::pair<std::string, std::optional<RectPt>>> line_of(const std::vector<std::string>& text, float bottom) {
  // Each character is 8 points wide and 10 tall, and the next one starts 10 points on, leaving a
  // 2-point gap. The first spans x 10..18, the second 20..28, and so on.
  std::vector<std::pair<std::string, std::optional<RectPt>>> chars;
  float x = 10;
  for (const std::string& c : text) {
    chars.push_back({c, RectPt{x, bottom, x + 8, bottom + 10}});
    x += 10;
  }
  return chars;
}

TEST(OccurrenceBoxes, BoxEachOccurrenceTheVerifierFindsOneBoxPerLine) {
  // On the line at 100, Z O Ë sit at x 10..38, the space at 40..48, and z o ë at 50..78. The
  // expected boxes run from the left of the first matched character to the right of the last one
  // on the same line.
  auto two_lines = line_of({"Z", "O", "\xC3\x8B", " ", "z", "o", "\xC3\xAB"}, 100);  // «ZOË zoë»
  // The carriage return and line feed have no boxes, so they add text between the two lines but no
  // place on the page.
  two_lines.push_back({"\r", std::nullopt});
  two_lines.push_back({"\n", std::nullopt});
  for (auto& c : line_of({"Z", "o", "\xC3\xAB", "!"}, 80)) two_lines.push_back(c);  // «Zoë!»
  // Here the two lines join with no break character at all. The needle "bc" still matches, and the
  // expected list splits it into a box for b on the first line and one for c on the second.
  auto split = line_of({"a", "b"}, 100);
  for (auto& c : line_of({"c", "d"}, 80)) split.push_back(c);
  struct Case {
    const char* name;
    PageText page;
    std::vector<std::string> needles;
    std::vector<RectPt> boxes;
  };
  const std::vector<Case> cases = {
      {"every case and spelling",
       page_of(two_lines),
       {"Zo\xC3\xAB"},
       {{10, 100, 38, 110}, {50, 100, 78, 110}, {10, 80, 38, 90}}},
      {"two needles, once each",
       page_of(two_lines),
       {"  z", "\xC3\xAB!", "Z"},
       {{10, 100, 18, 110}, {50, 100, 58, 110}, {10, 80, 18, 90}, {30, 80, 48, 90}}},
      {"across a line break", page_of(split), {"bc"}, {{20, 100, 28, 110}, {10, 80, 18, 90}}},
      {"final sigma",
       page_of(line_of({"\xCE\xA3", "\xCE\x9F", "\xCE\xA3"}, 50)),
       {"\xCF\x83\xCE\xBF\xCF\x82"},
       {{10, 50, 38, 60}}},
      {"characters without a box add none", page_of({{"x", std::nullopt}, {"y", RectPt{5, 5, 5, 9}}}), {"xy"}, {}},
      {"not on the page", page_of(two_lines), {"zoey"}, {}},
  };
  // The needles go through prepare_needles before the search. The expected lists show matching
  // that ignores letter case: "Z" alone accounts for the first three boxes of the second case. The
  // "  z" match adds no second box at x 50 and no box over the space before it, and "ë!" adds only
  // {30, 80, 48, 90}.
  for (const Case& c : cases) {
    EXPECT_EQ(occurrence_boxes(c.page, prepare_needles(c.needles)), c.boxes) << c.name;
  }
}

TEST(LeakPages, ComeFromTheLocationsZeroBasedSortedOnce) {
  struct Case {
    std::vector<LeakHit> leaks;
    std::vector<std::uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {{{"a", "page 3 body text"}, {"a", "page 3 annotation #0 /Contents"}, {"b", "page 5 body text"}}, {2, 4}},
      {{{"a", "page 5 body text"}, {"a", "page 1 body text"}}, {0, 4}},
      {{{"a", "page 0 body text"}}, {0}},
      {{{"a", "object 12 /Title"}, {"a", "Page 2 body text"}, {"a", "document info /Author"}}, {}},
      {{}, {}},
  };
  // The first field of each hit does not change the result; only the "page N" location counts. The
  // cases show numbering turned zero-based (page 3 to 2), duplicates kept once, order sorted, and
  // "page 0" giving 0. Locations starting "object", "document info" or a capital "Page" give no
  // page.
  for (const Case& c : cases) EXPECT_EQ(leak_pages_of(c.leaks), c.expected);
}

bool has_no_text(const std::string& pdftotext_output) {
  // True when the extracted text holds nothing but spaces, newlines and form feeds, the separators
  // pdftotext emits between pages. An empty output is also true.
  return pdftotext_output.find_first_not_of(" \n\f") == std::string::npos;
}

class RasterReplacement : public testing::PdfiumTest {
 protected:
  // Replaces page `index` of `input` with `boxes`, saves to out.pdf.
  std::expected<void, std::string> replace(const std::filesystem::path& input, int index,
                                           const std::vector<RectPt>& boxes, const std::filesystem::path& source = {}) {
    auto document = pdfium::load_document(input);
    auto page = pdfium::load_page(document->get(), index);
    // With no source given, the page is rendered from the same file it is loaded from. A test can
    // pass another file to make the render fail while the open document is left as it was.
    auto replaced = redact_via_raster_replacement(source.empty() ? input : source, document->get(), page->get(), index,
                                                  square_boxes(boxes));
    // On failure, the page is neither regenerated nor saved, so output keeps whatever it held
    // before.
    if (!replaced) return replaced;
    // PDFium applies edits to page objects to the saved content stream only after
    // FPDFPage_GenerateContent. Without this step, the saved page would still draw its old
    // content.
    if (!pdfium::api().FPDFPage_GenerateContent(page->get())) return std::unexpected(std::string("regenerate"));
    // The page handle is closed before the document is saved from it.
    page->reset();
    return save_document_replacing(document->get(), output);
  }

  testing::TempDir dir;
  // Members are initialised in declaration order, so dir already exists when its path builds
  // output.
  std::filesystem::path output = dir.path() / "out.pdf";
};

TEST_F(RasterReplacement, ThePageBecomesOneImageWithItsBoxesPaintedAndDrawn) {
  const auto input = dir.write(
      "in.pdf", make_pdf({FixturePage{.texts = {{"Jane Doe 555-0100", 72, 700, 14}, {"plain words", 72, 600, 14}}}}));
  const RectPt box = {70, 695, 200, 715};
  ASSERT_TRUE(replace(input, 0, {box, {300, 300, 300, 400}}).has_value());

  const auto objects = page_objects(output, 0);
  // Exactly one image followed by one path, with no text object left. The zero-width second box
  // adds no path of its own here.
  ASSERT_EQ(types_of(objects), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}));
  EXPECT_NEAR(objects[0].bounds.left, 0, 0.01);
  EXPECT_NEAR(objects[0].bounds.bottom, 0, 0.01);
  EXPECT_NEAR(objects[0].bounds.right, 612, 0.01);
  EXPECT_NEAR(objects[0].bounds.top, 792, 0.01);
  // The text is also gone from the file's raw bytes, not only from what pdftotext extracts.
  EXPECT_TRUE(has_no_text(testing::pdftotext(output))) << testing::pdftotext(output);
  EXPECT_EQ(testing::read_file(output).find("Jane"), std::string::npos);
  // The rectangle sits 2 points inside the box on every side, so blended edge pixels do not count.
  // value_or(255) makes a failed measurement fail this check, and value_or(0) does the same two
  // lines below.
  EXPECT_EQ(testing::mean_brightness(output, 0, {72, 697, 198, 713}).value_or(255), 0.0);
  // The rest of the page is still there, as pixels.
  EXPECT_LT(testing::mean_brightness(output, 0, {72, 598, 150, 612}).value_or(255), 250.0);
  // This area lies below and beside the zero-width box and holds no text, so it must stay pure
  // white.
  EXPECT_EQ(testing::mean_brightness(output, 0, {300, 100, 500, 300}).value_or(0), 255.0);
}

// Writes `pdf` to `to` with the path objects of its first page taken off:
// the page's painted picture alone.
void write_without_boxes(const std::filesystem::path& pdf, const std::filesystem::path& to) {
  auto document = pdfium::load_document(pdf);
  ASSERT_TRUE(document.has_value()) << document.error();
  auto page = pdfium::load_page(document->get(), 0);
  ASSERT_TRUE(page.has_value()) << page.error();
  // Walks from the last object to the first. Removing the object at i then leaves the indices of
  // the objects still to visit unchanged.
  for (int i = pdfium::api().FPDFPage_CountObjects(page->get()) - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = pdfium::api().FPDFPage_GetObject(page->get(), i);
    if (pdfium::api().FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_PATH) continue;
    ASSERT_TRUE(pdfium::api().FPDFPage_RemoveObject(page->get(), object));
    // After FPDFPage_RemoveObject the caller owns the object, so this wrapper takes it over as
    // soon as it is off the page.
    pdfium::OwnedPageObject removed(object);
  }
  ASSERT_TRUE(pdfium::api().FPDFPage_GenerateContent(page->get()));
  page->reset();
  ASSERT_TRUE(save_document_replacing(document->get(), to).has_value());
}

// `pdf` with a crop box away from the origin on every page.
std::string cropped(const std::string& pdf) {
  QPDF doc;
  doc.processMemoryFile("in.pdf", pdf.data(), pdf.size());
  for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
    // Each page's visible area becomes 36..576 by 36..756, half an inch inside a 612 x 792 page on
    // every side. Its origin is then no longer at (0, 0).
    page.getObjectHandle().replaceKey("/CropBox", QPDFObjectHandle::parse("[36 36 576 756]"));
  }
  QPDFWriter writer(doc);
  return testing::written_bytes(writer);
}

TEST_F(RasterReplacement, TurnedAndCroppedPagesKeepTheirPlaceAndTheImageItselfIsPainted) {
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    const FixtureText secret{"SECRET-TOKEN 42", 72, 700, 14};
    const FixtureText plain{"plain words stay", 300, 400, 14};
    const auto with_secret =
        dir.write("secret.pdf", cropped(make_pdf({FixturePage{.rotate = rotate, .texts = {secret, plain}}})));
    const auto without = dir.write("plain.pdf", cropped(make_pdf({FixturePage{.rotate = rotate, .texts = {plain}}})));
    const RectPt box =
        testing::finding_for(with_secret, 0, "SECRET-TOKEN 42", Category::keyword("x")).match_info.rect_pt;
    ASSERT_TRUE(replace(with_secret, 0, {box}).has_value());

    // The same page without its boxes: the painted image alone.
    const auto image_only = dir.path() / "image-only.pdf";
    ASSERT_NO_FATAL_FAILURE(write_without_boxes(output, image_only));
    // Four renders at one pixel a point: the page with the secret, the page without it, the
    // redacted page, and its picture without the drawn boxes. Only pixels that differ between the
    // first two count as secret ink.
    auto before = render_page_rgba(with_secret, 0, 1.0f);
    auto reference = render_page_rgba(without, 0, 1.0f);
    auto after = render_page_rgba(output, 0, 1.0f);
    auto painted = render_page_rgba(image_only, 0, 1.0f);
    ASSERT_TRUE(before && reference && after && painted);
    ASSERT_EQ(after->px_width, before->px_width);
    ASSERT_EQ(after->px_height, before->px_height);
    size_t secret_ink = 0, secret_ink_black = 0, secret_ink_painted = 0, plain_ink = 0, plain_ink_kept = 0;
    for (size_t p = 0; p < static_cast<size_t>(before->px_width) * static_cast<size_t>(before->px_height); ++p) {
      if (testing::dark(*before, p) && !testing::dark(*reference, p)) {
        ++secret_ink;
        // Every secret pixel must be dark after redaction. The next line asks the same of the
        // picture alone, so the image itself is painted, not just covered by a path.
        secret_ink_black += testing::dark(*after, p);
        secret_ink_painted += testing::dark(*painted, p);
      }
      if (testing::dark(*reference, p)) {
        ++plain_ink;
        // dark_near allows a pixel to move slightly, since plain text now comes from a resampled
        // picture.
        plain_ink_kept += testing::dark_near(*after, p);
      }
    }
    // Guards against a check that passes trivially: with no secret ink found, every count below
    // would be 0.
    ASSERT_GT(secret_ink, 100u);
    EXPECT_EQ(secret_ink_black, secret_ink);
    EXPECT_EQ(secret_ink_painted, secret_ink);
    ASSERT_GT(plain_ink, 100u);
    // Integer percentage: with 1000 plain pixels, more than 980 must still be dark near their
    // place.
    EXPECT_GT(plain_ink_kept, plain_ink * 98 / 100);
  }
}

// The picture on page `index` of `pdf`: its red, green and blue samples read
// through its colour space, and whether it carries a soft mask.
struct StoredPicture {
  std::string color_space;
  bool has_mask = false;
  std::vector<std::uint8_t> rgb;
};

std::string decoded(QPDFObjectHandle stream) {
  // qpdf_dl_generalized removes general-purpose filters such as Flate, giving raw samples.
  const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

StoredPicture stored_picture(const std::filesystem::path& pdf, int index) {
  QPDF doc;
  doc.processFile(pdf.c_str());
  // getImages maps resource names to image streams, and a replaced page is expected to hold
  // exactly one.
  auto images = QPDFPageDocumentHelper(doc).getAllPages().at(static_cast<size_t>(index)).getImages();
  EXPECT_EQ(images.size(), 1u);
  QPDFObjectHandle image = images.begin()->second;
  QPDFObjectHandle space = image.getDict().getKey("/ColorSpace");
  StoredPicture picture{.has_mask = image.getDict().hasKey("/SMask")};
  const std::string samples = decoded(image);
  // A plain name such as /DeviceRGB means the decoded samples are used directly as the red, green,
  // blue bytes.
  if (space.isName()) {
    picture.color_space = space.getName();
    picture.rgb.assign(samples.begin(), samples.end());
    return picture;
  }
  // [/Indexed /DeviceRGB hival lookup]
  picture.color_space = space.getArrayItem(0).getName().append(" ").append(space.getArrayItem(1).getName());
  // The lookup table of an indexed space may be stored either as a stream or as a string, so both
  // forms are read.
  QPDFObjectHandle lookup = space.getArrayItem(3);
  const std::string table = lookup.isStream() ? decoded(lookup) : lookup.getStringValue();
  for (const char sample : samples) {
    for (size_t c = 0; c < 3; ++c) {
      // Each sample byte is a palette index with three table bytes per entry: index 5 reads table
      // bytes 15, 16 and 17. The uint8_t cast keeps a high byte from turning into a negative
      // index.
      picture.rgb.push_back(static_cast<std::uint8_t>(table.at(static_cast<std::uint8_t>(sample) * 3u + c)));
    }
  }
  return picture;
}

TEST_F(RasterReplacement, ThePictureKeepsEveryPixelOfThePaintedPageWithNoMoreChannelsThanItNeeds) {
  struct Case {
    const char* name;
    std::string extra_content;
    std::string color_space;
  };
  const Case cases[] = {
      {"black text on white", "", "/Indexed /DeviceRGB"},
      {"a coloured patch", "0.8 0.1 0.1 rg 300 300 100 100 re f", "/DeviceRGB"},
  };
  const RectPt box = {70, 695, 200, 715};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = dir.write(
        "in.pdf", make_pdf({FixturePage{.texts = {{"Jane Doe 555-0100", 72, 700, 14}, {"plain words", 72, 600, 14}},
                                        .extra_content = c.extra_content}}));
    ASSERT_TRUE(replace(input, 0, {box}).has_value());
    // The expected picture is the input rendered at the replacement scale without annotations,
    // then painted with the same box. The stored picture must match it pixel for pixel.
    auto expected = render_page_rgba(input, 0, kRasterReplacementScale, PageAnnotations::left_out);
    ASSERT_TRUE(expected.has_value());
    const std::vector<RectPt> boxes = {box};
    paint_boxes(*expected, boxes);
    std::vector<std::uint8_t> expected_rgb;
    // Keeps the first three bytes of every four, dropping alpha to match an RGB picture.
    for (size_t i = 0; i < expected->pixels.size(); i += 4) {
      expected_rgb.insert(expected_rgb.end(), expected->pixels.begin() + static_cast<std::ptrdiff_t>(i),
                          expected->pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    }

    const StoredPicture picture = stored_picture(output, 0);
    // The text-only page is expected to be stored as an indexed palette, and the page with a
    // coloured patch as full RGB.
    EXPECT_EQ(picture.color_space, c.color_space);
    EXPECT_FALSE(picture.has_mask);
    ASSERT_EQ(picture.rgb.size(), expected_rgb.size());
    // Comparing with == inside EXPECT_TRUE reports a mismatch without printing both sample
    // vectors.
    EXPECT_TRUE(picture.rgb == expected_rgb);
  }
}

TEST_F(RasterReplacement, APageWithoutBoxesIsStillReplaced) {
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.texts = {{"only text"}}}}));
  ASSERT_TRUE(replace(input, 0, {}).has_value());
  // With no boxes, the page is still replaced: a single image, with no path and no text left.
  EXPECT_EQ(types_of(page_objects(output, 0)), (std::vector<int>{FPDF_PAGEOBJ_IMAGE}));
  EXPECT_TRUE(has_no_text(testing::pdftotext(output)));
}

TEST_F(RasterReplacement, ARenderFailureNamesThePageAndKeepsItsObjects) {
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.texts = {{"one"}, {"two", 72, 600}}}}));
  auto document = pdfium::load_document(input);
  auto page = pdfium::load_page(document->get(), 0);
  // The render source does not exist, so rendering fails. The page's two text objects must still
  // be there afterwards.
  auto replaced = redact_via_raster_replacement(dir.path() / "missing.pdf", document->get(), page->get(), 0, {});
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().starts_with("raster-replacement: render failed on page 0: ")) << replaced.error();
  EXPECT_EQ(pdfium::api().FPDFPage_CountObjects(page->get()), 2);
}

class AutoRetry : public RasterReplacement {
 protected:
  void SetUp() override {
    RasterReplacement::SetUp();
    std::vector<FixturePage> pages;
    // Pages 0..4 each show "page i text" at the same spot. Writing them over output makes the
    // retry edit out.pdf in place.
    for (int i = 0; i < 5; ++i) pages.push_back({.texts = {{"page " + std::to_string(i) + " text", 72, 700, 14}}});
    output = dir.write("out.pdf", make_pdf(pages));
  }
};

TEST_F(AutoRetry, ReplacesEachNamedPageOnceAndBoxesItsFindings) {
  const LineBox finding_box{.square = RectPt{70, 695, 120, 715}};
  // Page 1 has a finding too, but no leak.
  const PageBoxes finding_boxes = {{2, {finding_box}}, {1, {finding_box}}};
  const std::vector<LeakHit> leaks = {
      {"page 2", "page 3 body text"}, {"page 2", "page 3 annotation #0 /Contents"}, {"x", "page 5 body text"}};

  // The leaks name pages 3 and 5, zero-based 2 and 4. The needles are looked up again on those
  // pages to box where they show.
  auto retried = auto_retry_raster_on_body_leaks(output, leaks, finding_boxes,
                                                 prepare_needles(std::vector<std::string>{"page 2", "x"}));
  ASSERT_TRUE(retried.has_value()) << retried.error();
  // Page 3 gets the finding's box and one over the leaked "page 2" where the
  // page shows it; page 5 one over the "x" of its "text".
  EXPECT_EQ(types_of(page_objects(output, 2)),
            (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH, FPDF_PAGEOBJ_PATH}));
  EXPECT_EQ(types_of(page_objects(output, 4)), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}));
  // Pages with no leak keep their text objects untouched, even page 1, which has a finding box.
  for (int kept : {0, 1, 3}) EXPECT_EQ(types_of(page_objects(output, kept)), (std::vector<int>{FPDF_PAGEOBJ_TEXT}));
  const std::string text = testing::pdftotext(output);
  EXPECT_EQ(text.find("page 2 text"), std::string::npos) << text;
  EXPECT_EQ(text.find("page 4 text"), std::string::npos) << text;
  EXPECT_NE(text.find("page 3 text"), std::string::npos) << text;
  // The finding's box, inset 2 points, is fully black. An empty area of the same page stays pure
  // white.
  EXPECT_EQ(testing::mean_brightness(output, 2, {72, 697, 118, 713}).value_or(255), 0.0);
  EXPECT_EQ(testing::mean_brightness(output, 2, {300, 300, 400, 400}).value_or(0), 255.0);
}

TEST_F(AutoRetry, FailuresLeaveTheFileAsItWas) {
  const std::string before = testing::read_file(output);
  struct Case {
    std::vector<LeakHit> leaks;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {{{"a", "document info /Title"}, {"a", "object 4 stream"}}, "auto-retry: no leaked pages parsed"},
      {{}, "auto-retry: no leaked pages parsed"},
      {{{"a", "page 2 body text"}, {"a", "page 10 body text"}}, "auto-retry: get page 9: "},
  };
  for (const Case& c : cases) {
    auto retried = auto_retry_raster_on_body_leaks(output, c.leaks, {}, prepare_needles(std::vector<std::string>{"a"}));
    ASSERT_FALSE(retried.has_value());
    EXPECT_TRUE(retried.error().starts_with(c.expected_prefix)) << retried.error();
    // Every failure leaves out.pdf unchanged. No page is saved partly replaced.
    EXPECT_EQ(testing::read_file(output), before);
  }
  auto missing = auto_retry_raster_on_body_leaks(dir.path() / "gone.pdf", {{{"a", "page 1 body text"}}}, {},
                                                 prepare_needles(std::vector<std::string>{"a"}));
  ASSERT_FALSE(missing.has_value());
  // A missing file fails when it is reopened, before any page is looked at.
  EXPECT_TRUE(missing.error().starts_with("auto-retry: re-open saved file failed: ")) << missing.error();
}

// Pages the pipeline makes pictures of: the boxes of text findings follow
// the findings' own lines, in the picture's pixels and above them.
class PicturedPageBoxes : public RasterReplacement {
 protected:
  std::expected<RedactionReport, std::string> run(const std::filesystem::path& input,
                                                  const std::vector<Detection>& findings,
                                                  const std::vector<std::uint32_t>& raster) {
    ::testing::internal::CaptureStderr();
    auto report = apply_redactions_to_doc(PdfiumHandle{}, ocr, input, output, findings, raster);
    ::testing::internal::GetCapturedStderr();
    return report;
  }

  testing::FakeOcr ocr;  // recognizes no words
};

// The bounds of the first occurrence of `words` in the page text.
RectPt bounds_of(const PageText& page, const std::string& words) {
  const std::vector<Match> hits = search(page, words, false);
  // Throws with the missing words named, rather than failing inside .value() with no context.
  if (hits.empty()) throw std::runtime_error("\"" + words + "\" not on the page");
  // .value() throws if the match has no bounds, so a boxless match ends the test as well.
  return match_bounds_pt(page, hits.front()).value();
}

// A value wrapped from one line to the next: one box over each part, so the
// words before it on its first line and after it on its second stay, on a
// page listed for a picture and on one the retry makes a picture.
TEST_F(PicturedPageBoxes, AWrappedValueIsBoxedLineByLineAndTheWordsAroundItStay) {
  struct Case {
    const char* name;
    bool still_seen;  // OCR reads the value on the saved page once more
    std::vector<std::uint32_t> raster;
  };
  const std::vector<Case> cases = {
      {"listed for a picture", false, {0}},
      {"made a picture by the retry", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixturePage page{
        .texts = {{"Please confirm the number SSN 764-11-", 72, 650, 12}, {"1137 is on file with us", 72, 636, 12}}};
    // In the second case OCR still reads the number on the saved page. That is what sends the page
    // into the retry that makes it a picture.
    ocr.set_words(c.still_seen ? std::vector<OcrWord>{{.text = "764-11-1137", .x0 = 300, .y0 = 300, .x1 = 380,
                                                       .y1 = 312, .confidence = 0.9f}}
                               : std::vector<OcrWord>{},
                  ocr.calls() + 1);
    const auto input = dir.write("wrapped.pdf", make_pdf({page}));
    const PageText before = testing::page_text_of(input, 0);
    const std::vector<Detection> found = detect_in_page(before, 0, {}, true).value();
    ASSERT_FALSE(found.empty());
    const Detection& wrapped = found.front();
    ASSERT_EQ(wrapped.category, Category(Category::Ssn));
    // The first line sits at y 650 and the second at 636. A finding whose bottom is below 640
    // reaches into the second line.
    ASSERT_LT(wrapped.match_info.rect_pt.bottom, 640) << "the finding runs over both lines";

    auto report = run(input, {wrapped}, c.raster);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
    // In both cases exactly one page ends up as a picture: from the list in the first case, from
    // the retry in the second.
    EXPECT_EQ(report->pictured_pages.size(), 1u) << dump_json(Json(*report));
    EXPECT_EQ(types_of(page_objects(output, 0)).front(), FPDF_PAGEOBJ_IMAGE);
    const testing::OutsiderReport outsider = testing::outsider_check(output, {"764-11-", "1137"});
    EXPECT_TRUE(outsider.clean()) << outsider.describe();
    for (const char* part : {"764-11-", "1137"}) {
      const RectPt r = bounds_of(before, part);
      // Each part's bounds are shrunk by a point on every side and must average under 8, nearly
      // black.
      EXPECT_LT(testing::mean_brightness(output, 0, {r.left + 1, r.bottom + 1, r.right - 1, r.top - 1}).value_or(255),
                8.0)
          << part;
    }
    for (const char* kept : {"Please confirm", "on file with us"}) {
      // Words on the same lines as the value must stay light. This shows the boxes cover only the
      // value's parts, not whole lines.
      EXPECT_GT(testing::mean_brightness(output, 0, bounds_of(before, kept)).value_or(0), 100.0) << kept;
    }
  }
}

// The mean brightness of the pixels of `raster` (rendered at one pixel a
// point) under the page-space rectangle.
double brightness_under(const RasterPage& raster, const RectPt& rect) {
  // The rectangle is first turned into how the page is shown, so rotation is handled. At one pixel
  // a point, a row is height_pt minus y: on a 792-point page, y 700..690 covers rows 92..101.
  const RectPt shown = to_display_space(rect, raster.geometry);
  double sum = 0;
  long count = 0;
  for (int y = std::max(0, static_cast<int>(raster.height_pt - shown.top));
       y < std::min(raster.px_height, static_cast<int>(raster.height_pt - shown.bottom)); ++y) {
    for (int x = std::max(0, static_cast<int>(shown.left));
         x < std::min(raster.px_width, static_cast<int>(shown.right)); ++x) {
      const std::uint8_t* pixel = raster.pixels.data() + (static_cast<size_t>(y) * raster.px_width + x) * 4;
      // Averages the three colour channels and ignores alpha. A rectangle covering no pixel
      // returns -1.
      sum += (pixel[0] + pixel[1] + pixel[2]) / 3.0;
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : -1;
}

// A value at 45 degrees on a page listed for a picture: one box along its
// line, painted and drawn, where the square around it would black out the
// page beside the line. On a turned page too, whose picture is painted as
// the page is shown.
TEST_F(PicturedPageBoxes, ATurnedValueGetsABoxAlongItsLineNotTheSquareAroundIt) {
  for (int rotate : {0, 90}) {
    SCOPED_TRACE(rotate);
    const auto input = dir.write(
        "turned.pdf",
        make_pdf({FixturePage{
            .rotate = rotate,
            .extra_content =
                "BT /F1 14 Tf 0.70711 0.70711 -0.70711 0.70711 150 250 Tm (Ref code 7731-AXQ end) Tj ET\n"}}));
    const Detection value = testing::finding_for(input, 0, "7731-AXQ", Category(Category::Keyword));
    auto report = run(input, {value}, {0});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->verify.is_clean()) << dump_json(Json(*report));
    EXPECT_EQ(types_of(page_objects(output, 0)), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}));
    const auto image_only = dir.path() / "image-only.pdf";
    ASSERT_NO_FATAL_FAILURE(write_without_boxes(output, image_only));

    const RectPt& r = value.match_info.rect_pt;
    // The centre of the square that the finding reports around the diagonal value.
    const float cx = (r.left + r.right) / 2, cy = (r.bottom + r.top) / 2;
    // Both the saved page and its picture alone must show the same dark middle and light corners.
    // The check therefore holds for the painted image, not just the drawn box.
    for (const auto& pdf : {output, image_only}) {
      SCOPED_TRACE(pdf.filename().string());
      auto raster = render_page_rgba(pdf, 0, 1.0f);
      ASSERT_TRUE(raster.has_value()) << raster.error();
      EXPECT_LT(brightness_under(*raster, {cx - 1, cy - 1, cx + 1, cy + 1}), 8.0) << "the middle of the value";
      // A diagonal line rising to the right leaves the upper-left and lower-right corners of its
      // square empty. Those corners stay nearly white only if the box follows the line.
      EXPECT_GT(brightness_under(*raster, {r.left, r.top - 4, r.left + 4, r.top}), 247.0) << "upper left corner";
      EXPECT_GT(brightness_under(*raster, {r.right - 4, r.bottom, r.right, r.bottom + 4}), 247.0)
          << "lower right corner";
    }
  }
}

TEST_F(RasterReplacement, SavingReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.texts = {{"x"}}}}));
  // out.pdf starts as junk that is not a PDF. It must be replaced entirely by the saved document.
  dir.write("out.pdf", "old content that is not a PDF");
  auto document = pdfium::load_document(input);
  ASSERT_TRUE(save_document_replacing(document->get(), output).has_value());
  EXPECT_TRUE(testing::read_file(output).starts_with("%PDF-"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Only the input and the output remain, so no temporary file is left beside them.
  EXPECT_EQ(names, (std::vector<std::string>{"in.pdf", "out.pdf"}));

  auto refused = save_document_replacing(document->get(), dir.path() / "no-such-folder" / "out.pdf");
  ASSERT_FALSE(refused.has_value());
  // Saving into a folder that does not exist fails with the system's own error text.
  EXPECT_NE(refused.error().find("No such file or directory"), std::string::npos) << refused.error();
}

TEST_F(RasterReplacement, PicturesHeldBeyondTheBudgetAreSavedAndReloadedWithoutLosingAPage) {
  std::vector<FixturePage> pages;
  for (int p = 0; p < 3; ++p) {
    pages.push_back(
        FixturePage{.texts = {{"secret " + std::to_string(p) + " here", 72, 700, 14}, {"plain words", 72, 600, 14}}});
  }
  const auto input = dir.write("in.pdf", make_pdf(pages));
  const RectPt box = {70, 695, 200, 715};
  // A budget of one byte: every picture sends the document through memory again.
  auto document = EditedDocument::open(input, 1);
  ASSERT_TRUE(document.has_value()) << document.error();
  for (int p = 0; p < 3; ++p) {
    auto page = pdfium::load_page(document->get(), p);
    ASSERT_TRUE(page.has_value()) << page.error();
    const std::vector<LineBox> boxes = {LineBox{.square = box}};
    // The page is loaded from document->get() afresh each time, because after a reload the old
    // page belongs to a closed document.
    ASSERT_TRUE(redact_via_raster_replacement(input, document->get(), page->get(), p, boxes).has_value());
    ASSERT_TRUE(pdfium::api().FPDFPage_GenerateContent(page->get()));
    const std::uint64_t picture = raster_picture_bytes(page->get());
    // A 612 x 792 point page stored at 1700 x 2200 pixels, four bytes each: 14,960,000 bytes.
    EXPECT_EQ(picture, 1700u * 2200u * 4u);
    // The page is closed before picture_added, which may reload the document.
    page->reset();
    ASSERT_TRUE(document->picture_added(picture, static_cast<std::uint64_t>(p)).has_value());
    // One reload per picture: after page p there have been p + 1.
    EXPECT_EQ(document->reloads(), p + 1);
  }
  ASSERT_TRUE(save_document_replacing(document->get(), output).has_value());

  EXPECT_TRUE(has_no_text(testing::pdftotext(output))) << testing::pdftotext(output);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(types_of(page_objects(output, p)), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_PATH}));
    EXPECT_EQ(testing::mean_brightness(output, p, {72, 697, 198, 713}).value_or(255), 0.0);
    EXPECT_LT(testing::mean_brightness(output, p, {72, 598, 150, 612}).value_or(255), 250.0);
  }
}

TEST_F(RasterReplacement, PicturesBelowTheBudgetStayInTheOpenDocument) {
  const auto input = dir.write("in.pdf", make_pdf({FixturePage{.texts = {{"x"}}}}));
  auto document = EditedDocument::open(input, 100);
  ASSERT_TRUE(document.has_value());
  FPDF_DOCUMENT before = document->get();
  // 60 bytes against a 100-byte budget keeps the same document handle and needs no reload.
  ASSERT_TRUE(document->picture_added(60, 0).has_value());
  EXPECT_EQ(document->get(), before);
  EXPECT_EQ(document->reloads(), 0);
  // Adding 40 more brings the total to exactly 100, which already triggers a reload. The reloaded
  // document still has its one page.
  ASSERT_TRUE(document->picture_added(40, 1).has_value());
  EXPECT_EQ(document->reloads(), 1);
  EXPECT_EQ(pdfium::api().FPDF_GetPageCount(document->get()), 1);
}

}  // namespace
}  // namespace quorvane
