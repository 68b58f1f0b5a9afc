#include "redact/scan_cut.h"

#include "pdf_objects/qpdf_io.h"
#include "pdfium/pdfium_binding.h"
#include "redact/failure_text.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace quorvane {
namespace {

bool meets(const RectPt& a, const RectPt& b) {
  return a.left < b.right && a.right > b.left && a.bottom < b.top && a.top > b.bottom;
}

// The rectangle `ctm` makes of the unit square.
RectPt placed_bounds(const FS_MATRIX& m) {
  const double xs[4] = {m.e, m.a + m.e, m.c + m.e, m.a + m.c + m.e};
  const double ys[4] = {m.f, m.b + m.f, m.d + m.f, m.b + m.d + m.f};
  return RectPt{static_cast<float>(*std::min_element(xs, xs + 4)), static_cast<float>(*std::min_element(ys, ys + 4)),
                static_cast<float>(*std::max_element(xs, xs + 4)), static_cast<float>(*std::max_element(ys, ys + 4))};
}

// `m` applied after `ctm`, as the content operator cm composes them.
FS_MATRIX then(const FS_MATRIX& m, const FS_MATRIX& ctm) {
  return FS_MATRIX{m.a * ctm.a + m.b * ctm.c, m.a * ctm.b + m.b * ctm.d,         m.c * ctm.a + m.d * ctm.c,
                   m.c * ctm.b + m.d * ctm.d, m.e * ctm.a + m.f * ctm.c + ctm.e, m.e * ctm.b + m.f * ctm.d + ctm.f};
}

struct Placement {
  std::string name;
  FS_MATRIX ctm;
};

// The XObjects a page's content draws, each with where it draws it, and
// whether it draws an inline picture.
class PlacementReader : public QPDFObjectHandle::ParserCallbacks {
 public:
  std::vector<Placement> placements;
  bool inline_picture = false;

  void handleObject(QPDFObjectHandle object) override {
    if (object.isInlineImage()) inline_picture = true;
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    if (op == "q") {
      saved_.push_back(ctm_);
    } else if (op == "Q") {
      if (!saved_.empty()) ctm_ = saved_.back(), saved_.pop_back();
    } else if (op == "cm" && operands_.size() == 6 &&
               std::all_of(operands_.begin(), operands_.end(), [](auto& o) { return o.isNumber(); })) {
      const auto n = [&](int i) { return static_cast<float>(operands_[i].getNumericValue()); };
      ctm_ = then(FS_MATRIX{n(0), n(1), n(2), n(3), n(4), n(5)}, ctm_);
    } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
      placements.push_back({operands_[0].getName(), ctm_});
    }
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  FS_MATRIX ctm_{1, 0, 0, 1, 0, 0};
  std::vector<FS_MATRIX> saved_;
  std::vector<QPDFObjectHandle> operands_;
};

// Colour components of a picture's colour space when it is one whose black
// is every sample at zero.
std::optional<int> components_of(QPDFObjectHandle space) {
  if (space.isName()) {
    const std::string name = space.getName();
    if (name == "/DeviceGray" || name == "/G") return 1;
    if (name == "/DeviceRGB" || name == "/RGB") return 3;
    return std::nullopt;
  }
  if (!space.isArray() || space.getArrayNItems() < 2 || !space.getArrayItem(0).isName()) return std::nullopt;
  const std::string family = space.getArrayItem(0).getName();
  if (family == "/CalGray") return 1;
  if (family == "/CalRGB") return 3;
  if (family == "/ICCBased" && space.getArrayItem(1).isStream()) {
    QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
    if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3)) return static_cast<int>(n.getIntValue());
  }
  return std::nullopt;
}

std::string bytes_of(Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.getBuffer()), buffer.getSize());
}

