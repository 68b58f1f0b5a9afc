/*
 * Checks the page renderer and its helpers: how a requested scale is clamped, turned into pixel
 * sizes and lowered for pages too large to draw, how pixels become PNG bytes and a base64 data
 * URL, and how a rendered page is written as JSON. The RenderPdf fixture writes PDFs built from
 * FixturePage descriptions into a temporary directory. The tests render those files with
 * render_page_rgba and render_page_bytes, which must agree on sizes, pixels and errors, and read
 * single pixels counting rows from the top.
 */
#include "pdfium/render.h"

#include "support/fixtures.h"
#include "support/image_fixtures.h"
#include "support/pdfium_env.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::FixturePage;
using testing::FixtureText;

// A PDF point is 1/72 inch, so this draws at 200 pixels per inch: US Letter's 612 by 792 points
// become 1700 by 2200 pixels.
constexpr float kOcrScale = 200.0f / 72.0f;
// 50 pixels per inch, a small picture: Letter becomes 425 by 550 pixels.
constexpr float kInkScale = 50.0f / 72.0f;

TEST(RenderScale, ClampsToTheSupportedRange) {
  struct Case {
    float scale;
    float clamped;
  };
  // The accepted range is 0.25 to 6; zero, negatives and NaN fall to the bottom, infinity to the
  // top.
  const Case cases[] = {
      {0.1f, 0.25f},
      {0.25f, 0.25f},
      {1.0f, 1.0f},
      {kOcrScale, kOcrScale},
      {6.0f, 6.0f},
      {10.0f, 6.0f},
      {-3.0f, 0.25f},
      {0.0f, 0.25f},
      {std::numeric_limits<float>::infinity(), 6.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.25f},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_render_scale(c.scale), c.clamped) << c.scale;
}

TEST(RenderScale, PixelSizesRoundHalfAwayFromZeroAndSaturate) {
  struct Case {
    float points;
    float scale;
    std::int32_t pixels;
  };
  // Rounding is half away from zero: 201 x 0.5 = 100.5 gives 101 and -201 x 0.5 = -100.5 gives
  // -101, while 100.4 gives 100; results beyond int32 saturate and NaN gives 0.
  const Case cases[] = {
      {612, kOcrScale, 1700},
      {792, kOcrScale, 2200},
      {612, kInkScale, 425},
      {792, kInkScale, 550},
      {201, 0.5f, 101},
      {101, 0.5f, 51},
      {-201, 0.5f, -101},
      {100.4f, 1, 100},
      {0.1f, 1, 0},
      {1e30f, 6, std::numeric_limits<std::int32_t>::max()},
      {-1e30f, 6, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<float>::quiet_NaN(), 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(scaled_pixels(c.points, c.scale), c.pixels) << c.points << " x " << c.scale;
}

TEST(RenderScale, APageTooLargeForAPictureAtTheScaleIsDrawnAtTheLargestScaleThatFits) {
  struct Case {
    const char* page;
    float width;
    float height;
    float scale;
    bool lowered;
  };
  // Letter at 6 and A0 at 200 pixels per inch fit and keep their scale; the damaged size is
  // expected back unchanged, since not even the smallest scale would fit.
  const Case cases[] = {
      {"US Letter at the largest scale", 612, 792, 6.0f, false},
      {"A0 for OCR", 2384, 3370, kOcrScale, false},
      {"200 inches a side for OCR", 14400, 14400, kOcrScale, true},
      {"200 inches a side for the ink probe", 14400, 14400, kInkScale, true},
      {"a banner 200 inches by 3 at the largest scale", 14400, 216, 6.0f, true},
      {"a damaged size, too large even at the smallest scale", 500000, 500000, kOcrScale, false},
  };
  // Multiplied in 64 bits so the product of two int32 sides cannot overflow.
  const auto pixels = [](const Case& c, float scale) {
    return std::uint64_t(scaled_pixels(c.width, scale)) * std::uint64_t(scaled_pixels(c.height, scale));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const float fitted = fitted_render_scale(c.width, c.height, c.scale);
    if (!c.lowered) {
      EXPECT_EQ(fitted, c.scale);
      continue;
    }
    EXPECT_LT(fitted, c.scale);
    EXPECT_GE(fitted, kMinRenderScale);
    EXPECT_LE(pixels(c, fitted), kMaxRenderPixels);
    // The next float above the fitted scale no longer fits, so the fitted scale is the largest
    // that does, not merely one that fits.
    EXPECT_GT(pixels(c, std::nextafter(fitted, c.scale)), kMaxRenderPixels);
  }
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The empty string and the RFC 4648 examples cover two, one and no padding characters; 0xFB 0xFF
  // produces the two non-alphanumeric characters '+' and '/', and the three zero bytes are built
  // with an explicit length because the literal would end at its first NUL.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(base64_encode(bytes), c.text) << c.text;
  }
}

using testing::decode_png;
using testing::DecodedPng;

TEST(EncodePng, EightBitRgbaThatDecodesToTheSamePixels) {
  // Six pixels of 3 by 2, with alpha values 255, 128, 0, 4, 253 and 255, so the round trip shows
  // colour and alpha come back exactly, even where alpha is 0.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0,   255, 0,   128, 0, 0, 255, 0,
                                          1,   2, 3, 4,   250, 251, 252, 253, 9, 9, 9,   255};
  auto png = encode_png_rgba(rgba, 3, 2);
  ASSERT_TRUE(png.has_value()) << png.error();
  const DecodedPng decoded = decode_png(*png);
  EXPECT_EQ(decoded.ihdr.width, 3u);
  EXPECT_EQ(decoded.ihdr.height, 2u);
  EXPECT_EQ(decoded.ihdr.bit_depth, 8);
  EXPECT_EQ(decoded.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  EXPECT_EQ(decoded.ihdr.interlace_method, SPNG_INTERLACE_NONE);
  EXPECT_EQ(decoded.rgba, rgba);
}

TEST(EncodePng, FailureIsTheEncodersDescription) {
  // 3 by 2 RGBA needs 24 bytes; with 10 the encoder fails, and its own message for a short buffer
  // is passed through.
  const std::vector<std::uint8_t> short_buffer(10, 0);
  auto png = encode_png_rgba(short_buffer, 3, 2);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), spng_strerror(SPNG_EBUFSIZ));
}

