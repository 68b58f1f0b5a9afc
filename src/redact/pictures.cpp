/*
 * Replaces an edited page with a rendered picture of itself plus black boxes, and manages the
 * PDFium document being edited. redact_via_raster_replacement renders the page without
 * annotations, paints the boxes black into the pixels, and removes every page object. It then
 * inserts the pixels as one image stretched over the page and draws box objects above it;
 * rasterize_page then regenerates the page content. EditedDocument adds up picture bytes through
 * picture_added and, once they reach its budget, saves to an anonymous file and reloads from it.
 * DescriptorWriter carries both that save and save_document_replacing.
 */
#include "redact/pictures.h"

#include "redact/failure_text.h"
#include "redact/text_removal.h"

#include "core/errors.h"
#include "core/files.h"
#include "pdfium/pdfium_binding.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using redact_text::fill;
using redact_text::last_error_or;

// True, with out set, only when a*b fits in 64 bits. This guards the raster size computed from its
// pixel dimensions.
bool multiply_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

std::string system_error_text(int error) { return std::generic_category().message(error); }

// An FPDF_FILEWRITE into an open descriptor that remembers the first error.
struct DescriptorWriter : FPDF_FILEWRITE {
  int fd = -1;
  int error = 0;

  explicit DescriptorWriter(int descriptor) : fd(descriptor) {
    // The FPDF_FILEWRITE version field, which PDFium expects to be 1.
    version = 1;
    WriteBlock = [](FPDF_FILEWRITE* self, const void* data, unsigned long size) -> int {
      auto* writer = static_cast<DescriptorWriter*>(self);
      const char* bytes = static_cast<const char*>(data);
      // Partial writes advance the pointer and EINTR retries. Once an error is stored, this call
      // and every later one write nothing and return 0, which PDFium reads as failure.
      while (size > 0 && writer->error == 0) {
        const ssize_t n = ::write(writer->fd, bytes, size);
        if (n < 0) {
          if (errno == EINTR) continue;
          writer->error = errno;
          break;
        }
        bytes += n;
        size -= static_cast<unsigned long>(n);
      }
      return writer->error == 0 ? 1 : 0;
    };
  }
};

// Compares R, G and B of each 4-byte pixel and ignores alpha. It reads width*height*4 bytes, a
// length the caller has already checked against the buffer. An empty raster counts as gray.
bool every_pixel_gray(const RasterPage& raster) {
  const std::uint8_t* p = raster.pixels.data();
  const std::uint8_t* end = p + static_cast<size_t>(raster.px_width) * static_cast<size_t>(raster.px_height) * 4;
  for (; p != end; p += 4) {
    if (p[0] != p[1] || p[0] != p[2]) return false;
  }
  return true;
}

// The bitmap PDFium makes the page image from. PDFium holds the image
// uncompressed until the document is saved, so it gets no more channels
// than the picture needs: one when every pixel is gray, as on a page of
// text, otherwise three. Either keeps every pixel exactly; the rendering is
// opaque everywhere, so no mask is needed. The failure names the PDFium call.
std::expected<pdfium::Bitmap, std::string_view> picture_bitmap(const RasterPage& raster, std::uint64_t row_bytes) {
  const auto& pdf = pdfium::api();
  const bool gray = every_pixel_gray(raster);
  pdfium::Bitmap bitmap(
      pdf.FPDFBitmap_CreateEx(raster.px_width, raster.px_height, gray ? FPDFBitmap_Gray : FPDFBitmap_BGRx, nullptr, 0));
  if (!bitmap) return std::unexpected("FPDFBitmap_CreateEx");
  auto* buffer = static_cast<std::uint8_t*>(pdf.FPDFBitmap_GetBuffer(bitmap.get()));
  const int stride = pdf.FPDFBitmap_GetStride(bitmap.get());
  // Gray rows need one byte per pixel (row_bytes/4), colour rows four. For example, 100 pixels
  // wide gives row_bytes 400, so a gray bitmap needs a stride of at least 100.
  if (buffer == nullptr || static_cast<std::uint64_t>(std::max(stride, 0)) < (gray ? row_bytes / 4 : row_bytes)) {
    return std::unexpected("FPDFBitmap_GetBuffer");
  }
  for (std::int32_t y = 0; y < raster.px_height; ++y) {
    const std::uint8_t* from = raster.pixels.data() + row_bytes * static_cast<std::uint64_t>(y);
    std::uint8_t* to = buffer + static_cast<size_t>(stride) * static_cast<size_t>(y);
    if (gray) {
      // Takes the first channel only; every_pixel_gray proved the other two equal it.
      for (std::int32_t x = 0; x < raster.px_width; ++x, from += 4) *to++ = from[0];
      continue;
    }
    for (std::int32_t x = 0; x < raster.px_width; ++x, from += 4, to += 4) {
      // Source pixels are red first, as the gray case reads them; the bitmap wants blue first, and
      // its unused fourth byte is set to 255.
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 255;
    }
  }
  return bitmap;
}

}  // namespace

