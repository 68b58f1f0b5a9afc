/*
 * Redacts findings on PDF pages through PDFium and saves the result over the output file. Findings
 * are split into text-backed and OCR-backed ones. Text spans are merged per text object into a map
 * keyed by the object's ordinal among the page's text objects. redact_text_objects then removes
 * the named objects, or every text object when OCR boxes exist, draws opaque black rectangles
 * where they were, and regenerates the page content. When leaks remain after saving,
 * auto_retry_raster_on_body_leaks reloads the saved bytes from memory and replaces each leaked
 * page with a rendered image blacked out under the boxes. It then saves again through
 * save_document_replacing, which writes a sibling temporary file, syncs it and renames it over the
 * target.
 */
#include "redact.h"

#include "pdfium/handles.h"
#include "render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <type_traits>
#include <utility>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Arithmetic values go through std::to_string; anything else must convert to std::string, such as
// a string_view or a C string.
template <typename T>
std::string as_text(const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    return std::string(value);
  }
}

// `pattern` with each "{}" replaced by the next argument, the way the
// messages are written down.
template <typename... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  // Each argument is converted once up front. Surplus arguments are ignored and surplus "{}" are
  // copied literally: fill("{}: {}", "a.pdf") gives "a.pdf: {}", because next equals values.size()
  // at the second brace pair.
  const std::array<std::string, sizeof...(Args)> values{as_text(args)...};
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// A null object is reported as not text without calling PDFium.
bool is_text_object(FPDF_PAGEOBJECT object) {
  return object != nullptr && pdfium::api().FPDFPageObj_GetType(object) == FPDF_PAGEOBJ_TEXT;
}

// Two calls: the first asks only for the length, the second fills a buffer of that many UTF-16
// units, and the result is converted to UTF-8.
std::string text_of_object(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE text_page) {
  const auto& pdf = pdfium::api();
  // The length is in bytes and counts the terminating NUL.
  const unsigned long bytes = pdf.FPDFTextObj_GetText(object, text_page, nullptr, 0);
  // Fewer than two units means at most the terminator, so the object has no text.
  if (bytes < 2 * sizeof(FPDF_WCHAR)) return {};
  std::vector<FPDF_WCHAR> units(bytes / sizeof(FPDF_WCHAR));
  const unsigned long written = pdf.FPDFTextObj_GetText(object, text_page, units.data(), bytes);
  // Clamped to both the buffer and the reported length; the loop below then drops every trailing
  // NUL.
  size_t count = std::min<size_t>(units.size(), written / sizeof(FPDF_WCHAR));
  while (count > 0 && units[count - 1] == 0) --count;
  std::string text;
  icu::UnicodeString(reinterpret_cast<const char16_t*>(units.data()), static_cast<int32_t>(count))
      .toUTF8String(text);
  return text;
}

// The axis-aligned box enclosing the four corners of the rotated bounds, so a rotated or skewed
// object is fully covered; none when PDFium cannot report the bounds.
std::optional<RectPt> hull_of_rotated_bounds(FPDF_PAGEOBJECT object) {
  FS_QUADPOINTSF quad{};
  if (!pdfium::api().FPDFPageObj_GetRotatedBounds(object, &quad)) return std::nullopt;
  return RectPt{
      .left = std::min({quad.x1, quad.x2, quad.x3, quad.x4}),
      .bottom = std::min({quad.y1, quad.y2, quad.y3, quad.y4}),
      .right = std::max({quad.x1, quad.x2, quad.x3, quad.x4}),
      .top = std::max({quad.y1, quad.y2, quad.y3, quad.y4}),
  };
}