TEST(RenderedPageWire, DataUrlAndKeysInOrder) {
  RenderedPageBytes render{.png = {1, 2, 3, 4},
                           .px_width = 1700,
                           .px_height = 2200,
                           .pt_width = 612,
                           .pt_height = 792.5f,
                           .page_number = 3,
                           .total_pages = 14,
                           .scale = kOcrScale,
                           .scale_used = kOcrScale,
                           .geometry = {.left = 0, .bottom = -66.5f, .right = 792.5f, .top = 545.5f, .rotation = 3}};
  const RenderedPageWire wire = RenderedPageWire::from_render(std::move(render));
  // The four bytes 1, 2, 3, 4 encode as AQIDBA== after the PNG data URL prefix.
  EXPECT_EQ(wire.png_data_url, "data:image/png;base64,AQIDBA==");
  const Json json = wire;
  // Keys come in a fixed order; rotation 3 is written as 270 degrees and the geometry's edges go
  // under visible_box.
  EXPECT_EQ(dump_json(json), R"({"png_data_url":"data:image/png;base64,AQIDBA==","px_width":1700,"px_height":2200,)"
                             R"("pt_width":612,"pt_height":792.5,"page_number":3,"total_pages":14,"scale":2.7777777,)"
                             R"("scale_used":2.7777777,)"
                             R"("rotation":270,"visible_box":{"left":0,"bottom":-66.5,"right":792.5,"top":545.5}})");
  // Read back, and a record without the two keys is an unturned page from 0,0.
  EXPECT_EQ(page_geometry_from_json(json, 612, 792.5f), wire.geometry);
  // Without rotation and visible_box the geometry starts at 0,0 with the given width and height as
  // right and top, unturned.
  EXPECT_EQ(page_geometry_from_json(Json::object(), 612, 792.5f), (PageGeometry{.right = 612, .top = 792.5f}));

  RenderedPageWire odd = wire;
  odd.pt_width = std::numeric_limits<float>::quiet_NaN();
  odd.scale = std::numeric_limits<float>::infinity();
  // A NaN width and an infinite scale cannot be JSON numbers and come out as null.
  const std::string text = dump_json(Json(odd));
  EXPECT_NE(text.find(R"("pt_width":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scale":null,)"), std::string::npos) << text;
}

class RenderPdf : public testing::PdfiumTest {
 protected:
  // Names each file doc1.pdf, doc2.pdf and so on, so several documents in one test never overwrite
  // each other.
  std::filesystem::path file(const std::vector<FixturePage>& pages) {
    return dir_.write("doc" + std::to_string(++count_) + ".pdf", testing::make_pdf(pages));
  }

  testing::TempDir dir_;
  int count_ = 0;
};

// RGBA of the pixel at column x, row y (row 0 at the top).
std::vector<std::uint8_t> pixel(const RasterPage& raster, int x, int y) {
  // Four bytes per pixel, rows stored top to bottom; the offset is computed in size_t so it does
  // not overflow int on large pictures.
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(raster.px_width) + static_cast<size_t>(x)) * 4;
  return {raster.pixels.begin() + static_cast<std::ptrdiff_t>(at),
          raster.pixels.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

const std::vector<std::uint8_t> kWhite = {255, 255, 255, 255};
const std::vector<std::uint8_t> kBlack = {0, 0, 0, 255};

TEST_F(RenderPdf, SizesFollowTheClampedScale) {
  const auto letter = file({FixturePage{}});
  const auto small = file({FixturePage{.width = 100, .height = 50}});
  const auto odd = file({FixturePage{.width = 201, .height = 101}});
  struct Case {
    std::filesystem::path path;
    float scale;
    std::int32_t px_width;
    std::int32_t px_height;
    float clamped;
  };
  // The default fixture page is 612 by 792 points. At 0.1 the scale is clamped to 0.25, giving 153
  // by 198; 10 is clamped to 6, making 100 by 50 points 600 by 300; 201 by 101 at 0.5 rounds up to
  // 101 by 51.
  const std::vector<Case> cases = {
      {letter, kOcrScale, 1700, 2200, kOcrScale},
      {letter, kInkScale, 425, 550, kInkScale},
      {letter, 0.1f, 153, 198, 0.25f},
      {small, 10.0f, 600, 300, 6.0f},
      {odd, 0.5f, 101, 51, 0.5f},
  };
  for (const Case& c : cases) {
    auto raster = render_page_rgba(c.path, 0, c.scale);
    ASSERT_TRUE(raster.has_value()) << raster.error();
    EXPECT_EQ(raster->px_width, c.px_width) << c.scale;
    EXPECT_EQ(raster->px_height, c.px_height) << c.scale;
    EXPECT_EQ(raster->pixels.size(), static_cast<size_t>(c.px_width) * static_cast<size_t>(c.px_height) * 4);

    auto bytes = render_page_bytes(c.path, 0, c.scale);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->px_width, c.px_width);
    EXPECT_EQ(bytes->px_height, c.px_height);
    EXPECT_EQ(bytes->scale, c.clamped);
    EXPECT_EQ(bytes->scale_used, c.clamped);
    EXPECT_EQ(bytes->pt_width, raster->width_pt);
    EXPECT_EQ(bytes->pt_height, raster->height_pt);
    const DecodedPng decoded = decode_png(bytes->png);
    EXPECT_EQ(decoded.ihdr.width, static_cast<std::uint32_t>(c.px_width));
    EXPECT_EQ(decoded.ihdr.height, static_cast<std::uint32_t>(c.px_height));
    // The PNG must decode to the very pixels of the RGBA render of the same page.
    EXPECT_EQ(decoded.rgba, raster->pixels);
  }
}

TEST_F(RenderPdf, BlankPageIsOpaqueWhite) {
  auto raster = render_page_rgba(file({FixturePage{}}), 0, kInkScale);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  EXPECT_EQ(raster->width_pt, 612);
  EXPECT_EQ(raster->height_pt, 792);
  // Every byte 255 means white colour channels and fully opaque alpha.
  for (size_t i = 0; i < raster->pixels.size(); ++i) ASSERT_EQ(raster->pixels[i], 255) << "byte " << i;
}

TEST_F(RenderPdf, ColoursArriveInRgbaOrder) {
  FixturePage page{.width = 100, .height = 100};
  // Red fills the left half (x 0 to 50) and blue the right half, so a red pixel reading 255, 0, 0
  // shows red comes first in each pixel.
  page.extra_content = "1 0 0 rg 0 0 50 100 re f 0 0 1 rg 50 0 50 100 re f\n";
  auto raster = render_page_rgba(file({page}), 0, 1);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  EXPECT_EQ(pixel(*raster, 25, 50), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*raster, 75, 50), (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST_F(RenderPdf, RotatedPageIsShownAsAViewerShowsIt) {
  // A black bar along the bottom-left corner of the unrotated page.
  FixturePage upright;
  upright.extra_content = "0 0 0 rg 0 0 100 50 re f\n";
  FixturePage rotated = upright;
  rotated.rotate = 90;

  auto plain = render_page_rgba(file({upright}), 0, 1);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  // The bar covers page y 0 to 50; with row 0 at the top, y 25 lies in row 792 - 25.
  EXPECT_EQ(pixel(*plain, 50, 792 - 25), kBlack);

  auto turned = render_page_rgba(file({rotated}), 0, 1);
  ASSERT_TRUE(turned.has_value()) << turned.error();
  EXPECT_EQ(turned->width_pt, 792);
  EXPECT_EQ(turned->height_pt, 612);
  EXPECT_EQ(turned->px_width, 792);
  EXPECT_EQ(turned->px_height, 612);
  // Turned clockwise, the bottom-left corner comes to the top left and the
  // bar stands upright: 50 wide, 100 high.
  EXPECT_EQ(pixel(*turned, 25, 50), kBlack);
  // Column 75 is beyond the upright bar's 50-pixel width, row 150 below its 100-pixel height, and
  // the bottom-left corner, where an unturned bar would be, stays white.
  EXPECT_EQ(pixel(*turned, 75, 50), kWhite);
  EXPECT_EQ(pixel(*turned, 25, 150), kWhite);
  EXPECT_EQ(pixel(*turned, 50, 612 - 25), kWhite);

  // The rendered page says how its page space lies on the picture: the turn
  // and the visible box, also when that box does not start at 0,0.
  rotated.page_entries = "/MediaBox [0 -66.5 612 725.5]";
  auto bytes = render_page_bytes(file({rotated}), 0, 1);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // A /Rotate of 90 is reported as one quarter turn, and the visible box keeps its negative
  // bottom.
  EXPECT_EQ(bytes->geometry, (PageGeometry{.left = 0, .bottom = -66.5f, .right = 612, .top = 725.5f, .rotation = 1}));
}

TEST_F(RenderPdf, AnnotationsAreDrawn) {
  FixturePage page;
  // /IC fills the square's interior black, so its centre at 150,150 is dark and a point outside
  // the rectangle is white.
  page.annotations = {"<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [0 0 0] /IC [0 0 0] >>"};
  auto raster = render_page_rgba(file({page}), 0, 1);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  EXPECT_EQ(pixel(*raster, 150, 792 - 150), kBlack);
  EXPECT_EQ(pixel(*raster, 250, 792 - 150), kWhite);
}

// A one-page document whose AcroForm has one text field holding `value`, with
// no appearance stream of its own.
std::string form_pdf(const std::string& value) {
  const std::string base = testing::make_pdf({FixturePage{}});
  // qpdf opens the fixture from memory and adds a widget that is also the field, linked to the
  // page through /P and listed in both the page's /Annots and the form's /Fields.
  QPDF pdf;
  pdf.processMemoryFile("form", base.data(), base.size());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  // /F 4 sets the print flag; the widget has no /AP, and /NeedAppearances asks for the appearance
  // to be built from /DA and /V, so the renderer has to draw the value itself.
  QPDFObjectHandle field = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /F 4 /Rect [100 600 400 650] "
                              "/DA (/Helv 24 Tf 0 g) >>"));
  field.replaceKey("/V", QPDFObjectHandle::newString(value));
  field.replaceKey("/P", page);
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
  QPDFObjectHandle form =
      QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) /NeedAppearances true "
                              "/DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
  form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
  pdf.getRoot().replaceKey("/AcroForm", form);
  QPDFWriter writer(pdf);
  return testing::written_bytes(writer);
}

