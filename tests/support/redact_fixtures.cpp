/*
 * Supplies the redaction tests with findings built from a file's real page text, with readings of
 * a saved file through PDFium, shell tools and a rendered raster, and with a fake OCR engine. Each
 * PDFium helper opens the document afresh and throws std::runtime_error when the file or page
 * cannot be loaded, so PDFium must be bound first. The command-line helpers all go through
 * run_command and quoted, and they capture standard output only. The pixel helpers index a
 * raster's pixels at four bytes each, row by row.
 */
#include "support/redact_fixtures.h"

#include "pdfium/handles.h"
#include "pdfium/render.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quorvane::testing {

std::string run_command(const std::string& command) {
  // Output is read until end of file whatever the command's exit status; pclose only waits for the
  // command to finish, and its result is not looked at.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

// Appended rather than "'" + path: GCC 12 at -O3 takes that for an overlapping copy.
std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  text.append(path.string()).push_back('\'');
  return text;
}

PageText page_text_of(const std::filesystem::path& pdf, int page_index) {
  auto document = pdfium::load_document(pdf);
  if (!document) throw std::runtime_error("cannot open " + pdf.string() + ": " + document.error());
  auto page = pdfium::load_page(document->get(), page_index);
  if (!page) throw std::runtime_error("cannot load page: " + page.error());
  return extract_page_text(page->get());
}

Detection finding_for(const std::filesystem::path& pdf, int page_index, std::string_view needle,
                      const Category& category) {
  const PageText text = page_text_of(pdf, page_index);
  // Offsets are bytes of the joined UTF-8 text, and only the first occurrence is used, so the
  // range is [start, start + needle size).
  const size_t start = text.joined.find(needle);
  if (start == std::string::npos) throw std::runtime_error("\"" + std::string(needle) + "\" not on the page");
  auto finding =
      detection_from_byte_range(text, start, start + needle.size(), category, static_cast<std::uint64_t>(page_index));
  if (!finding) throw std::runtime_error("\"" + std::string(needle) + "\" cannot be placed");
  return *finding;
}

Detection ocr_finding(std::string matched_text, std::uint64_t page_index, std::vector<RectPt> rects,
                      const Category& category) {
  Detection finding{.category = category, .page_index = page_index, .matched_text = std::move(matched_text)};
  // A Keyword category without a term takes the matched text as its term; other kinds keep their
  // own term.
  if (category.kind == Category::Keyword && finding.category.term.empty()) finding.category.term = finding.matched_text;
  if (!rects.empty()) finding.match_info.rect_pt = rects.front();
  // One span over character 0 of object 0 is set, whatever the rectangles are.
  finding.match_info.spans = {{.object_index = 0, .start_char = 0, .end_char = 1}};
  finding.match_info.ocr_rects_pt = std::move(rects);
  return finding;
}

std::vector<ObjectSummary> page_objects(const std::filesystem::path& pdf, int page_index) {
  const auto& api = pdfium::api();
  auto document = pdfium::load_document(pdf);
  if (!document) throw std::runtime_error("cannot open " + pdf.string() + ": " + document.error());
  auto page = pdfium::load_page(document->get(), page_index);
  if (!page) throw std::runtime_error("cannot load page: " + page.error());
  // One text page serves every text object on the page; if it fails to load, text objects keep an
  // empty text.
  pdfium::TextPage text_page(api.FPDFText_LoadPage(page->get()));
  std::vector<ObjectSummary> objects;
  const int count = api.FPDFPage_CountObjects(page->get());
  for (int i = 0; i < count; ++i) {
    FPDF_PAGEOBJECT object = api.FPDFPage_GetObject(page->get(), i);
    ObjectSummary summary{.type = api.FPDFPageObj_GetType(object)};
    api.FPDFPageObj_GetBounds(object, &summary.bounds.left, &summary.bounds.bottom, &summary.bounds.right,
                              &summary.bounds.top);
    if (summary.type == FPDF_PAGEOBJ_TEXT && text_page) {
      const unsigned long bytes = api.FPDFTextObj_GetText(object, text_page.get(), nullptr, 0);
      // The vector is zero-filled with one unit more than the returned byte count, so the UTF-16
      // text handed to UnicodeString always ends in a zero unit.
      std::vector<FPDF_WCHAR> units(bytes / sizeof(FPDF_WCHAR) + 1);
      api.FPDFTextObj_GetText(object, text_page.get(), units.data(), bytes);
      icu::UnicodeString(reinterpret_cast<const char16_t*>(units.data())).toUTF8String(summary.text);
    }
    objects.push_back(std::move(summary));
  }
  return objects;
}

