#include "redact/redact.h"

#include "redact/failure_text.h"
#include "redact/form_copies.h"
#include "redact/scan_cut.h"

#include "clean/object_scrub.h"
#include "core/diagnostics.h"
#include "core/errors.h"
#include "core/files.h"
#include "ocr/adapter.h"
#include "pdf_objects/qpdf_io.h"
#include "pdfium/handles.h"
#include "pdfium/render.h"
#include "text/utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <iterator>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using redact_text::fill;
using redact_text::last_error_or;

bool multiply_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

std::string system_error_text(int error) { return std::generic_category().message(error); }

// An FPDF_FILEWRITE into an open descriptor that remembers the first error.
struct DescriptorWriter : FPDF_FILEWRITE {
  int fd = -1;
  int error = 0;

  explicit DescriptorWriter(int descriptor) : fd(descriptor) {
    version = 1;
    WriteBlock = [](FPDF_FILEWRITE* self, const void* data, unsigned long size) -> int {
      auto* writer = static_cast<DescriptorWriter*>(self);
      const char* bytes = static_cast<const char*>(data);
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

// Leading and trailing Unicode white space removed, exactly as every
// consumer of the needle list trims.
std::string trimmed(const std::string& text) { return std::string(text::trim_white_space(text)); }

bool in_raster_list(std::span<const std::uint32_t> raster_list, std::uint64_t page_index) {
  return page_index <= UINT32_MAX &&
         std::binary_search(raster_list.begin(), raster_list.end(), static_cast<std::uint32_t>(page_index));
}

// redact_via_raster_replacement followed by the content regeneration, whose
// failure is `regenerate_failure` filled with the page index and PDFium's text.
std::expected<void, std::string> rasterize_page(const fs::path& source_path, FPDF_DOCUMENT document, FPDF_PAGE page,
                                                int page_index, std::span<const RectPt> boxes,
                                                std::string_view regenerate_failure) {
  if (auto replaced = redact_via_raster_replacement(source_path, document, page, page_index, boxes); !replaced) {
    return replaced;
  }
  if (!pdfium::api().FPDFPage_GenerateContent(page)) {
    // PDFium refuses to rewrite a page whose dictionary is not a proper
    // page dictionary, and sets no error code then.
    return std::unexpected(
        fill(regenerate_failure, page_index, pdfium::failure_text("rewrite the content of", page_index)));
  }
  return {};
}

// PDFium edits a page only when its dictionary says /Type /Page, while it
// and every reader draw any leaf of the page tree as a page. The file's
// bytes with every such leaf marked as a page, or nothing when each already
// is one or qpdf cannot read the file (PDFium then edits it as it is).
std::optional<std::string> with_every_page_marked(const fs::path& path) {
  try {
    QPDF pdf;
    if (!parse_pdf_file(pdf, path)) return std::nullopt;
    bool mended = false;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> nodes;
    // The root itself is never a page, even when it has no kids.
    if (QPDFObjectHandle kids = pdf.getRoot().getKey("/Pages").getKey("/Kids"); kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) nodes.push_back(kid);
    }
    while (!nodes.empty()) {
      QPDFObjectHandle node = nodes.back();
      nodes.pop_back();
      if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) continue;
      if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
        for (QPDFObjectHandle kid : kids.aitems()) nodes.push_back(kid);
      } else if (!node.getKey("/Type").isNameAndEquals("/Page")) {
        node.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        mended = true;
      }
    }
    if (!mended) return std::nullopt;
    auto written = write_pdf_to_memory(pdf);
    if (!written) return std::nullopt;
    return std::move(*written);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The input as the pipeline edits it: with every page marked as one, when
// that leaves PDFium the same pages.
std::expected<EditedDocument, std::string> open_for_editing(const fs::path& input_path) {
  auto document = EditedDocument::open(input_path);
  if (!document) return document;
  if (std::optional<std::string> marked = with_every_page_marked(input_path)) {
    auto mended = EditedDocument::from_bytes(std::move(*marked));
    if (mended && pdfium::api().FPDF_GetPageCount(mended->get()) == pdfium::api().FPDF_GetPageCount(document->get())) {
      return mended;
    }
  }
  return document;
}

}  // namespace

// --- Raster replacement ---

void paint_boxes(RasterPage& raster, std::span<const RectPt> boxes) {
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
  for (const RectPt& box : boxes) {
    if (!has_area(box)) continue;
    const std::int64_t x0 = clamp_to(std::floor(box.left * sx), raster.px_width);
    const std::int64_t x1 = clamp_to(std::ceil(box.right * sx), raster.px_width);
    const std::int64_t y0 = clamp_to(std::floor((height - box.top) * sy), raster.px_height);
    const std::int64_t y1 = clamp_to(std::ceil((height - box.bottom) * sy), raster.px_height);
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* row = raster.pixels.data() + row_bytes * static_cast<size_t>(y);
      for (std::int64_t x = x0; x < x1; ++x) {
        std::uint8_t* pixel = row + static_cast<size_t>(x) * 4;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = 255;
      }
    }
  }
}