size_t dark_pixels_in(const RasterPage& raster, int left, int top, int right, int bottom) {
  size_t dark = 0;
  for (int y = top; y < bottom; ++y) {
    // A pixel counts as dark when its red channel is below 128; rows run from top inclusive to
    // bottom exclusive.
    for (int x = left; x < right; ++x) dark += pixel(raster, x, y)[0] < 128;
  }
  return dark;
}

TEST_F(RenderPdf, FilledFormFieldsAreDrawn) {
  auto filled = render_page_rgba(dir_.write("filled.pdf", form_pdf("WWWWWWWW")), 0, 1);
  auto empty = render_page_rgba(dir_.write("empty.pdf", form_pdf("")), 0, 1);
  ASSERT_TRUE(filled.has_value()) << filled.error();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  // The field's rectangle, rows counted from the top.
  EXPECT_GT(dark_pixels_in(*filled, 100, 792 - 650, 400, 792 - 600), 500u);
  // No dark pixels with an empty value shows the dark pixels above come from the text, not a
  // border or background.
  EXPECT_EQ(dark_pixels_in(*empty, 100, 792 - 650, 400, 792 - 600), 0u);
}

TEST_F(RenderPdf, PageNumberAndCount) {
  const auto doc = file({FixturePage{}, FixturePage{.width = 300, .height = 400}, FixturePage{}});
  auto bytes = render_page_bytes(doc, 1, 1);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // Index 1 is reported as page number 2, and the sizes are the second page's own 300 by 400.
  EXPECT_EQ(bytes->page_number, 2);
  EXPECT_EQ(bytes->total_pages, 3);
  EXPECT_EQ(bytes->pt_width, 300);
  EXPECT_EQ(bytes->pt_height, 400);
}

