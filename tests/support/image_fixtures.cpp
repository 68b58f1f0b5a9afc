/*
 * Makes scan-like test PDFs. printed_text and printed_lines render fixture text through PDFium at
 * 150/72 scale and keep one byte of each RGBA pixel as grey. add_page_image and
 * add_drawn_annotation load existing bytes into qpdf, add objects and write them back with a
 * deterministic ID. scan_with_ocr_layer joins these into a picture of the lines over invisible
 * text at the same places, and decode_png reads PNG bytes back with spng, recording each failing
 * step as a non-fatal gtest failure.
 */
#include "support/image_fixtures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdfium/render.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace quorvane::testing {

std::string add_page_image(const std::string& pdf_bytes, int page_index, const FixtureImage& image) {
  QPDF pdf;
  pdf.processMemoryFile("fixture.pdf", pdf_bytes.data(), pdf_bytes.size());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  // at() throws std::out_of_range for an index past the last page.
  QPDFPageObjectHelper& page = pages.at(static_cast<std::size_t>(page_index));

  QPDFObjectHandle xobject = QPDFObjectHandle::newStream(
      &pdf, std::string(reinterpret_cast<const char*>(image.gray.data()), image.gray.size()));
  std::ostringstream dict;
  dict << "<< /Type /XObject /Subtype /Image /Width " << image.width << " /Height " << image.height
       << " /ColorSpace /DeviceGray /BitsPerComponent 8 >>";
  QPDFObjectHandle image_dict = QPDFObjectHandle::parse(dict.str());
  // The stream data is the raw grey bytes with no filter; the image keys are copied onto the
  // stream's own dictionary one by one.
  for (const std::string& key : image_dict.getKeys()) xobject.getDict().replaceKey(key, image_dict.getKey(key));

  QPDFObjectHandle resources = page.getObjectHandle().getKey("/Resources");
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/ScanImage", xobject);
  // The page's /XObject entry becomes a new dictionary holding only /ScanImage, so XObject
  // resources it had before are replaced.
  resources.replaceKey("/XObject", xobjects);

  std::ostringstream content;
  // The classic locale keeps the decimal point a '.', so fractional sizes stay valid PDF numbers
  // even under a decimal-comma locale.
  content.imbue(std::locale::classic());
  // cm maps the unit square the image fills onto width_pt × height_pt at (x, y).
  content << "q " << image.width_pt << " 0 0 " << image.height_pt << ' ' << image.x << ' ' << image.y
          << " cm /ScanImage Do Q\n";
  // With true the new stream goes before the existing contents, so the image is painted under the
  // page's own drawing.
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, content.str()), true);

  QPDFWriter writer(pdf);
  writer.setDeterministicID(true);
  return written_bytes(writer);
}

FixtureImage printed_lines(const std::filesystem::path& dir, const std::vector<FixtureText>& lines) {
  const std::filesystem::path printed = dir / "printed.pdf";
  { std::ofstream(printed, std::ios::binary) << make_pdf({FixturePage{.texts = lines}}); }
  // 150 dpi over 72 points per inch; a 612 × 792 page becomes about 1275 × 1650 pixels.
  constexpr float kScanScale = 150.0f / 72.0f;
  RasterPage raster = render_page_rgba(printed, 0, kScanScale).value();
  FixtureImage scan{raster.px_width, raster.px_height, {}, 0, 0, 612, 792};
  // Only the red byte of each RGBA pixel is kept, which equals the grey level wherever the
  // rendered page has no colour.
  for (size_t at = 0; at < raster.pixels.size(); at += 4) scan.gray.push_back(raster.pixels[at]);
  return scan;
}

std::string scan_with_ocr_layer(const std::filesystem::path& dir, const std::vector<FixtureText>& lines) {
  FixturePage layer;
  for (const FixtureText& line : lines) layer.extra_content += invisible_text(line.text, line.x, line.y, line.size);
  return add_page_image(make_pdf({layer}), 0, printed_lines(dir, lines));
}

FixtureImage printed_text(const std::string& text, double size) {
  TempDir dir;
  // Each character gets 0.6 of the size plus two sizes of margin; "Hi" at 18 pt gives (2 × 0.6 +
  // 2) × 18 = 57.6 pt wide and 45 pt high.
  FixturePage page{.width = (static_cast<double>(text.size()) * 0.6 + 2) * size, .height = 2.5 * size};
  // The text starts one size in from the left, with the baseline 0.9 size up, leaving room below
  // for descenders.
  page.texts = {{text, size, 0.9 * size, size}};
  const RasterPage raster = render_page_rgba(dir.write("printed.pdf", make_pdf({page})), 0, 150.0f / 72.0f).value();
  FixtureImage image{raster.px_width, raster.px_height, {}, 0, 0, page.width, page.height};
  for (size_t at = 0; at < raster.pixels.size(); at += 4) image.gray.push_back(raster.pixels[at]);
  return image;
}

std::string invisible_text(const std::string& text, double x, double y, double size) {
  std::ostringstream content;
  content.imbue(std::locale::classic());
  // Render mode 3 neither fills nor strokes, so the text can be extracted but is not seen; `text`
  // goes into the parentheses unescaped.
  content << "BT 3 Tr /F1 " << size << " Tf " << x << ' ' << y << " Td (" << text << ") Tj ET\n";
  return content.str();
}

std::string add_drawn_annotation(const std::string& pdf_bytes, int page_index, const std::string& rect,
                                 const std::string& appearance, const std::string& entries) {
  QPDF pdf;
  pdf.processMemoryFile("fixture.pdf", pdf_bytes.data(), pdf_bytes.size());
  QPDFObjectHandle page = pdf.getAllPages().at(static_cast<std::size_t>(page_index));

  QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, appearance);
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  // The form's BBox is the annotation rect, so with the default identity form matrix its content
  // is drawn in page coordinates.
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse(rect));
  QPDFObjectHandle annotation = QPDFObjectHandle::parse("<< /Type /Annot " + entries + " /Rect " + rect + " >>");
  QPDFObjectHandle normal = QPDFObjectHandle::newDictionary();
  normal.replaceKey("/N", form);
  annotation.replaceKey("/AP", normal);
  // A page without an /Annots array gets an empty one; an existing array keeps its entries.
  if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
  page.getKey("/Annots").appendItem(pdf.makeIndirectObject(annotation));

  QPDFWriter writer(pdf);
  writer.setDeterministicID(true);
  return written_bytes(writer);
}

DecodedPng decode_png(const std::vector<std::uint8_t>& png) {
  DecodedPng decoded;
  // The unique_ptr frees the spng context on every return path.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &decoded.ihdr), 0);
  size_t size = 0;
  // Asking for RGBA8 makes spng convert any colour type and bit depth to four bytes per pixel, and
  // `size` is then width × height × 4.
  EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size), 0);
  decoded.rgba.resize(size);
  EXPECT_EQ(spng_decode_image(ctx.get(), decoded.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
  return decoded;
}

}  // namespace quorvane::testing