namespace {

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
  if (buffer == nullptr || static_cast<std::uint64_t>(std::max(stride, 0)) < (gray ? row_bytes / 4 : row_bytes)) {
    return std::unexpected("FPDFBitmap_GetBuffer");
  }
  for (std::int32_t y = 0; y < raster.px_height; ++y) {
    const std::uint8_t* from = raster.pixels.data() + row_bytes * static_cast<std::uint64_t>(y);
    std::uint8_t* to = buffer + static_cast<size_t>(stride) * static_cast<size_t>(y);
    if (gray) {
      for (std::int32_t x = 0; x < raster.px_width; ++x, from += 4) *to++ = from[0];
      continue;
    }
    for (std::int32_t x = 0; x < raster.px_width; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 255;
    }
  }
  return bitmap;
}

}  // namespace

std::expected<void, std::string> redact_via_raster_replacement(const fs::path& source_path, FPDF_DOCUMENT document,
                                                               FPDF_PAGE page, std::int32_t page_index,
                                                               std::span<const RectPt> boxes) {
  const auto& pdf = pdfium::api();
  const PageGeometry geometry = page_geometry(page);

  // The annotations stay on the page as annotations, so the picture shows
  // only the content: one the strip then removes is never burned in.
  auto raster = render_page_rgba(source_path, page_index, kRasterReplacementScale, PageAnnotations::left_out);
  if (!raster) {
    return std::unexpected(fill("raster-replacement: render failed on page {}: {}", page_index, raster.error()));
  }
  std::uint64_t row_bytes = 0, needed = 0;
  if (raster->px_width < 0 || raster->px_height < 0 ||
      !multiply_fits(static_cast<std::uint64_t>(raster->px_width), 4, row_bytes) ||
      !multiply_fits(row_bytes, static_cast<std::uint64_t>(raster->px_height), needed) ||
      raster->pixels.size() < needed) {
    return std::unexpected(fill("raster-replacement: raster buffer length mismatch on page {}", page_index));
  }
  // The image shows the page as displayed; the boxes are in page space.
  std::vector<RectPt> display_boxes;
  display_boxes.reserve(boxes.size());
  for (const RectPt& box : boxes) display_boxes.push_back(to_display_space(box, geometry));
  paint_boxes(*raster, display_boxes);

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

  for (const RectPt& box : boxes) {
    if (!has_area(box)) continue;
    if (auto drawn = add_black_box(page, box); !drawn) {
      return std::unexpected(fill("raster-replacement: box object: {}", drawn.error()));
    }
  }
  return {};
}

std::vector<RectPt> occurrence_boxes(const PageText& page, std::span<const Needle> needles) {
  // Lowercased one character at a time, so each byte knows its character.
  // Final sigma is folded into sigma on both sides, which whole-text
  // lowercasing would tell apart by context.
  const auto fold = [](std::string text) {
    for (size_t at = 0; (at = text.find("\u03C2", at)) != std::string::npos;) text.replace(at, 2, "\u03C3");
    return text;
  };
  std::string lowered;
  std::vector<size_t> owner;
  size_t ordinal = 0;
  for (size_t at = 0; at < page.joined.size(); ++ordinal) {
    const text::Utf8Char c = text::decode_utf8_at(page.joined, at);
    at = c.end;
    const std::string lower = fold(lowercase_full(page.joined.substr(c.begin, c.end - c.begin)));
    lowered += lower;
    owner.insert(owner.end(), lower.size(), ordinal);
  }

  std::vector<RectPt> boxes;
  for (const Needle& needle : needles) {
    const std::string term = fold(needle.lower);
    for (size_t at = lowered.find(term); at != std::string::npos; at = lowered.find(term, at + term.size())) {
      // One box per line the occurrence runs over.
      std::optional<RectPt> line;
      for (size_t k = owner[at]; k <= owner[at + term.size() - 1] && k < page.char_bounds.size(); ++k) {
        if (!page.char_bounds[k]) continue;
        const TextRect& c = *page.char_bounds[k];
        const RectPt rect{c.left, c.bottom, c.right, c.top};
        if (!has_area(rect)) continue;
        if (line && rect.bottom < line->top && rect.top > line->bottom) {
          line = RectPt{std::min(line->left, rect.left), std::min(line->bottom, rect.bottom),
                        std::max(line->right, rect.right), std::max(line->top, rect.top)};
        } else {
          if (line) boxes.push_back(*line);
          line = rect;
        }
      }
      if (line) boxes.push_back(*line);
    }
  }
  return boxes;
}