TEST_F(RenderPdf, Failures) {
  const auto doc = file({FixturePage{}, FixturePage{}});
  const auto missing = dir_.path() / "missing.pdf";
  const auto not_pdf = dir_.write("notes.pdf", "just some text\n");
  struct Case {
    std::filesystem::path path;
    std::int32_t index;
    std::string message_start;
    bool whole_message;
  };
  // Out-of-range messages are compared whole; open failures only by their prefix and the
  // requirement that some reason follows the colon.
  const std::vector<Case> cases = {
      {doc, -1, "page_index -1 out of range (document has 2 pages)", true},
      {doc, 2, "page_index 2 out of range (document has 2 pages)", true},
      {missing, 0, "Failed to open " + missing.string() + ": ", false},
      {not_pdf, 0, "Failed to open " + not_pdf.string() + ": ", false},
  };
  for (const Case& c : cases) {
    auto raster = render_page_rgba(c.path, c.index, 1);
    auto bytes = render_page_bytes(c.path, c.index, 1);
    ASSERT_FALSE(raster.has_value());
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(raster.error(), bytes.error());
    if (c.whole_message) {
      EXPECT_EQ(raster.error(), c.message_start);
    } else {
      EXPECT_TRUE(raster.error().starts_with(c.message_start)) << raster.error();
      EXPECT_GT(raster.error().size(), c.message_start.size()) << raster.error();
    }
  }
}