// --- Raster replacement ---

namespace {

// Paints opaque black the pixels under the extent [left, right] x [bottom,
// top] (points from the lower left of the page as the raster shows it) whose
// centres, in those points, `inside` takes.
template <typename Inside>
void paint_under(RasterPage& raster, double left, double bottom, double right, double top, Inside inside) {
  // An empty raster or a non-positive page size paints nothing; the negated comparisons also
  // reject NaN sizes.
  if (raster.px_width <= 0 || raster.px_height <= 0 || !(raster.width_pt > 0) || !(raster.height_pt > 0)) return;
  // The image is stretched over the page, so its own pixel-per-point ratio
  // puts the painted block exactly under the box object drawn above it.
  const double sx = raster.px_width / static_cast<double>(raster.width_pt);
  const double sy = raster.px_height / static_cast<double>(raster.height_pt);
  const double height = raster.height_pt;
  const auto clamp_to = [](double value, std::int32_t limit) {
    return static_cast<std::int64_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  const size_t row_bytes = static_cast<size_t>(raster.px_width) * 4;
  // Floor and ceil widen the range outward so every pixel the box touches is tested, and the clamp
  // keeps indices inside the raster. Raster rows run top down, hence height minus top. For
  // example, a 612x792 pt page at 1224x1584 px (sx = sy = 2) with box 10,700 to 20,710 scans x
  // 20..40 and y 164..184.
  const std::int64_t x0 = clamp_to(std::floor(left * sx), raster.px_width);
  const std::int64_t x1 = clamp_to(std::ceil(right * sx), raster.px_width);
  const std::int64_t y0 = clamp_to(std::floor((height - top) * sy), raster.px_height);
  const std::int64_t y1 = clamp_to(std::ceil((height - bottom) * sy), raster.px_height);
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint8_t* row = raster.pixels.data() + row_bytes * static_cast<size_t>(y);
    for (std::int64_t x = x0; x < x1; ++x) {
      // The pixel centre is turned back into bottom-up points, the space the box and the test use.
      if (!inside((static_cast<double>(x) + 0.5) / sx, height - (static_cast<double>(y) + 0.5) / sy)) continue;
      std::uint8_t* pixel = row + static_cast<size_t>(x) * 4;
      pixel[0] = pixel[1] = pixel[2] = 0;
      pixel[3] = 255;
    }
  }
}

}  // namespace

void paint_boxes(RasterPage& raster, std::span<const RectPt> boxes) {
  for (const RectPt& box : boxes) {
    if (!has_area(box)) continue;
    // An axis-aligned box fills its whole range, so the test accepts every pixel.
    paint_under(raster, box.left, box.bottom, box.right, box.top, [](double, double) { return true; });
  }
}

void paint_turned_box(RasterPage& raster, const TurnedBox& box) {
  // The bounding range of the four corners limits the pixels scanned; the test below trims it to
  // the turned shape.
  const auto [left, right] = std::minmax_element(std::begin(box.x), std::end(box.x));
  const auto [bottom, top] = std::minmax_element(std::begin(box.y), std::end(box.y));
  paint_under(raster, *left, *bottom, *right, *top, [&box](double x, double y) {
    // Inside a convex shape: on the same side of each of its edges.
    bool left_of_each = true, right_of_each = true;
    for (int k = 0; k < 4; ++k) {
      const int next = (k + 1) % 4;
      // The sign of the cross product tells which side of the edge from corner k to the next the
      // point lies on.
      const double cross =
          (double{box.x[next]} - box.x[k]) * (y - box.y[k]) - (double{box.y[next]} - box.y[k]) * (x - box.x[k]);
      left_of_each = left_of_each && cross >= 0;
      right_of_each = right_of_each && cross <= 0;
    }
    // Accepting all signs ≥0 or all ≤0 handles corners listed in either winding; points exactly on
    // an edge count as inside.
    return left_of_each || right_of_each;
  });
}

