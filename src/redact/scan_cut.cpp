#include "redact/scan_cut.h"

#include "pdf_objects/placements.h"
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

FS_MATRIX fs_matrix(const ContentMatrix& m) {
  return FS_MATRIX{static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
                   static_cast<float>(m.d), static_cast<float>(m.e), static_cast<float>(m.f)};
}

// The XObjects a content stream draws, each with where it draws it (its
// unit square onto the page, `start` being where the stream itself is
// drawn), and where it draws inline pictures.
class DrawnPlaces : public PlacementReader {
 public:
  explicit DrawnPlaces(const FS_MATRIX& start)
      : PlacementReader(ContentMatrix{start.a, start.b, start.c, start.d, start.e, start.f}) {}

  std::vector<Placement> placements;
  std::vector<FS_MATRIX> inline_pictures;

 protected:
  void drawn(const std::string& name, const ContentMatrix& ctm) override {
    placements.push_back({name, fs_matrix(ctm)});
  }
  void inline_picture(const ContentMatrix& ctm) override { inline_pictures.push_back(fs_matrix(ctm)); }
};

// Colour components of a picture's colour space; none for one whose
// samples cannot be told apart.
std::optional<int> components_of(QPDFObjectHandle space) {
  if (space.isName()) {
    const std::string name = space.getName();
    if (name == "/DeviceGray" || name == "/G") return 1;
    if (name == "/DeviceRGB" || name == "/RGB") return 3;
    if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
    return std::nullopt;
  }
  if (!space.isArray() || space.getArrayNItems() < 2 || !space.getArrayItem(0).isName()) return std::nullopt;
  const std::string family = space.getArrayItem(0).getName();
  if (family == "/CalGray" || family == "/Indexed" || family == "/Separation") return 1;
  if (family == "/CalRGB" || family == "/Lab") return 3;
  if (family == "/DeviceN" && space.getArrayItem(1).isArray()) return space.getArrayItem(1).getArrayNItems();
  if (family == "/ICCBased" && space.getArrayItem(1).isStream()) {
    QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
    if (n.isInteger() && n.getIntValue() >= 1 && n.getIntValue() <= 4) return static_cast<int>(n.getIntValue());
  }
  return std::nullopt;
}

std::string bytes_of(Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.getBuffer()), buffer.getSize());
}

bool is_picture(QPDFObjectHandle object) {
  return object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image");
}

bool is_form(QPDFObjectHandle object) {
  return object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Form");
}

bool flag_set(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle value = dict.getKey(key);
  return value.isBool() && value.getBoolValue();
}

// Whether the one-component /Decode array of a mask swaps its samples' meaning.
bool decode_inverted(QPDFObjectHandle dict) {
  QPDFObjectHandle decode = dict.getKey("/Decode");
  return decode.isArray() && decode.getArrayNItems() >= 1 && decode.getArrayItem(0).isNumber() &&
         decode.getArrayItem(0).getNumericValue() > 0.5;
}

// The picture's pixels under the boxes where `placements` draw it.
std::vector<PixelBlock> blocks_of(QPDFObjectHandle dict, std::span<const FS_MATRIX> placements,
                                  std::span<const RectPt> boxes) {
  QPDFObjectHandle width = dict.getKey("/Width"), height = dict.getKey("/Height");
  const std::int64_t w = width.isInteger() ? width.getIntValue() : 0;
  const std::int64_t h = height.isInteger() ? height.getIntValue() : 0;
  std::vector<PixelBlock> blocks;
  for (const FS_MATRIX& ctm : placements) {
    if (std::none_of(boxes.begin(), boxes.end(), [&](const RectPt& box) { return meets(box, placed_bounds(ctm)); })) {
      continue;
    }
    for (const RectPt& box : boxes) {
      if (PixelBlock block = pixel_block(ctm, w, h, box); !block.empty()) blocks.push_back(block);
    }
  }
  return blocks;
}

std::string key_of(QPDFObjectHandle object, std::span<const PixelBlock> blocks) {
  std::string key = object.getObjGen().unparse(' ');
  for (const PixelBlock& b : blocks) {
    for (const std::int64_t v : {b.x0, b.y0, b.x1, b.y1}) key.append(" ").append(std::to_string(v));
  }
  return key;
}

// What a picture's samples under a box become: the base picture's are
// zero (black in the usual spaces, one colour in any); a stencil's leave the
// page unpainted there; a soft mask's and an image mask's make the picture
// opaque there, so its black shows as the box.
enum class Role { base, soft_mask, image_mask };