TEST_F(RenderPdf, PageTextLengthCountsCharacters) {
  FixturePage text_page;
  // "café x" has six characters but é takes two bytes in UTF-8, so a length of 6 shows characters
  // are counted, not bytes.
  text_page.texts = {FixtureText{"café x"}};
  const auto doc = file({text_page, FixturePage{}});
  struct Case {
    std::int32_t index;
    std::uint64_t length;
  };
  for (const Case& c : {Case{0, 6}, Case{1, 0}}) {
    auto length = page_text_length(doc, c.index);
    ASSERT_TRUE(length.has_value()) << length.error();
    EXPECT_EQ(*length, c.length) << c.index;
  }
  for (std::int32_t index : {-1, 2}) {
    auto length = page_text_length(doc, index);
    ASSERT_FALSE(length.has_value());
    EXPECT_FALSE(length.error().empty());
    // Out-of-range indexes still fail here, but not with the render's page_index message.
    EXPECT_FALSE(length.error().starts_with("page_index")) << length.error();
  }
  auto missing = page_text_length(dir_.path() / "missing.pdf", 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to open ")) << missing.error();
}

TEST_F(RenderPdf, PageOneDimensions) {
  struct Case {
    std::vector<FixturePage> pages;
    PageOneDimensions dims;
  };
  const std::vector<Case> cases = {
      {{FixturePage{.width = 300, .height = 400}, FixturePage{}}, {2, 300, 400}},
      {{FixturePage{.rotate = 90}}, {1, 792, 612}},
  };
  for (const Case& c : cases) {
    auto dims = page_one_dimensions(file(c.pages));
    ASSERT_TRUE(dims.has_value()) << dims.error();
    EXPECT_EQ(dims->page_count, c.dims.page_count);
    EXPECT_EQ(dims->width_pt, c.dims.width_pt);
    EXPECT_EQ(dims->height_pt, c.dims.height_pt);
  }
  auto missing = page_one_dimensions(dir_.path() / "missing.pdf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to open ")) << missing.error();
}

TEST_F(RenderPdf, DocumentWithoutPagesFailsAtPageZero) {
  const auto empty = file({});
  auto dims = page_one_dimensions(empty);
  ASSERT_FALSE(dims.has_value());
  // A document that opens but has no pages fails without being reported as an open failure.
  EXPECT_FALSE(dims.error().starts_with("Failed to open")) << dims.error();
  auto raster = render_page_rgba(empty, 0, 1);
  ASSERT_FALSE(raster.has_value());
  EXPECT_EQ(raster.error(), "page_index 0 out of range (document has 0 pages)");
}

}  // namespace
}  // namespace quorvane