std::expected<void, std::string> redact_via_raster_replacement(const fs::path& source_path, FPDF_DOCUMENT document,
                                                               FPDF_PAGE page, std::int32_t page_index,
                                                               std::span<const LineBox> boxes) {
  const auto& pdf = pdfium::api();
  const PageGeometry geometry = page_geometry(page);

  // The annotations stay on the page as annotations, so the picture shows
  // only the content: one the strip then removes is never burned in.
  auto raster = render_page_rgba(source_path, page_index, kRasterReplacementScale, PageAnnotations::left_out);
  if (!raster) {
    return std::unexpected(fill("raster-replacement: render failed on page {}: {}", page_index, raster.error()));
  }
  std::uint64_t row_bytes = 0, needed = 0;
  // row_bytes = width*4 and needed = row_bytes*height, with negative sizes rejected before the
  // unsigned casts. A buffer shorter than needed would make the painting and copying read past its
  // end.
  if (raster->px_width < 0 || raster->px_height < 0 ||
      !multiply_fits(static_cast<std::uint64_t>(raster->px_width), 4, row_bytes) ||
      !multiply_fits(row_bytes, static_cast<std::uint64_t>(raster->px_height), needed) ||
      raster->pixels.size() < needed) {
    return std::unexpected(fill("raster-replacement: raster buffer length mismatch on page {}", page_index));
  }
  // The image shows the page as displayed; the boxes are in page space.
  std::vector<RectPt> display_boxes;
  for (const LineBox& box : boxes) {
    // Square boxes are gathered and painted after the turned ones. Each corner of a turned box
    // goes through to_display_space as a zero-size rectangle, and its left and bottom give the
    // converted point.
    if (box.square) {
      display_boxes.push_back(to_display_space(*box.square, geometry));
      continue;
    }
    TurnedBox shown;
    for (int k = 0; k < 4; ++k) {
      const RectPt corner =
          to_display_space(RectPt{box.turned.x[k], box.turned.y[k], box.turned.x[k], box.turned.y[k]}, geometry);
      shown.x[k] = corner.left;
      shown.y[k] = corner.bottom;
    }
    paint_turned_box(*raster, shown);
  }
  paint_boxes(*raster, display_boxes);

  // Removal runs from the last object so the indices not yet visited stay valid. Wrapping each
  // removed object frees it, since the page no longer owns it.
  for (int i = pdf.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (object == nullptr) continue;
    if (!pdf.FPDFPage_RemoveObject(page, object)) {
      return std::unexpected(
          fill("raster-replacement: remove object {}: {}", i, last_error_or("FPDFPage_RemoveObject")));
    }
    pdfium::OwnedPageObject removed(object);
  }

  const auto image_failure = [](std::string_view call) {
    return std::unexpected(fill("raster-replacement: page image: {}", last_error_or(call)));
  };
  // The wrapper frees the image on every early return; release() hands it to the page only on
  // insertion.
  pdfium::OwnedPageObject image(pdf.FPDFPageObj_NewImageObj(document));
  if (!image) return image_failure("FPDFPageObj_NewImageObj");
  {
    auto bitmap = picture_bitmap(*raster, row_bytes);
    if (!bitmap) return image_failure(bitmap.error());
    FPDF_PAGE pages[] = {page};
    if (!pdf.FPDFImageObj_SetBitmap(pages, 1, image.get(), bitmap->get()))
      return image_failure("FPDFImageObj_SetBitmap");
  }
  // The image's unit square onto the displayed page, turned back into page space.
  const float l = geometry.left, b = geometry.bottom, r = geometry.right, t = geometry.top;
  // Each rotation value maps the image's unit square onto [l,r]x[b,t] with its own corners. In
  // case 1, (0,0) goes to (r,b), (1,0) to (r,t) and (0,1) to (l,b), so the picture reads upright
  // once the page's rotation is applied.
  switch (geometry.rotation) {
    case 1:
      pdf.FPDFPageObj_Transform(image.get(), 0, t - b, -(r - l), 0, r, b);
      break;
    case 2:
      pdf.FPDFPageObj_Transform(image.get(), -(r - l), 0, 0, -(t - b), r, t);
      break;
    case 3:
      pdf.FPDFPageObj_Transform(image.get(), 0, -(t - b), r - l, 0, l, t);
      break;
    default:
      pdf.FPDFPageObj_Transform(image.get(), r - l, 0, 0, t - b, l, b);
      break;
  }
  pdf.FPDFPage_InsertObject(page, image.release());

  // Box objects go above the image, so they cover the painted pixels. Zero-area squares are
  // skipped here as in paint_boxes, while turned boxes are always drawn.
  for (const LineBox& box : boxes) {
    if (box.square && !has_area(*box.square)) continue;
    if (auto drawn = add_black_line_box(page, box); !drawn) {
      return std::unexpected(fill("raster-replacement: box object: {}", drawn.error()));
    }
  }
  return {};
}