// The picture `stream` with the blocks black, as a new stream of the same
// colour space and encoding, or nothing when it cannot be made safely.
std::optional<QPDFObjectHandle> cleared_copy(QPDF& pdf, QPDFObjectHandle stream,
                                             const std::vector<PixelBlock>& blocks) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle width = dict.getKey("/Width"), height = dict.getKey("/Height");
  QPDFObjectHandle depth = dict.getKey("/BitsPerComponent");
  if (!width.isInteger() || !height.isInteger() || !depth.isInteger() || width.getIntValue() <= 0 ||
      height.getIntValue() <= 0 || (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) ||
      !dict.getKey("/Decode").isNull()) {
    return std::nullopt;
  }
  const std::optional<int> components = components_of(dict.getKey("/ColorSpace"));
  const long long bits = depth.getIntValue();
  if (!components || !(bits == 8 || (bits == 1 && *components == 1))) return std::nullopt;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  const bool jpeg = filter.isName() && filter.getName() == "/DCTDecode";
  if (jpeg && bits != 8) return std::nullopt;

  const auto w = static_cast<size_t>(width.getIntValue()), h = static_cast<size_t>(height.getIntValue());
  const size_t row_bytes = (w * static_cast<size_t>(*components) * static_cast<size_t>(bits) + 7) / 8;
  std::string samples, old_stored;
  try {
    samples = bytes_of(*stream.getStreamData(qpdf_dl_all));
    old_stored = bytes_of(*stream.getRawStreamData());
  } catch (const std::exception&) {
    return std::nullopt;  // an encoding qpdf cannot decode (CCITT, JBIG2, JPEG 2000)
  }
  if (h > 0 && samples.size() / h < row_bytes) return std::nullopt;
  samples.resize(row_bytes * h);

  for (const PixelBlock& block : blocks) {
    for (auto y = block.y0; y < block.y1; ++y) {
      char* row = samples.data() + row_bytes * static_cast<size_t>(y);
      if (bits == 8) {
        std::fill(row + block.x0 * *components, row + block.x1 * *components, '\0');
        continue;
      }
      for (auto x = block.x0; x < block.x1; ++x) row[x / 8] = static_cast<char>(row[x / 8] & ~(0x80 >> (x % 8)));
    }
  }

  std::string encoded;
  try {
    Pl_Buffer sink("cleared picture");
    if (jpeg) {
      Pl_DCT encoder("cleared picture", &sink, static_cast<JDIMENSION>(w), static_cast<JDIMENSION>(h), *components,
                     *components == 1 ? JCS_GRAYSCALE : JCS_RGB);
      encoder.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
      encoder.finish();
    } else {
      Pl_Flate encoder("cleared picture", &sink, Pl_Flate::a_deflate);
      encoder.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
      encoder.finish();
    }
    std::unique_ptr<Buffer> buffer(sink.getBuffer());
    encoded = bytes_of(*buffer);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (encoded.size() > 2 * std::max<size_t>(old_stored.size(), 1)) return std::nullopt;

  QPDFObjectHandle copy = QPDFObjectHandle::newStream(&pdf);
  for (const std::string& key : dict.getKeys()) {
    if (key != "/Length" && key != "/Filter" && key != "/DecodeParms") copy.getDict().replaceKey(key, dict.getKey(key));
  }
  copy.replaceStreamData(encoded, QPDFObjectHandle::newName(jpeg ? "/DCTDecode" : "/FlateDecode"),
                         QPDFObjectHandle::newNull());
  return copy;
}

enum class PageCut { nothing_to_clear, cleared, unsafe };

PageCut clear_page(QPDF& pdf, QPDFPageObjectHelper page, const std::vector<RectPt>& boxes) {
  PlacementReader reader;
  try {
    page.parseContents(&reader);
  } catch (const std::exception&) {
    return PageCut::unsafe;
  }
  QPDFObjectHandle resources = page.getAttribute("/Resources", true);
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  const auto picture_named = [&](const std::string& name) -> std::optional<QPDFObjectHandle> {
    if (!xobjects.isDictionary()) return std::nullopt;
    QPDFObjectHandle object = xobjects.getKey(name);
    if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) return std::nullopt;
    return object;
  };

  std::set<std::string> touched;
  std::vector<const Placement*> placements_touched;
  for (const Placement& placement : reader.placements) {
    if (!picture_named(placement.name)) continue;
    const RectPt bounds = placed_bounds(placement.ctm);
    if (std::none_of(boxes.begin(), boxes.end(), [&](const RectPt& box) { return meets(box, bounds); })) continue;
    touched.insert(placement.name);
    placements_touched.push_back(&placement);
  }
  if (touched.empty()) return reader.inline_picture ? PageCut::unsafe : PageCut::nothing_to_clear;
  // A scan drawn in pieces, drawn twice, or beside an inline picture the
  // boxes may touch: a picture of the page is the safe way.
  if (placements_touched.size() != 1 || reader.inline_picture) return PageCut::unsafe;
  const Placement& placement = *placements_touched.front();
  if (std::count_if(reader.placements.begin(), reader.placements.end(),
                    [&](const Placement& p) { return p.name == placement.name; }) != 1) {
    return PageCut::unsafe;
  }

  QPDFObjectHandle picture = *picture_named(placement.name);
  QPDFObjectHandle dict = picture.getDict();
  const std::int64_t w = dict.getKey("/Width").isInteger() ? dict.getKey("/Width").getIntValue() : 0;
  const std::int64_t h = dict.getKey("/Height").isInteger() ? dict.getKey("/Height").getIntValue() : 0;
  std::vector<PixelBlock> blocks;
  for (const RectPt& box : boxes) {
    if (PixelBlock block = pixel_block(placement.ctm, w, h, box); !block.empty()) blocks.push_back(block);
  }
  std::optional<QPDFObjectHandle> copy = cleared_copy(pdf, picture, blocks);
  if (!copy) return PageCut::unsafe;

  // The page's own resources, so no other page that shares them changes.
  QPDFObjectHandle own_resources = resources.shallowCopy();
  QPDFObjectHandle own_xobjects = xobjects.shallowCopy();
  own_xobjects.replaceKey(placement.name, pdf.makeIndirectObject(*copy));
  own_resources.replaceKey("/XObject", own_xobjects);
  page.getObjectHandle().replaceKey("/Resources", own_resources);
  return PageCut::cleared;
}

}  // namespace