std::vector<int> types_of(const std::vector<ObjectSummary>& objects) {
  std::vector<int> types;
  for (const ObjectSummary& object : objects) types.push_back(object.type);
  return types;
}

std::string pdftotext(const std::filesystem::path& pdf) {
  return run_command("pdftotext -layout " + quoted(pdf) + " - 2>/dev/null");
}

std::string qdf_bytes(const std::filesystem::path& pdf) {
  return run_command("qpdf --qdf --object-streams=disable " + quoted(pdf) + " - 2>/dev/null");
}

std::optional<double> mean_brightness(const std::filesystem::path& pdf, int page_index, const RectPt& rect) {
  // Scale 1.0 renders one pixel per PDF point, so the rectangle's coordinates index pixels
  // directly.
  auto raster = render_page_rgba(pdf, page_index, 1.0f);
  if (!raster) return std::nullopt;
  // The edges are clamped to the raster, so a rectangle entirely off the page leaves count at zero
  // and nothing is returned.
  const int x0 = std::max(0, static_cast<int>(std::floor(rect.left)));
  const int x1 = std::min(raster->px_width, static_cast<int>(std::ceil(rect.right)));
  // PDF y grows upward while raster rows grow downward: on a page with height_pt 792, a rectangle
  // from bottom 650 to top 700 covers rows 92 to 142.
  const int y0 = std::max(0, static_cast<int>(std::floor(raster->height_pt - rect.top)));
  const int y1 = std::min(raster->px_height, static_cast<int>(std::ceil(raster->height_pt - rect.bottom)));
  double sum = 0;
  long count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* pixel = raster->pixels.data() + (static_cast<size_t>(y) * raster->px_width + x) * 4;
      sum += (pixel[0] + pixel[1] + pixel[2]) / 3.0;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// Only the first of the pixel's four bytes is tested, against the midpoint 128.
bool dark(const RasterPage& raster, size_t pixel) { return raster.pixels[pixel * 4] < 128; }

bool dark_near(const RasterPage& raster, size_t pixel) {
  const auto w = static_cast<std::int64_t>(raster.px_width), h = static_cast<std::int64_t>(raster.px_height);
  // Splits the row-major index into coordinates: with width 10, pixel 23 is x 3, y 2.
  const auto x = static_cast<std::int64_t>(pixel) % w, y = static_cast<std::int64_t>(pixel) / w;
  for (std::int64_t dy = -1; dy <= 1; ++dy) {
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      // Neighbours off the raster are skipped, so a corner pixel checks four pixels and an edge
      // pixel checks six.
      if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
      if (dark(raster, static_cast<size_t>((y + dy) * w + x + dx))) return true;
    }
  }
  return false;
}

std::future<OcrResult> FakeOcr::ocr_page(PageRaster) const {
  // calls_ counts every call, including those that return no words; call holds this call's number,
  // counted from 0.
  const int call = calls_++;
  std::promise<OcrResult> done;
  // With reads_ of 2, calls 0 and 1 return the words and later calls return none; a negative
  // reads_ always returns them. The promise is set before its future is returned, so the result is
  // ready at once.
  done.set_value(reads_ < 0 || call < reads_ ? words_ : std::vector<OcrWord>{});
  return done.get_future();
}

}  // namespace quorvane::testing