std::expected<void, std::string> rasterize_page(const fs::path& source_path, FPDF_DOCUMENT document, FPDF_PAGE page,
                                                int page_index, std::span<const LineBox> boxes,
                                                std::string_view regenerate_failure) {
  if (auto replaced = redact_via_raster_replacement(source_path, document, page, page_index, boxes); !replaced) {
    return replaced;
  }
  // Without regenerated content the edits made to the page objects would not reach the page's
  // content stream.
  if (!pdfium::api().FPDFPage_GenerateContent(page)) {
    // PDFium refuses to rewrite a page whose dictionary is not a proper
    // page dictionary, and sets no error code then.
    return std::unexpected(
        fill(regenerate_failure, page_index, pdfium::failure_text("rewrite the content of", page_index)));
  }
  return {};
}

std::expected<EditedDocument, std::string> EditedDocument::open(const fs::path& path, std::uint64_t picture_budget) {
  auto document = TRY(pdfium::load_document(path));
  // No bytes are held: PDFium reads the document from the path.
  return EditedDocument(nullptr, std::move(document), picture_budget);
}

std::expected<EditedDocument, std::string> EditedDocument::from_bytes(std::string bytes, std::uint64_t picture_budget) {
  // The bytes live on the heap so the pointer given to FPDF_LoadMemDocument64 stays valid when the
  // EditedDocument is moved. The document reads from this buffer for as long as it is open.
  auto held = std::make_unique<std::string>(std::move(bytes));
  pdfium::Document document(pdfium::api().FPDF_LoadMemDocument64(held->data(), held->size(), nullptr));
  if (!document) return std::unexpected(pdfium::last_error_text());
  return EditedDocument(std::move(held), std::move(document), picture_budget);
}

std::expected<void, std::string> EditedDocument::picture_added(std::uint64_t picture_bytes, std::uint64_t page_index) {
  held_ += picture_bytes;
  // Below the budget the call only counts. A budget of 0 makes every call save and reload.
  if (held_ < budget_) return {};
  const auto& pdf = pdfium::api();
  // A file, not memory: the document then holds the only copy of its bytes.
  auto file = AnonymousFile::create();
  if (!file) {
    return std::unexpected(fill("Couldn't save the redacted pages up to page {}: {}", page_index, file.error()));
  }
  DescriptorWriter writer(file->fd());
  // The writer's stored errno is preferred because it names the system cause, not just the PDFium
  // call.
  if (!pdf.FPDF_SaveAsCopy(document_.get(), &writer, 0) || writer.error != 0) {
    const std::string cause = writer.error != 0 ? system_error_text(writer.error) : last_error_or("FPDF_SaveAsCopy");
    return std::unexpected(fill("Couldn't save the redacted pages up to page {}: {}", page_index, cause));
  }
  // The document must close before the buffer it was loaded from is freed; after the reload the
  // saved file is what backs it.
  document_.reset();
  bytes_.reset();
  pdfium::Document reloaded(pdf.FPDF_LoadDocument(file->path().c_str(), nullptr));
  if (!reloaded) {
    return std::unexpected(fill("Couldn't reload the redacted pages up to page {}: {}", page_index,
                                pdfium::failure_text("open the saved pages")));
  }
  document_ = std::move(reloaded);
  // The byte count starts over for the reloaded document, and reloads_ records how many saves the
  // budget forced.
  held_ = 0;
  ++reloads_;
  return {};
}

// Uses the same fitted scale as the render, so this estimate is the RGBA byte size of the raster
// (width*height*4). It is 0 when either side rounds to no pixels.
std::uint64_t raster_picture_bytes(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  const float width_pt = pdf.FPDF_GetPageWidthF(page);
  const float height_pt = pdf.FPDF_GetPageHeightF(page);
  const float scale = fitted_render_scale(width_pt, height_pt, kRasterReplacementScale);
  const std::int64_t width = scaled_pixels(width_pt, scale);
  const std::int64_t height = scaled_pixels(height_pt, scale);
  return width > 0 && height > 0 ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 : 0;
}

// --- Files ---

std::expected<void, std::string> save_document_replacing(FPDF_DOCUMENT document, const fs::path& path) {
  // The writer's error is checked before the save result so a system failure is reported by its
  // cause.
  return replace_file(path, [document](int fd) -> std::expected<void, std::string> {
    DescriptorWriter writer(fd);
    const bool saved = pdfium::api().FPDF_SaveAsCopy(document, &writer, 0);
    if (writer.error != 0) return std::unexpected(system_error_text(writer.error));
    if (!saved) return std::unexpected(last_error_or("FPDF_SaveAsCopy"));
    return {};
  });
}

}  // namespace quorvane