// The states of the text objects the map names, in ascending page-object order.
std::expected<std::vector<ObjectState>, std::string> capture_object_states(FPDF_PAGE page,
                                                                           const ObjectRangeMap& object_ranges) {
  const auto& pdf = pdfium::api();
  pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page));
  if (!text_page) {
    return std::unexpected(fill(
        "Couldn't open page text iterator for redaction: {} (this should never happen on a normal PDF)",
        pdfium::last_error_text()));
  }
  // ordinal counts only text objects and is what the map's keys mean, while page_object_index is
  // the position among all objects. For objects [path, text, image, text], ordinal 0 becomes index
  // 1 and ordinal 1 becomes index 3; keys beyond the last text object are silently never met.
  std::vector<ObjectState> states;
  const int object_count = pdf.FPDFPage_CountObjects(page);
  std::uint64_t ordinal = 0;
  for (int i = 0; i < object_count; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    if (!is_text_object(object)) continue;
    if (auto named = object_ranges.find(ordinal); named != object_ranges.end()) {
      ObjectState state{.page_object_index = static_cast<std::uint64_t>(i)};
      state.text = text_of_object(object, text_page.get());
      // One unreadable matrix fails the whole capture, before anything on the page is changed.
      if (!pdf.FPDFPageObj_GetMatrix(object, &state.matrix)) {
        return std::unexpected(
            fill("Couldn't capture text-object state at index {} (font/matrix read failed)", i));
      }
      // May stay empty; such an object is still removed but gets no box.
      state.bounds = hull_of_rotated_bounds(object);
      state.ranges = named->second;
      states.push_back(std::move(state));
    }
    ++ordinal;
  }
  return states;
}

std::string last_error_or(std::string_view call) {
  // Most editing calls fail without setting PDFium's error code; name the
  // call then, so the text says what went wrong.
  if (pdfium::api().FPDF_GetLastError() == FPDF_ERR_SUCCESS) return std::string(call) + " failed";
  return pdfium::last_error_text();
}

// The builtin stores the possibly wrapped product in out and returns true on overflow, so out is
// meaningful only when this returns true.
bool multiply_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

// The whole file, or the system's description of why it cannot be read.
std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fill("{}: {}", path.string(), system_error_text(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Only a hard stream error fails here; end-of-file and fail bits from the copy are not treated
  // as errors.
  if (in.bad()) return std::unexpected(fill("{}: read error", path.string()));
  return std::move(bytes).str();
}

// An FPDF_FILEWRITE into an open descriptor that remembers the first error.
struct DescriptorWriter : FPDF_FILEWRITE {
  // The descriptor is not owned; save_document_replacing closes it.
  int fd = -1;
  int error = 0;

  explicit DescriptorWriter(int descriptor) : fd(descriptor) {
    version = 1;
    // A captureless lambda, so it converts to the plain function pointer PDFium calls. The cast
    // back works because this type derives from FPDF_FILEWRITE. The loop handles partial writes
    // and retries on EINTR. Once an error is recorded, every later block is refused without
    // writing; the return of 1 or 0 is PDFium's success flag.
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

// A new, empty file next to `path`, created with the usual permissions.
std::expected<std::pair<int, fs::path>, std::string> create_sibling_temp(const fs::path& path) {
  // Shared across threads, so together with the process id each attempt gets a distinct name such
  // as ".out.pdf.<pid>-0.tmp". Keeping the file in the target's folder keeps the later rename on
  // one filesystem.
  static std::atomic<unsigned> counter{0};
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = folder / fill(".{}.{}-{}.tmp", path.filename().string(), ::getpid(),
                                              counter.fetch_add(1));
    // O_EXCL guarantees a fresh file. An existing name moves on to the next counter value, up to
    // 100 attempts; any other error ends the search at once.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, std::move(candidate)};
    if (errno != EEXIST) return std::unexpected(fill("{}: {}", candidate.string(), system_error_text(errno)));
  }
  return std::unexpected(fill("{}: no free temporary name", folder.string()));
}

}  // namespace

// --- Text-object removal ---

PartitionedFindings partition_findings(std::span<const Detection> page_findings) {
  // Findings carrying OCR rectangles go to ocr, all others to text, each keeping its input order.
  PartitionedFindings parts;
  for (const Detection& finding : page_findings) {
    (finding.match_info.ocr_rects_pt ? parts.ocr : parts.text).push_back(finding);
  }
  return parts;
}

// Empty or inverted spans are dropped. Each object's ranges are sorted by start and merged where
// they overlap or touch: {5,9},{0,3},{3,4} becomes {0,4},{5,9}, since 3 <= 3 joins the first two.
ObjectRangeMap build_object_range_map(std::span<const Detection> text_findings) {
  ObjectRangeMap map;
  for (const Detection& finding : text_findings) {
    for (const TextObjectSpanWire& span : finding.match_info.spans) {
      if (span.start_char < span.end_char) map[span.object_index].push_back({span.start_char, span.end_char});
    }
  }
  for (auto& [object, ranges] : map) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CharRange& a, const CharRange& b) { return a.start < b.start; });
    std::vector<CharRange> merged;
    for (const CharRange& range : ranges) {
      if (!merged.empty() && range.start <= merged.back().end) {
        merged.back().end = std::max(merged.back().end, range.end);
      } else {
        merged.push_back(range);
      }
    }
    ranges = std::move(merged);
  }
  return map;
}