bool scan_cut_is_safe(FPDF_PAGE page, std::span<const RectPt> boxes) {
  const auto& pdf = pdfium::api();
  std::set<FPDF_PAGEOBJECT> pictures;
  std::vector<int> pictures_per_box(boxes.size(), 0);
  for (int i = 0, n = pdf.FPDFPage_CountObjects(page); i < n; ++i) {
    FPDF_PAGEOBJECT object = pdf.FPDFPage_GetObject(page, i);
    float l = 0, b = 0, r = 0, t = 0;
    if (object == nullptr || !pdf.FPDFPageObj_GetBounds(object, &l, &b, &r, &t)) continue;
    const RectPt bounds{l, b, r, t};
    const int type = pdf.FPDFPageObj_GetType(object);
    for (size_t k = 0; k < boxes.size(); ++k) {
      if (!meets(boxes[k], bounds) || type == FPDF_PAGEOBJ_TEXT) continue;
      if (type != FPDF_PAGEOBJ_IMAGE) return false;
      pictures.insert(object);
      ++pictures_per_box[k];
    }
  }
  // Each box over the one picture: what it covers is shown by the scan. A
  // box over text alone is a page whose text layer is what shows, not a scan.
  return pictures.size() == 1 &&
         std::all_of(pictures_per_box.begin(), pictures_per_box.end(), [](int n) { return n == 1; });
}

PixelBlock pixel_block(const FS_MATRIX& m, std::int64_t width, std::int64_t height, const RectPt& box) {
  const double det = static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c;
  if (width <= 0 || height <= 0 || std::abs(det) < 1e-12) return {};
  double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
  for (const auto& [x, y] : {std::pair{box.left, box.bottom}, std::pair{box.right, box.bottom},
                             std::pair{box.left, box.top}, std::pair{box.right, box.top}}) {
    const double dx = x - m.e, dy = y - m.f;
    const double u = (m.d * dx - m.c * dy) / det, v = (-m.b * dx + m.a * dy) / det;
    u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
  }
  const auto clamp_to = [](double value, std::int64_t limit) {
    return static_cast<std::int64_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  // Rounding of the inverse must not widen a box that ends on a pixel edge.
  constexpr double kSlack = 1e-6;
  const auto low = [&](double value, std::int64_t limit) { return clamp_to(std::floor(value + kSlack), limit); };
  const auto high = [&](double value, std::int64_t limit) { return clamp_to(std::ceil(value - kSlack), limit); };
  return PixelBlock{low(u0 * width, width), low((1 - v1) * height, height), high(u1 * width, width),
                    high((1 - v0) * height, height)};
}

std::expected<std::vector<std::uint32_t>, std::string> clear_scan_pixels_in_file(
    const std::filesystem::path& path, const std::map<std::uint32_t, std::vector<RectPt>>& boxes_by_page) {
  std::vector<std::uint32_t> unsafe;
  if (boxes_by_page.empty()) return unsafe;
  try {
    QPDF pdf;
    if (auto parsed = parse_pdf_file(pdf, path); !parsed) {
      return std::unexpected(redact_text::fill("scan-cut: re-open failed: {}", parsed.error()));
    }
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    bool changed = false;
    for (const auto& [p, boxes] : boxes_by_page) {
      if (p >= pages.size()) continue;
      switch (clear_page(pdf, pages[p], boxes)) {
        case PageCut::cleared:
          changed = true;
          break;
        case PageCut::unsafe:
          unsafe.push_back(p);
          break;
        case PageCut::nothing_to_clear:
          break;
      }
    }
    if (changed) {
      if (auto written = write_pdf_over(pdf, path); !written) {
        return std::unexpected(redact_text::fill("scan-cut: save failed: {}", written.error()));
      }
    }
  } catch (const std::exception& error) {
    return std::unexpected(redact_text::fill("scan-cut: {}", error.what()));
  }
  return unsafe;
}

}  // namespace quorvane