// New copies made in one pass, by what they were made from and with which
// blocks, so pages that clear the same pixels share one copy.
using Copies = std::map<std::string, QPDFObjectHandle>;

// The picture `stream` with every sample of the blocks set as its role
// says, as a new stream of the same colour space and encoding (masks
// included), or nothing when it cannot be made safely.
std::optional<QPDFObjectHandle> cleared_copy(QPDF& pdf, QPDFObjectHandle stream, Role role,
                                             std::span<const FS_MATRIX> placements, std::span<const RectPt> boxes,
                                             Copies& copies) {
  QPDFObjectHandle dict = stream.getDict();
  const std::vector<PixelBlock> blocks = blocks_of(dict, placements, boxes);
  if (blocks.empty()) return stream;
  QPDFObjectHandle width = dict.getKey("/Width"), height = dict.getKey("/Height");
  QPDFObjectHandle depth = dict.getKey("/BitsPerComponent");
  const bool stencil = flag_set(dict, "/ImageMask");
  if (!width.isInteger() || !height.isInteger() || width.getIntValue() <= 0 || height.getIntValue() <= 0) {
    return std::nullopt;
  }
  const std::optional<int> components = stencil ? std::optional<int>(1) : components_of(dict.getKey("/ColorSpace"));
  const long long bits = stencil ? 1 : depth.isInteger() ? depth.getIntValue() : 0;
  if (!components || !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)) return std::nullopt;
  if ((role != Role::base || stencil) && (*components != 1 || (role == Role::image_mask && !stencil))) {
    return std::nullopt;
  }
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() > 0) filter = filter.getArrayItem(filter.getArrayNItems() - 1);
  const bool jpeg = filter.isName() && filter.getName() == "/DCTDecode";
  if (jpeg && (bits != 8 || (*components != 1 && *components != 3))) return std::nullopt;

  // The masks that show it go with it: each gets the same blocks from its own pixels.
  QPDFObjectHandle soft_mask = dict.getKey("/SMask"), mask = dict.getKey("/Mask");
  std::optional<QPDFObjectHandle> cleared_soft_mask, cleared_mask;
  if (soft_mask.isStream()) {
    cleared_soft_mask = cleared_copy(pdf, soft_mask, Role::soft_mask, placements, boxes, copies);
    if (!cleared_soft_mask) return std::nullopt;
  }
  if (mask.isStream()) {
    cleared_mask = cleared_copy(pdf, mask, Role::image_mask, placements, boxes, copies);
    if (!cleared_mask) return std::nullopt;
  }
  std::string key = key_of(stream, blocks);
  for (const auto& cleared : {cleared_soft_mask, cleared_mask}) {
    if (cleared) key.append(" mask ").append(cleared->getObjGen().unparse(' '));
  }
  if (auto made = copies.find(key); made != copies.end()) return made->second;

  const auto w = static_cast<size_t>(width.getIntValue()), h = static_cast<size_t>(height.getIntValue());
  const size_t row_bytes = (w * static_cast<size_t>(*components) * static_cast<size_t>(bits) + 7) / 8;
  std::string samples, old_stored;
  try {
    samples = bytes_of(*stream.getStreamData(qpdf_dl_all));
    old_stored = bytes_of(*stream.getRawStreamData());
  } catch (const std::exception&) {
    return std::nullopt;  // an encoding qpdf cannot decode (CCITT, JBIG2, JPEG 2000)
  }
  if (samples.size() / h < row_bytes) return std::nullopt;
  samples.resize(row_bytes * h);

  // Every sample's bits at one value: all ones or all zeros.
  bool ones = false;
  switch (role) {
    case Role::base:
      ones = stencil && !decode_inverted(dict);
      break;
    case Role::soft_mask:
      ones = !decode_inverted(dict);
      break;
    case Role::image_mask:
      ones = decode_inverted(dict);
      break;
  }
  const size_t bits_per_pixel = static_cast<size_t>(*components) * static_cast<size_t>(bits);
  for (const PixelBlock& block : blocks) {
    const size_t first = static_cast<size_t>(block.x0) * bits_per_pixel;
    const size_t last = static_cast<size_t>(block.x1) * bits_per_pixel;
    for (auto y = block.y0; y < block.y1; ++y) {
      auto* row = reinterpret_cast<unsigned char*>(samples.data() + row_bytes * static_cast<size_t>(y));
      for (size_t bit = first; bit < last;) {
        if (bit % 8 == 0 && last - bit >= 8) {
          row[bit / 8] = ones ? 0xFF : 0x00;
          bit += 8;
          continue;
        }
        const auto mask_bit = static_cast<unsigned char>(0x80 >> (bit % 8));
        row[bit / 8] = static_cast<unsigned char>(ones ? row[bit / 8] | mask_bit : row[bit / 8] & ~mask_bit);
        ++bit;
      }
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
  // Alternate versions of the picture (for printing) would still show what the copy lost.
  for (const std::string& k : dict.getKeys()) {
    if (k != "/Length" && k != "/Filter" && k != "/DecodeParms" && k != "/Alternates") {
      copy.getDict().replaceKey(k, dict.getKey(k));
    }
  }
  if (cleared_soft_mask) copy.getDict().replaceKey("/SMask", *cleared_soft_mask);
  if (cleared_mask) copy.getDict().replaceKey("/Mask", *cleared_mask);
  copy.replaceStreamData(encoded, QPDFObjectHandle::newName(jpeg ? "/DCTDecode" : "/FlateDecode"),
                         QPDFObjectHandle::newNull());
  copies.emplace(key, copy);
  return copy;
}

// What one content stream (a page's or a form's) draws under the boxes,
// by the names its resources give: each picture with every placement of
// it, each form with what its own content draws there.
struct Drawing {
  std::map<std::string, std::vector<FS_MATRIX>> pictures;
  std::map<std::string, Drawing> forms;
  // An inline picture lies under a box.
  bool inline_picture_under_box = false;
};

// Forms inside forms deeper than this are not followed: the page becomes a picture.
constexpr int kDeepestForm = 12;

FS_MATRIX form_matrix(QPDFObjectHandle form) {
  QPDFObjectHandle m = form.getDict().getKey("/Matrix");
  if (!m.isArray() || m.getArrayNItems() != 6) return FS_MATRIX{1, 0, 0, 1, 0, 0};
  float v[6] = {};
  for (int i = 0; i < 6; ++i) {
    if (!m.getArrayItem(i).isNumber()) return FS_MATRIX{1, 0, 0, 1, 0, 0};
    v[i] = static_cast<float>(m.getArrayItem(i).getNumericValue());
  }
  return FS_MATRIX{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The resources a form's content names things in: its own, or, when it has
// none, those of what draws it.
QPDFObjectHandle resources_of_form(QPDFObjectHandle form, QPDFObjectHandle drawer_resources) {
  QPDFObjectHandle own = form.getDict().getKey("/Resources");
  return own.isDictionary() ? own : drawer_resources;
}

// Reads what `owner` (a page or form, drawn at `ctm`) draws, into
// `drawing`; false when a content stream does not read or forms nest too
// deep or in a loop.
bool read_drawing(QPDFPageObjectHelper owner, QPDFObjectHandle resources, const FS_MATRIX& ctm,
                  std::span<const RectPt> boxes, Drawing& drawing, std::vector<QPDFObjGen>& open_forms) {
  DrawnPlaces reader(ctm);
  try {
    owner.parseContents(&reader);
  } catch (const std::exception&) {
    return false;
  }
  for (const FS_MATRIX& placed : reader.inline_pictures) {
    const RectPt bounds = placed_bounds(placed);
    if (std::any_of(boxes.begin(), boxes.end(), [&](const RectPt& box) { return meets(box, bounds); })) {
      drawing.inline_picture_under_box = true;
    }
  }
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xobjects.isDictionary()) return true;
  for (const Placement& placement : reader.placements) {
    QPDFObjectHandle object = xobjects.getKey(placement.name);
    if (is_picture(object)) {
      drawing.pictures[placement.name].push_back(placement.ctm);
      continue;
    }
    if (!is_form(object)) continue;
    if (open_forms.size() >= kDeepestForm ||
        (object.isIndirect() &&
         std::find(open_forms.begin(), open_forms.end(), object.getObjGen()) != open_forms.end())) {
      return false;
    }
    open_forms.push_back(object.getObjGen());
    const bool read = read_drawing(QPDFPageObjectHelper(object), resources_of_form(object, resources),
                                   then(form_matrix(object), placement.ctm), boxes, drawing.forms[placement.name],
                                   open_forms);
    open_forms.pop_back();
    if (!read) return false;
  }
  return true;
}

bool any_inline_picture_under_box(const Drawing& drawing) {
  return drawing.inline_picture_under_box ||
         std::any_of(drawing.forms.begin(), drawing.forms.end(),
                     [](const auto& form) { return any_inline_picture_under_box(form.second); });
}

// `resources` with every picture of `drawing` under the boxes replaced by
// its cleared copy, and every form drawing one by a copy of that form that
// draws the copies: a new dictionary, so whatever else shares the old one
// keeps what it drew. Unchanged when nothing lay under the boxes; nothing
// when a picture under them cannot be cleared.
std::optional<QPDFObjectHandle> cleared_resources(QPDF& pdf, QPDFObjectHandle resources, const Drawing& drawing,
                                                  std::span<const RectPt> boxes, Copies& copies) {
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xobjects.isDictionary()) return resources;
  std::map<std::string, QPDFObjectHandle> replaced;
  for (const auto& [name, placements] : drawing.pictures) {
    QPDFObjectHandle picture = xobjects.getKey(name);
    std::optional<QPDFObjectHandle> copy = cleared_copy(pdf, picture, Role::base, placements, boxes, copies);
    if (!copy) return std::nullopt;
    if (copy->getObjGen() != picture.getObjGen()) replaced.emplace(name, *copy);
  }
  for (const auto& [name, inner] : drawing.forms) {
    QPDFObjectHandle form = xobjects.getKey(name);
    QPDFObjectHandle used = resources_of_form(form, resources);
    std::optional<QPDFObjectHandle> inner_resources = cleared_resources(pdf, used, inner, boxes, copies);
    if (!inner_resources) return std::nullopt;
    if (inner_resources->isSameObjectAs(used)) continue;
    std::string key = "form ";
    key.append(form.getObjGen().unparse(' '));
    QPDFObjectHandle inner_xobjects = inner_resources->getKey("/XObject");
    for (const std::string& k : inner_xobjects.getKeys()) {
      key.append(" ").append(k).append("=").append(inner_xobjects.getKey(k).getObjGen().unparse(' '));
    }
    if (auto made = copies.find(key); made != copies.end()) {
      replaced.emplace(name, made->second);
      continue;
    }
    QPDFObjectHandle copy = form.copyStream();
    copy.getDict().replaceKey("/Resources", *inner_resources);
    copies.emplace(key, copy);
    replaced.emplace(name, copy);
  }
  if (replaced.empty()) return resources;
  QPDFObjectHandle own_xobjects = xobjects.shallowCopy();
  for (const auto& [name, copy] : replaced) own_xobjects.replaceKey(name, copy);
  QPDFObjectHandle own_resources = resources.shallowCopy();
  own_resources.replaceKey("/XObject", own_xobjects);
  return own_resources;
}

enum class PageCut { nothing_to_clear, cleared, unsafe };

PageCut clear_page(QPDF& pdf, QPDFPageObjectHelper page, std::span<const RectPt> boxes, Copies& copies) {
  const auto read = [&](Drawing& drawing) {
    std::vector<QPDFObjGen> open_forms;
    return read_drawing(page, page.getAttribute("/Resources", false), FS_MATRIX{1, 0, 0, 1, 0, 0}, boxes, drawing,
                        open_forms);
  };
  Drawing drawing;
  if (!read(drawing)) return PageCut::unsafe;
  if (any_inline_picture_under_box(drawing)) {
    // As picture objects their pixels can be cleared like any other's.
    try {
      page.externalizeInlineImages();
    } catch (const std::exception&) {
      return PageCut::unsafe;
    }
    drawing = Drawing{};
    if (!read(drawing) || any_inline_picture_under_box(drawing)) return PageCut::unsafe;
  }
  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  std::optional<QPDFObjectHandle> own = cleared_resources(pdf, resources, drawing, boxes, copies);
  if (!own) return PageCut::unsafe;
  if (own->isSameObjectAs(resources)) return PageCut::nothing_to_clear;
  page.getObjectHandle().replaceKey("/Resources", *own);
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

std::expected<std::vector<std::uint32_t>, std::string> clear_pixels_under_boxes_in_file(
    const std::filesystem::path& path, const std::map<std::uint32_t, std::vector<RectPt>>& boxes_by_page) {
  std::vector<std::uint32_t> unsafe;
  if (boxes_by_page.empty()) return unsafe;
  try {
    QPDF pdf;
    if (auto parsed = parse_pdf_file(pdf, path); !parsed) {
      return std::unexpected(redact_text::fill("picture pixels: re-open failed: {}", parsed.error()));
    }
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    bool changed = false;
    Copies copies;
    for (const auto& [p, boxes] : boxes_by_page) {
      if (p >= pages.size()) continue;
      switch (clear_page(pdf, pages[p], boxes, copies)) {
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
        return std::unexpected(redact_text::fill("picture pixels: save failed: {}", written.error()));
      }
    }
  } catch (const std::exception& error) {
    return std::unexpected(redact_text::fill("picture pixels: {}", error.what()));
  }
  return unsafe;
}

}  // namespace quorvane