RectPt normalized(RectPt rect) {
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.bottom > rect.top) std::swap(rect.bottom, rect.top);
  return rect;
}

// Strictly positive width and height; a NaN coordinate also fails both comparisons.
bool has_area(const RectPt& rect) { return rect.right - rect.left > 0 && rect.top - rect.bottom > 0; }

// Boxes are normalized here; zero-area ones are kept and only skipped when drawn.
std::vector<RectPt> ocr_box_list(std::span<const Detection> ocr_findings) {
  std::vector<RectPt> boxes;
  for (const Detection& finding : ocr_findings) {
    if (!finding.match_info.ocr_rects_pt) continue;
    for (const RectPt& rect : *finding.match_info.ocr_rects_pt) boxes.push_back(normalized(rect));
  }
  return boxes;
}

std::expected<void, std::string> remove_text_object_at_index(FPDF_PAGE page, std::uint64_t page_object_index) {
  const auto& pdf = pdfium::api();
  // An index beyond int's range is treated like a missing object. The object's type is not
  // checked, so callers must pass a text object's index.
  FPDF_PAGEOBJECT object =
      page_object_index <= INT_MAX ? pdf.FPDFPage_GetObject(page, static_cast<int>(page_object_index)) : nullptr;
  if (object == nullptr) {
    return std::unexpected(
        fill("Couldn't fetch object at index {}: {}", page_object_index, pdfium::last_error_text()));
  }
  if (!pdf.FPDFPage_RemoveObject(page, object)) {
    return std::unexpected(fill("Couldn't remove text object: {}", last_error_or("FPDFPage_RemoveObject")));
  }
  // Once removed, the page no longer owns the object.
  pdfium::OwnedPageObject removed(object);
  return {};
}

std::expected<void, std::string> add_black_box(FPDF_PAGE page, const RectPt& rect) {
  const auto& pdf = pdfium::api();
  // The rectangle is traced from the bottom-left corner, closed, filled opaque black with the
  // winding rule and not stroked. On any failure the owned path is dropped; only on success does
  // release hand it to the page.
  pdfium::OwnedPageObject path(pdf.FPDFPageObj_CreateNewPath(rect.left, rect.bottom));
  if (!path) return std::unexpected(last_error_or("FPDFPageObj_CreateNewPath"));
  if (!pdf.FPDFPath_LineTo(path.get(), rect.right, rect.bottom) ||
      !pdf.FPDFPath_LineTo(path.get(), rect.right, rect.top) ||
      !pdf.FPDFPath_LineTo(path.get(), rect.left, rect.top)) {
    return std::unexpected(last_error_or("FPDFPath_LineTo"));
  }
  if (!pdf.FPDFPath_Close(path.get())) return std::unexpected(last_error_or("FPDFPath_Close"));
  if (!pdf.FPDFPageObj_SetFillColor(path.get(), 0, 0, 0, 255)) {
    return std::unexpected(last_error_or("FPDFPageObj_SetFillColor"));
  }
  if (!pdf.FPDFPath_SetDrawMode(path.get(), FPDF_FILLMODE_WINDING, 0)) {
    return std::unexpected(last_error_or("FPDFPath_SetDrawMode"));
  }
  pdf.FPDFPage_InsertObject(page, path.release());
  return {};
}