std::expected<EditedDocument, std::string> EditedDocument::open(const fs::path& path, std::uint64_t picture_budget) {
  auto document = TRY(pdfium::load_document(path));
  return EditedDocument(nullptr, std::move(document), picture_budget);
}

std::expected<EditedDocument, std::string> EditedDocument::from_bytes(std::string bytes, std::uint64_t picture_budget) {
  auto held = std::make_unique<std::string>(std::move(bytes));
  pdfium::Document document(pdfium::api().FPDF_LoadMemDocument64(held->data(), held->size(), nullptr));
  if (!document) return std::unexpected(pdfium::last_error_text());
  return EditedDocument(std::move(held), std::move(document), picture_budget);
}

std::expected<void, std::string> EditedDocument::picture_added(std::uint64_t picture_bytes, std::uint64_t page_index) {
  held_ += picture_bytes;
  if (held_ < budget_) return {};
  const auto& pdf = pdfium::api();
  // A file, not memory: the document then holds the only copy of its bytes.
  auto file = AnonymousFile::create();
  if (!file) {
    return std::unexpected(fill("Couldn't save the redacted pages up to page {}: {}", page_index, file.error()));
  }
  DescriptorWriter writer(file->fd());
  if (!pdf.FPDF_SaveAsCopy(document_.get(), &writer, 0) || writer.error != 0) {
    const std::string cause = writer.error != 0 ? system_error_text(writer.error) : last_error_or("FPDF_SaveAsCopy");
    return std::unexpected(fill("Couldn't save the redacted pages up to page {}: {}", page_index, cause));
  }
  document_.reset();
  bytes_.reset();
  pdfium::Document reloaded(pdf.FPDF_LoadDocument(file->path().c_str(), nullptr));
  if (!reloaded) {
    return std::unexpected(fill("Couldn't reload the redacted pages up to page {}: {}", page_index,
                                pdfium::failure_text("open the saved pages")));
  }
  document_ = std::move(reloaded);
  held_ = 0;
  ++reloads_;
  return {};
}

std::uint64_t raster_picture_bytes(FPDF_PAGE page) {
  const auto& pdf = pdfium::api();
  const std::int64_t width = scaled_pixels(pdf.FPDF_GetPageWidthF(page), kRasterReplacementScale);
  const std::int64_t height = scaled_pixels(pdf.FPDF_GetPageHeightF(page), kRasterReplacementScale);
  return width > 0 && height > 0 ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 : 0;
}