std::expected<void, std::string> redact_text_objects(FPDF_PAGE page, std::uint64_t page_index,
                                                     const ObjectRangeMap& object_ranges,
                                                     std::span<const RectPt> ocr_boxes) {
  const auto& pdf = pdfium::api();
  // If this phase fails partway, the removals already made stay on the page and the error is
  // returned.
  if (!object_ranges.empty()) {
    auto states = capture_object_states(page, object_ranges);
    if (!states) return std::unexpected(states.error());
    // From the highest index down, so each removal leaves the lower indices valid.
    std::vector<RectPt> boxes;
    for (auto state = states->rbegin(); state != states->rend(); ++state) {
      // Degenerate or missing bounds get no box. Boxes are collected during the walk but added
      // only after every removal.
      if (state->bounds && state->bounds->right > state->bounds->left && state->bounds->top > state->bounds->bottom) {
        boxes.push_back(*state->bounds);
      }
      if (auto removed = remove_text_object_at_index(page, state->page_object_index); !removed) return removed;
    }
    for (const RectPt& box : boxes) {
      if (auto drawn = add_black_box(page, box); !drawn) {
        return std::unexpected(fill("Couldn't draw redaction rectangle: {}", drawn.error()));
      }
    }
  }
  // The boxes drawn above are path objects, so this pass never removes them.
  if (!ocr_boxes.empty()) {
    // OCR boxes cannot tell which text object drew a word: every one goes.
    for (int i = pdf.FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
      if (!is_text_object(pdf.FPDFPage_GetObject(page, i))) continue;
      if (auto removed = remove_text_object_at_index(page, static_cast<std::uint64_t>(i)); !removed) return removed;
    }
    for (const RectPt& box : ocr_boxes) {
      if (!has_area(box)) continue;
      if (auto drawn = add_black_box(page, box); !drawn) {
        return std::unexpected(fill("Couldn't draw OCR redaction rectangle: {}", drawn.error()));
      }
    }
  }
  // Runs even when both inputs are empty; only regenerated content carries the edits into a saved
  // file.
  if (!pdf.FPDFPage_GenerateContent(page)) {
    return std::unexpected(fill("Couldn't regenerate content on page {}: {}", page_index,
                                       last_error_or("FPDFPage_GenerateContent")));
  }
  return {};
}

// --- Raster replacement ---

void paint_boxes(RasterPage& raster, std::span<const RectPt> boxes) {
  // Empty or non-finite sizes paint nothing; !(x > 0) also rejects NaN.
  if (raster.px_width <= 0 || raster.px_height <= 0 || !(raster.width_pt > 0) || !(raster.height_pt > 0)) return;
  // The image is stretched over the page, so its own pixel-per-point ratio
  // puts the painted block exactly under the box object drawn above it.
  const double sx = raster.px_width / static_cast<double>(raster.width_pt);
  const double sy = raster.px_height / static_cast<double>(raster.height_pt);
  const double height = raster.height_pt;
  const auto clamp_to = [](double value, std::int32_t limit) {
    return static_cast<std::int64_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  // Assumes four bytes per pixel in tightly packed rows; the caller checks the buffer is long
  // enough.
  const size_t row_bytes = static_cast<size_t>(raster.px_width) * 4;
  for (const RectPt& box : boxes) {
    if (!has_area(box)) continue;
    // PDF y grows upward and image rows downward, hence height minus top. Floor and ceil round
    // outward, so partly covered pixels are painted too. A 612x792 pt page rendered at 1224x1584
    // px gives sx = sy = 2. A box with left 10.2, right 20.1, bottom 700 and top 710 then paints
    // columns 20 to 40 and rows 164 to 183.
    const std::int64_t x0 = clamp_to(std::floor(box.left * sx), raster.px_width);
    const std::int64_t x1 = clamp_to(std::ceil(box.right * sx), raster.px_width);
    const std::int64_t y0 = clamp_to(std::floor((height - box.top) * sy), raster.px_height);
    const std::int64_t y1 = clamp_to(std::ceil((height - box.bottom) * sy), raster.px_height);
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* row = raster.pixels.data() + row_bytes * static_cast<size_t>(y);
      for (std::int64_t x = x0; x < x1; ++x) {
        std::uint8_t* pixel = row + static_cast<size_t>(x) * 4;
        // Zeroing the first three bytes gives black whatever the channel order; alpha is made
        // opaque.
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = 255;
      }
    }
  }
}

std::expected<void, std::string> redact_via_raster_replacement(const fs::path& source_path, FPDF_DOCUMENT document,
                                                               FPDF_PAGE page, std::int32_t page_index,
                                                               std::span<const RectPt> boxes) {
  const auto& pdf = pdfium::api();
  // Read before the page is emptied; they size the image stretched over the page.
  const float width = pdf.FPDF_GetPageWidthF(page);
  const float height = pdf.FPDF_GetPageHeightF(page);

  // Rendered from the file at source_path, not from the in-memory document.
  auto raster = render_page_rgba(source_path, page_index, kRasterReplacementScale);
  if (!raster) {
    return std::unexpected(fill("raster-replacement: render failed on page {}: {}", page_index, raster.error()));
  }
  std::uint64_t row_bytes = 0, needed = 0;
  // Guards paint_boxes and the copy below: the buffer must hold width times 4 times height bytes,
  // with both products checked for overflow.
  if (raster->px_width < 0 || raster->px_height < 0 ||
      !multiply_fits(static_cast<std::uint64_t>(raster->px_width), 4, row_bytes) ||
      !multiply_fits(row_bytes, static_cast<std::uint64_t>(raster->px_height), needed) ||
      raster->pixels.size() < needed) {
    return std::unexpected(fill("raster-replacement: raster buffer length mismatch on page {}", page_index));
  }
  paint_boxes(*raster, boxes);

  // Every object goes, from the highest index down, so the page holds only the image and the boxes
  // added after it.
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
    // Scoped so the bitmap is freed once its pixels are handed to the image; rows are written at
    // PDFium's stride.
    pdfium::Bitmap bitmap(pdf.FPDFBitmap_CreateEx(raster->px_width, raster->px_height, FPDFBitmap_BGRA, nullptr, 0));
    if (!bitmap) return image_failure("FPDFBitmap_CreateEx");
    auto* buffer = static_cast<std::uint8_t*>(pdf.FPDFBitmap_GetBuffer(bitmap.get()));
    const int stride = pdf.FPDFBitmap_GetStride(bitmap.get());
    if (buffer == nullptr || static_cast<std::uint64_t>(std::max(stride, 0)) < row_bytes) {
      return image_failure("FPDFBitmap_GetBuffer");
    }
    for (std::int32_t y = 0; y < raster->px_height; ++y) {
      const std::uint8_t* from = raster->pixels.data() + row_bytes * static_cast<std::uint64_t>(y);
      std::uint8_t* to = buffer + static_cast<size_t>(stride) * static_cast<size_t>(y);
      for (std::int32_t x = 0; x < raster->px_width; ++x, from += 4, to += 4) {
        // Swaps channels 0 and 2, turning the raster's RGBA into the bitmap's BGRA.
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
      }
    }
    FPDF_PAGE pages[] = {page};
    if (!pdf.FPDFImageObj_SetBitmap(pages, 1, image.get(), bitmap.get())) return image_failure("FPDFImageObj_SetBitmap");
  }
  // An image object fills the unit square; this scales it to the full page from the origin.
  pdf.FPDFPageObj_Transform(image.get(), width, 0, 0, height, 0, 0);
  pdf.FPDFPage_InsertObject(page, image.release());

  // The same boxes are also drawn as vector objects over the image.
  for (const RectPt& box : boxes) {
    if (!has_area(box)) continue;
    if (auto drawn = add_black_box(page, box); !drawn) {
      return std::unexpected(fill("raster-replacement: box object: {}", drawn.error()));
    }
  }
  return {};
}