std::vector<std::uint32_t> leak_pages_of(std::span<const LeakHit> leaks) {
  std::vector<std::uint32_t> pages;
  for (const LeakHit& leak : leaks) {
    if (auto number = extract_page_number(leak.found_in)) {
      pages.push_back(static_cast<std::uint32_t>(*number == 0 ? 0 : *number - 1));
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::expected<void, std::string> auto_retry_raster_on_body_leaks(const fs::path& output_path,
                                                                 std::span<const LeakHit> leaks,
                                                                 std::span<const Detection> findings,
                                                                 const PreparedNeedles& needles) {
  const std::vector<std::uint32_t> pages = leak_pages_of(leaks);
  if (pages.empty()) return std::unexpected(std::string("auto-retry: no leaked pages parsed"));

  // Loaded from memory, so the document no longer reads the file it replaces.
  auto bytes = read_whole_file(output_path);
  if (!bytes) {
    return std::unexpected(fill("auto-retry: re-open saved file failed: {}: {}", output_path.string(), bytes.error()));
  }
  auto document = EditedDocument::from_bytes(std::move(*bytes));
  if (!document) return std::unexpected(fill("auto-retry: re-open saved file failed: {}", document.error()));

  for (const std::uint32_t p : pages) {
    const int index = p <= INT_MAX ? static_cast<int>(p) : -1;
    auto page = pdfium::load_page(document->get(), index);
    if (!page) return std::unexpected(fill("auto-retry: get page {}: {}", p, page.error()));
    std::vector<RectPt> boxes;
    for (const Detection& finding : findings) {
      const RectPt& rect = finding.match_info.rect_pt;
      if (finding.page_index == p && has_area(rect)) boxes.push_back(rect);
    }
    // The verifier may find a needle where no finding was (another spelling
    // or case): box it where the saved page shows it.
    std::vector<Needle> leaked;
    for (const LeakHit& leak : leaks) {
      const std::optional<std::uint64_t> number = extract_page_number(leak.found_in);
      if (leak.needle.empty() || !number || (*number == 0 ? 0 : *number - 1) != p) continue;
      const auto named = [&](const Needle& needle) { return needle.given == leak.needle; };
      const auto needle = std::find_if(needles.begin(), needles.end(), named);
      if (needle != needles.end() && std::none_of(leaked.begin(), leaked.end(), named)) leaked.push_back(*needle);
    }
    if (!leaked.empty()) {
      const std::vector<RectPt> shown = occurrence_boxes(extract_page_text(page->get()), leaked);
      boxes.insert(boxes.end(), shown.begin(), shown.end());
    }
    if (auto replaced = rasterize_page(output_path, document->get(), page->get(), index, boxes,
                                       "auto-retry: regen content on page {}: {}");
        !replaced) {
      return replaced;
    }
    const std::uint64_t picture = raster_picture_bytes(page->get());
    page->reset();
    if (auto held = document->picture_added(picture, p); !held) return held;
  }
  if (auto saved = save_document_replacing(document->get(), output_path); !saved) {
    return std::unexpected(fill("auto-retry: save failed: {}", saved.error()));
  }
  return {};
}

// --- Files ---

std::expected<void, std::string> save_document_replacing(FPDF_DOCUMENT document, const fs::path& path) {
  return replace_file(path, [document](int fd) -> std::expected<void, std::string> {
    DescriptorWriter writer(fd);
    const bool saved = pdfium::api().FPDF_SaveAsCopy(document, &writer, 0);
    if (writer.error != 0) return std::unexpected(system_error_text(writer.error));
    if (!saved) return std::unexpected(last_error_or("FPDF_SaveAsCopy"));
    return {};
  });
}

// --- Save-time OCR safety pass ---

bool rects_overlap(const RectPt& a, const RectPt& b) {
  return a.left < b.right && a.right > b.left && a.bottom < b.top && a.top > b.bottom;
}

std::vector<Detection> safety_pass_hits(std::span<const Detection> ocr_findings,
                                        std::span<const Detection> input_findings, std::uint64_t page_index,
                                        const std::set<std::string>& input_tags, bool kept_scan) {
  std::vector<Detection> hits;
  for (const Detection& seen : ocr_findings) {
    if (!input_tags.contains(seen.category.tag())) continue;
    const bool already_redacted =
        !kept_scan && std::any_of(input_findings.begin(), input_findings.end(), [&](const Detection& g) {
          return g.page_index == page_index && g.category == seen.category &&
                 rects_overlap(seen.match_info.rect_pt, g.match_info.rect_pt);
        });
    if (!already_redacted) hits.push_back(seen);
  }
  return hits;
}

std::expected<std::vector<std::uint32_t>, std::string> save_time_ocr_safety_pass(
    const fs::path& output_path, std::span<const Detection> findings, std::span<const std::uint32_t> raster_list,
    std::span<const std::string> keyword_terms, const OcrEngine& engine, std::span<const std::uint32_t> kept_scans) {
  std::vector<std::uint32_t> pages;
  for (const Detection& finding : findings) {
    const auto page = static_cast<std::uint32_t>(finding.page_index);
    if (!std::binary_search(raster_list.begin(), raster_list.end(), page)) pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (pages.empty()) return std::vector<std::uint32_t>{};

  std::vector<std::pair<std::uint32_t, std::vector<Detection>>> page_hits;
  {
    auto document = pdfium::load_document(output_path);
    if (!document) return std::unexpected(fill("save-time-ocr: re-open failed: {}", document.error()));
    std::set<std::string> input_tags;
    for (const Detection& finding : findings) input_tags.insert(finding.category.tag());
    const std::vector<std::string> terms(keyword_terms.begin(), keyword_terms.end());

    // Pages are rendered here, in order, and recognized on the engine's
    // workers a few at a time; their results are taken in page order.
    struct Recognition {
      std::uint32_t page;
      std::future<OcrResult> words;
    };
    std::deque<Recognition> in_flight;
    std::optional<std::string> failure;
    const size_t window = std::max(1u, std::thread::hardware_concurrency());
    const auto take_oldest = [&] {
      Recognition oldest = std::move(in_flight.front());
      in_flight.pop_front();
      OcrResult words = oldest.words.get();
      if (!words) return;  // an OCR failure skips the page
      OcrAdapterResult text = page_text_from_ocr(*words);
      auto found = detect_in_page(text.page, oldest.page, terms, true);
      if (!found) {
        if (!failure) failure = std::move(found.error());
        return;
      }
      std::vector<Detection> seen = std::move(*found);
      attach_ocr_rects(seen, text.word_boxes);
      const bool kept_scan = std::find(kept_scans.begin(), kept_scans.end(), oldest.page) != kept_scans.end();
      std::vector<Detection> hits = safety_pass_hits(seen, findings, oldest.page, input_tags, kept_scan);
      if (!hits.empty()) page_hits.emplace_back(oldest.page, std::move(hits));
    };
    for (const std::uint32_t page : pages) {
      auto raster = render_page_rgba(output_path, static_cast<std::int32_t>(page), kSafetyPassScale);
      if (!raster) continue;  // a render failure skips the page
      PageRaster image = page_raster_from(std::move(*raster));
      in_flight.push_back({page, engine.ocr_page(std::move(image))});
      if (in_flight.size() >= window) take_oldest();
    }
    while (!in_flight.empty()) take_oldest();
    if (failure) return std::unexpected(std::move(*failure));
  }
  if (page_hits.empty()) return std::vector<std::uint32_t>{};

  std::vector<Detection> augmented(findings.begin(), findings.end());
  std::vector<LeakHit> leaks;
  std::vector<std::uint32_t> replaced;
  for (auto& [page, hits] : page_hits) {
    augmented.insert(augmented.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
    leaks.push_back({"", fill("page {} body text (PLAN_101 save-time)", static_cast<std::uint64_t>(page) + 1)});
    replaced.push_back(page);
  }
  // These leaks name no needle, only their pages.
  TRY(auto_retry_raster_on_body_leaks(output_path, leaks, augmented, PreparedNeedles{}));
  return replaced;
}

// --- Pipeline ---

void to_json(Json& json, const RedactionReport& report) {
  json = Json::object();
  json["redactions_applied"] = report.redactions_applied;
  json["output_path"] = report.output_path;
  json["bytes_written"] = report.bytes_written;
  json["annot_strip"] = report.annot_strip;
  json["metadata_strip"] = report.metadata_strip;
  json["deep_sanitize"] = report.deep_sanitize;
  json["verify"] = report.verify;
  json["leak_summary"] = report.leak_summary ? Json(*report.leak_summary) : Json(nullptr);
  json["auto_retry_succeeded"] = report.auto_retry_succeeded;
  json["write_fallback_count"] = report.write_fallback_count;
  json["pictured_pages"] = report.pictured_pages;
}

void to_json(Json& json, const PicturedPage& page) {
  static constexpr std::string_view kReasons[] = {"no_text_layer", "untrusted_text_layer", "uneditable_text"};
  json = Json{{"page", page.page}, {"reason", kReasons[static_cast<int>(page.reason)]}};
}

std::vector<PicturedPage> pictured_pages(std::span<const PicturedPage> raster_list_reasons,
                                         std::span<const std::uint32_t> pictured,
                                         std::span<const std::uint32_t> retried_pages) {
  std::map<std::uint32_t, PictureReason> reasons;
  for (const PicturedPage& listed : raster_list_reasons) {
    if (std::find(pictured.begin(), pictured.end(), listed.page) != pictured.end()) {
      reasons.emplace(listed.page, listed.reason);
    }
  }
  for (std::uint32_t p : retried_pages) reasons.emplace(p, PictureReason::uneditable_text);
  std::vector<PicturedPage> pages;
  for (const auto& [page, reason] : reasons) pages.push_back({page, reason});
  return pages;
}

std::vector<std::string> needle_list(std::span<const Detection> findings) {
  std::vector<std::string> needles;
  for (const Detection& finding : findings) {
    std::string needle = trimmed(finding.matched_text);
    if (needle.empty() || std::find(needles.begin(), needles.end(), needle) != needles.end()) continue;
    needles.push_back(std::move(needle));
  }
  return needles;
}

NeedleCategories needle_categories(std::span<const Detection> findings) {
  NeedleCategories categories;
  for (const Detection& finding : findings) {
    std::string key = lowercase_full(trimmed(finding.matched_text));
    if (!key.empty()) categories.try_emplace(std::move(key), finding.category);
  }
  return categories;
}

std::vector<std::string> keyword_terms(std::span<const Detection> findings) {
  std::vector<std::string> terms;
  for (const Detection& finding : findings) {
    if (finding.category.kind == Category::Keyword) terms.push_back(finding.category.term);
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::uint64_t expected_removal(std::span<const Detection> findings, std::span<const std::uint32_t> raster_list) {
  std::uint64_t total = 0;
  for (const Detection& finding : findings) {
    if (in_raster_list(raster_list, finding.page_index)) continue;
    total += static_cast<std::uint64_t>(std::count_if(finding.matched_text.begin(), finding.matched_text.end(),
                                                      [](char byte) { return (byte & 0xC0) != 0x80; }));
  }
  return total;
}

std::vector<std::uint32_t> join_pages(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::vector<std::uint32_t> joined(a.begin(), a.end());
  joined.insert(joined.end(), b.begin(), b.end());
  std::sort(joined.begin(), joined.end());
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  return joined;
}

std::string page_list_text(std::span<const std::uint32_t> pages) {
  std::string text = "[";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(pages[i]);
  }
  return text + "]";
}

std::vector<std::uint32_t> pages_to_picture(std::span<const std::uint32_t> raster_list,
                                            const std::map<std::uint64_t, std::vector<Detection>>& groups,
                                            int page_count, std::span<const std::uint32_t> kept_scans) {
  std::vector<std::uint32_t> pages;
  for (const std::uint32_t page : raster_list) {
    if (static_cast<std::int64_t>(page) < page_count && groups.contains(page) &&
        std::find(kept_scans.begin(), kept_scans.end(), page) == kept_scans.end()) {
      pages.push_back(page);
    }
  }
  return pages;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first {
  }, second{};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  std::error_code ec;
  const fs::path absolute_a = fs::absolute(a, ec).lexically_normal();
  const fs::path absolute_b = fs::absolute(b, ec).lexically_normal();
  return absolute_a == absolute_b;
}

RetryBranch retry_branch(const VerifyReport& report) {
  if (!report.body_text_leaks.empty()) return RetryBranch::body_text;
  if (report.raw_byte_leaks.empty() && report.annotation_leaks.empty() && report.over_redaction_leaks.empty() &&
      (!report.info_dict_leaks.empty() || !report.xmp_leaks.empty())) {
    return RetryBranch::metadata;
  }
  return RetryBranch::none;
}

namespace {

// Why each page of the raster list, within the document, becomes a picture.
// Those pages were read by OCR or hold text only a picture removes; of the
// OCR pages, the ones without a character of text had no text layer at all.
std::vector<PicturedPage> raster_list_reasons(FPDF_DOCUMENT document, std::span<const std::uint32_t> raster_list,
                                              std::span<const std::uint32_t> unremovable) {
  const auto& pdf = pdfium::api();
  const int page_count = pdf.FPDF_GetPageCount(document);
  std::vector<PicturedPage> reasons;
  for (std::uint32_t p : raster_list) {
    if (p >= static_cast<std::uint32_t>(std::max(0, page_count))) continue;
    if (std::binary_search(unremovable.begin(), unremovable.end(), p)) {
      reasons.push_back({p, PictureReason::uneditable_text});
      continue;
    }
    bool has_text = false;
    if (auto page = pdfium::load_page(document, static_cast<int>(p)); page) {
      pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page->get()));
      if (text_page) {
        const std::u32string text = whole_page_text(text_page.get());
        has_text = std::any_of(text.begin(), text.end(), [](char32_t c) { return c > U' '; });
      }
    }
    reasons.push_back({p, has_text ? PictureReason::untrusted_text_layer : PictureReason::no_text_layer});
  }
  return reasons;
}

}  // namespace

std::expected<RedactionReport, std::string> apply_redactions_to_doc(const PdfiumHandle& pdfium, const OcrEngine& engine,
                                                                    const fs::path& input_path,
                                                                    const fs::path& output_path,
                                                                    std::span<const Detection> findings,
                                                                    std::span<const std::uint32_t> requested_rasters) {
  const auto& pdf = pdfium::api();
  // Saving over the input would destroy the original while it is still read.
  if (same_file(input_path, output_path)) return std::unexpected(std::string(kOutputIsInputMessage));

  std::map<std::uint64_t, std::vector<Detection>> groups;
  for (const Detection& finding : findings) groups[finding.page_index].push_back(finding);

  RedactionReport report{.redactions_applied = findings.size(), .output_path = output_path.string()};
  const PreparedNeedles needles = prepare_needles(needle_list(findings));
  const NeedleCategories categories = needle_categories(findings);
  std::vector<std::uint32_t> raster_list(requested_rasters.begin(), requested_rasters.end());
  std::vector<PicturedPage> raster_reasons;
  int page_count = 0;
  // The pages that become pictures; every other page keeps its text layer.
  std::vector<std::uint32_t> pictured;
  // Scanned pages with findings that keep their scan, with the boxes whose
  // pixels go from its picture.
  std::map<std::uint32_t, std::vector<RectPt>> kept_scans;
  // Pages whose text was cut, and the pictures in forms the cut moved aside.
  std::vector<std::uint32_t> cut_pages;
  FormPictureMoves form_picture_moves;
  {
    auto document = open_for_editing(input_path);
    if (!document) return std::unexpected(fill("Couldn't open PDF for redaction: {}", document.error()));
    page_count = std::max(0, pdf.FPDF_GetPageCount(document->get()));
    const std::vector<std::uint32_t> unremovable =
        pages_with_unremovable_text(findings, static_cast<std::uint32_t>(page_count));
    raster_list = join_pages(raster_list, unremovable);
    raster_reasons = raster_list_reasons(document->get(), raster_list, unremovable);

    std::set<std::uint64_t> replaced_pages;
    for (const auto& [page_index, group] : groups) {
      if (page_index >= static_cast<std::uint64_t>(page_count)) {
        diagnostic(fill("redact: skipping {} detections on page {} \u2014 page out of range (document has {} pages)",
                        group.size(), page_index, page_count));
        continue;
      }
      const PartitionedFindings parts = partition_findings(group);
      const ObjectRangeMap object_ranges = build_object_range_map(parts.text);
      const std::vector<RectPt> ocr_boxes = ocr_box_list(parts.ocr);
      const bool glyphs_to_cut = std::any_of(parts.text.begin(), parts.text.end(), has_glyph_range);
      if (object_ranges.empty() && ocr_boxes.empty() && !glyphs_to_cut) continue;

      const int index = static_cast<int>(page_index);
      auto page = pdfium::load_page(document->get(), index);
      if (!page) return std::unexpected(fill("Couldn't read page {}: {}", page_index, page.error()));
      std::vector<RectPt> boxes = ocr_boxes;
      for (const Detection& finding : parts.text) {
        if (has_area(finding.match_info.rect_pt)) boxes.push_back(finding.match_info.rect_pt);
      }
      // A scan keeps its picture, cleared under the boxes after the save,
      // when its text and its picture can both be cut there.
      const bool raster_listed = in_raster_list(raster_list, page_index);
      if (raster_listed && glyph_removal_available() &&
          !std::binary_search(unremovable.begin(), unremovable.end(), static_cast<std::uint32_t>(page_index)) &&
          scan_cut_is_safe(page->get(), boxes)) {
        kept_scans.emplace(static_cast<std::uint32_t>(page_index), boxes);
      }
      if (raster_listed && !kept_scans.contains(static_cast<std::uint32_t>(page_index))) {
        diagnostic(fill("[PLAN_101]   apply_redactions: page {} \u2192 RASTER path (text_dets={}, ocr_dets={})",
                        page_index, parts.text.size(), parts.ocr.size()));
        TRY(rasterize_page(input_path, document->get(), page->get(), index, boxes,
                           "Couldn't regenerate content on page {}: {}"));
        replaced_pages.insert(page_index);
        const std::uint64_t picture = raster_picture_bytes(page->get());
        page->reset();
        TRY(document->picture_added(picture, page_index));
      } else {
        diagnostic(fill("[PLAN_101]   apply_redactions: page {} \u2192 TEXT-OBJECT path (text_dets={}, ocr_dets={}, "
                        "object_ranges_keys={})",
                        page_index, parts.text.size(), parts.ocr.size(), object_ranges.size()));
        TRY(redact_text_findings(page->get(), page_index, parts.text, ocr_boxes, form_picture_moves));
        cut_pages.push_back(static_cast<std::uint32_t>(page_index));
      }
    }

    std::vector<std::uint32_t> kept_pages;
    for (const auto& [p, boxes] : kept_scans) kept_pages.push_back(p);
    pictured = pages_to_picture(raster_list, groups, page_count, kept_pages);
    if (!pictured.empty()) {
      diagnostic(fill("[PLAN_101 v5] broken-CID document detected (raster pages: {}); rastering pages {} to "
                      "prevent save-time glyph corruption",
                      page_list_text(raster_list), page_list_text(pictured)));
      for (const std::uint32_t p : pictured) {
        if (replaced_pages.contains(p)) continue;
        std::vector<RectPt> boxes;
        if (auto group = groups.find(static_cast<std::uint64_t>(p)); group != groups.end()) {
          for (const Detection& finding : group->second) {
            if (finding.match_info.ocr_rects_pt) {
              for (const RectPt& rect : *finding.match_info.ocr_rects_pt) boxes.push_back(normalized(rect));
            } else if (has_area(finding.match_info.rect_pt)) {
              boxes.push_back(finding.match_info.rect_pt);
            }
          }
        }
        auto page = pdfium::load_page(document->get(), static_cast<int>(p));
        if (!page) return std::unexpected(fill("Couldn't read page {} for defensive raster: {}", p, page.error()));
        TRY(rasterize_page(input_path, document->get(), page->get(), static_cast<int>(p), boxes,
                           "Couldn't regenerate content on page {} after defensive raster: {}"));
        const std::uint64_t picture = raster_picture_bytes(page->get());
        page->reset();
        TRY(document->picture_added(picture, static_cast<std::uint64_t>(p)));
      }
    }

    auto annotations = TRY(strip_annotations(document->get(), needles, input_path));
    report.annot_strip = annotations;

    if (auto saved = save_document_replacing(document->get(), output_path); !saved) {
      return std::unexpected(fill("Couldn't save redacted PDF: {}", saved.error()));
    }
  }
  // The saved file still holds what reached a removed annotation.
  if (report.annot_strip.annotations_removed > 0) {
    auto dependants = TRY(drop_references_to_unlisted_annotations_in_file(output_path));
    report.annot_strip.annotations_removed += dependants;
  }

  // Until it is cleaned and verified the saved file must not stay under the
  // chosen name looking like a result: a failure from here on removes it.
  RemovedUnlessKept unverified(output_path);
  if (auto finished = finish_form_cuts_in_file(output_path, form_picture_moves, cut_pages); !finished) {
    return std::unexpected(fill("Couldn't finish the forms of the redacted pages: {}", finished.error()));
  }
  if (!kept_scans.empty()) {
    std::vector<std::uint32_t> unsafe;
    if (auto cleared = clear_scan_pixels_in_file(output_path, kept_scans); cleared) {
      unsafe = std::move(*cleared);
    } else {
      for (const auto& [p, boxes] : kept_scans) unsafe.push_back(p);
    }
    if (!unsafe.empty()) {
      // Their boxes are drawn on the saved pages, so a picture of the saved
      // page holds none of what lay under them.
      std::vector<LeakHit> pages;
      for (const std::uint32_t p : unsafe) {
        pages.push_back({"", fill("page {} body text", static_cast<std::uint64_t>(p) + 1)});
        kept_scans.erase(p);
      }
      TRY(auto_retry_raster_on_body_leaks(output_path, pages, findings, PreparedNeedles{}));
      pictured = join_pages(pictured, unsafe);
    }
  }
  auto metadata = TRY(strip_metadata_in_file(output_path, needles));
  report.metadata_strip = metadata;
  if (auto sanitized = deep_sanitize_in_file(output_path, needles); sanitized) {
    report.deep_sanitize = std::move(*sanitized);
  } else {
    report.deep_sanitize.vector_failures = {"deep_sanitize: " + sanitized.error()};
  }

  // The pictured pages hold no text, so none is expected to remain there or
  // counted as removed; every other page is weighed as text.
  const std::uint64_t expected = expected_removal(findings, pictured);
  const auto over_redaction = [&](std::span<const std::uint32_t> replaced) {
    OverRedactionCheck check{.input_path = input_path, .expected_removed = expected};
    check.raster_pages = join_pages(pictured, replaced);
    return std::optional<OverRedactionCheck>(std::move(check));
  };
  auto verified = TRY(verify_output(pdfium, output_path, needles, over_redaction({})));
  VerifyReport current = std::move(verified);
  bool retry_succeeded = false;
  // Pages a retry turned into pictures; every later verification names them.
  std::vector<std::uint32_t> retried_pages;
  const auto scrub_object_strings = [&]() -> std::expected<void, std::string> {
    auto scrubbed = TRY(scrub_and_verify_again(pdfium, output_path, needles, over_redaction(retried_pages), current));
    if (scrubbed) {
      current = std::move(*scrubbed);
      retry_succeeded = current.is_clean();
    }
    return {};
  };

  const RetryBranch branch = retry_branch(current);
  if (branch == RetryBranch::body_text) {
    const std::vector<std::uint32_t> leak_pages = leak_pages_of(current.body_text_leaks);
    if (auto retried = auto_retry_raster_on_body_leaks(output_path, current.body_text_leaks, findings, needles);
        retried) {
      retried_pages = leak_pages;
      (void)deep_sanitize_in_file(output_path, needles);
      auto again = TRY(verify_output(pdfium, output_path, needles, over_redaction(leak_pages)));
      current = std::move(again);
      retry_succeeded = current.is_clean();
    }
  } else if (branch == RetryBranch::metadata) {
    if (strip_metadata_in_file(output_path, needles)) {
      auto again = TRY(verify_output(pdfium, output_path, needles, over_redaction({})));
      current = std::move(again);
      retry_succeeded = current.is_clean();
    }
  }

  TRY(scrub_object_strings());

  const std::vector<std::string> terms = keyword_terms(findings);
  if (current.is_clean() && !findings.empty() && (!terms.empty() || !kept_scans.empty())) {
    std::vector<std::uint32_t> scans;
    for (const auto& [p, boxes] : kept_scans) scans.push_back(p);
    auto checked = save_time_ocr_safety_pass(output_path, findings, pictured, terms, engine, scans);
    if (!checked) diagnostic(fill("save-time OCR safety pass failed: {}", checked.error()));
    if (checked && !checked->empty()) {
      (void)deep_sanitize_in_file(output_path, needles);
      auto again =
          TRY(verify_output(pdfium, output_path, needles, over_redaction(join_pages(retried_pages, *checked))));
      current = std::move(again);
      if (current.is_clean()) retry_succeeded = true;
      retried_pages = join_pages(retried_pages, *checked);
      TRY(scrub_object_strings());
    }
  }

  report.leak_summary = current.leak_summary_with_categories(categories);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(output_path, ec);
  report.bytes_written = ec ? 0 : static_cast<std::uint64_t>(size);
  report.verify = std::move(current);
  report.auto_retry_succeeded = retry_succeeded;
  report.pictured_pages = pictured_pages(raster_reasons, pictured, retried_pages);
  unverified.keep();
  return report;
}

}  // namespace quorvane