// Page numbers in the leaks are 1-based and become 0-based, with 0 kept as 0. The result is sorted
// and unique, so pages 3, 1, 3 give {0, 2}.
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
                                                                 std::span<const Detection> findings) {
  const auto& pdf = pdfium::api();
  const std::vector<std::uint32_t> pages = leak_pages_of(leaks);
  // A leak list that names no page counts as a failure.
  if (pages.empty()) return std::unexpected(std::string("auto-retry: no leaked pages parsed"));

  // Loaded from memory, so the document no longer reads the file it replaces.
  auto bytes = read_whole_file(output_path);
  if (!bytes) return std::unexpected(fill("auto-retry: re-open saved file failed: {}", bytes.error()));
  // PDFium reads from this buffer for as long as the document lives. bytes is declared first and
  // so is destroyed last.
  pdfium::Document document(pdf.FPDF_LoadMemDocument64(bytes->data(), bytes->size(), nullptr));
  if (!document) {
    return std::unexpected(fill("auto-retry: re-open saved file failed: {}", pdfium::last_error_text()));
  }

  for (const std::uint32_t p : pages) {
    // An index beyond int's range becomes -1, which load_page is left to reject.
    const int index = p <= INT_MAX ? static_cast<int>(p) : -1;
    auto page = pdfium::load_page(document.get(), index);
    if (!page) return std::unexpected(fill("auto-retry: get page {}: {}", p, page.error()));
    std::vector<RectPt> boxes;
    for (const Detection& finding : findings) {
      const RectPt& rect = finding.match_info.rect_pt;
      // Only this page's findings with positive width and height become boxes.
      if (finding.page_index == p && rect.left < rect.right && rect.bottom < rect.top) boxes.push_back(rect);
    }
    if (auto replaced = redact_via_raster_replacement(output_path, document.get(), page->get(), index, boxes);
        !replaced) {
      return replaced;
    }
    if (!pdf.FPDFPage_GenerateContent(page->get())) {
      return std::unexpected(
          fill("auto-retry: regen content on page {}: {}", p, last_error_or("FPDFPage_GenerateContent")));
    }
  }
  // Safe to replace output_path here, because the document reads from memory.
  if (auto saved = save_document_replacing(document.get(), output_path); !saved) {
    return std::unexpected(fill("auto-retry: save failed: {}", saved.error()));
  }
  return {};
}

// --- Files ---

std::expected<void, std::string> save_document_replacing(FPDF_DOCUMENT document, const fs::path& path) {
  auto temp = create_sibling_temp(path);
  if (!temp) return std::unexpected(temp.error());
  auto [fd, temp_path] = std::move(*temp);
  DescriptorWriter writer(fd);
  // The first recorded failure wins: write error, then save failure, then fsync. The sync runs
  // only when all else succeeded, so the data is on disk before the rename.
  const bool saved = pdfium::api().FPDF_SaveAsCopy(document, &writer, 0);
  std::string failure;
  if (writer.error != 0) {
    failure = fill("{}: {}", temp_path.string(), system_error_text(writer.error));
  } else if (!saved) {
    failure = last_error_or("FPDF_SaveAsCopy");
  } else if (::fsync(fd) != 0) {
    failure = fill("{}: {}", temp_path.string(), system_error_text(errno));
  }
  // Closed on every path; a close error is reported only when nothing failed earlier.
  if (::close(fd) != 0 && failure.empty()) failure = fill("{}: {}", temp_path.string(), system_error_text(errno));
  // Renamed only after a clean write. The replacement is atomic within the folder, so the target
  // holds either the old or the new complete file. On any failure the temporary is unlinked.
  if (failure.empty() && ::rename(temp_path.c_str(), path.c_str()) != 0) {
    failure = fill("{}: {}", path.string(), system_error_text(errno));
  }
  if (!failure.empty()) {
    ::unlink(temp_path.c_str());
    return std::unexpected(failure);
  }
  return {};
}

}  // namespace quorvane
