/*
 * Finds needles in the page images of the saved file by OCR, on the rendered page and on the
 * pictures it draws, and reports the word boxes where a needle shows outside the kept places.
 * search_pixels visits only the pages listed in check.boxes_by_page. It renders each one, and
 * unless the page is in pictured_pages, PictureReader walks the page's content to find the image
 * XObjects it draws with their placements. Each picture that overlaps a box, together with its
 * masks, is turned into a grey raster by decode_picture. OCR calls run asynchronously, with at
 * most one per hardware thread in flight. take_oldest waits on them oldest first, maps a picture's
 * word boxes back to page points and matches them with needles_in_words.
 */
#include "verify/pixel_pass.h"

#include "pdf_objects/placements.h"
#include "pdfium/render.h"
#include "text/utf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace quorvane {
namespace {

using Affine = ContentMatrix;

// The rectangle around what `m` makes of the rectangle [u0, u1] × [v0, v1].
RectPt mapped_bounds(const Affine& m, double u0, double v0, double u1, double v1) {
  // The four corners are mapped and their extremes kept: a scale of 100 plus a shift of (10, 20)
  // maps the unit square to [10, 110] × [20, 120].
  double xs[4], ys[4];
  int i = 0;
  for (const auto& [u, v] : {std::pair{u0, v0}, std::pair{u1, v0}, std::pair{u0, v1}, std::pair{u1, v1}}) {
    xs[i] = m.a * u + m.c * v + m.e;
    ys[i] = m.b * u + m.d * v + m.f;
    ++i;
  }
  return RectPt{static_cast<float>(*std::min_element(xs, xs + 4)), static_cast<float>(*std::min_element(ys, ys + 4)),
                static_cast<float>(*std::max_element(xs, xs + 4)), static_cast<float>(*std::max_element(ys, ys + 4))};
}

// An all-zero box means the OCR result gave no position for the word.
bool boxes_known(const OcrWord& word) { return word.x0 != 0 || word.y0 != 0 || word.x1 != 0 || word.y1 != 0; }

bool on_one_line(const OcrWord& a, const OcrWord& b) {
  // Words without positions count as sharing a line, so they never split a match.
  if (!boxes_known(a) || !boxes_known(b)) return true;
  // The vertical ranges must overlap strictly: y 10–20 and 18–30 share a line, while 10–20 and
  // 20–30 do not.
  return std::min(a.y0, a.y1) < std::max(b.y0, b.y1) && std::max(a.y0, a.y1) > std::min(b.y0, b.y1);
}

// --- Pictures in the file ---

// One picture a page draws, with where it draws it (its unit square onto the page).
struct PlacedPicture {
  QPDFObjectHandle image;
  Affine ctm;
};

// How many form XObjects may be open inside one another before a nested form is passed over.
constexpr size_t kMaxFormDepth = 8;

// The pictures a content stream draws through Do, those of the form
// XObjects it draws included, each with its placement.
class PictureReader : public PlacementReader {
 public:
  // found_ and forms_open_ are references shared by every nested reader, so the pictures of all
  // forms land in one list.
  PictureReader(QPDFObjectHandle resources, Affine ctm, std::vector<PlacedPicture>& found,
                std::vector<QPDFObjGen>& forms_open)
      : PlacementReader(ctm), resources_(std::move(resources)), found_(found), forms_open_(forms_open) {}

 private:
  void drawn(const std::string& name, const Affine& ctm) override {
    if (!resources_.isDictionary()) return;
    QPDFObjectHandle xobjects = resources_.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle object = xobjects.getKey(name);
    if (!object.isStream()) return;
    QPDFObjectHandle dict = object.getDict();
    // An image is recorded with the matrix in force at its Do, which places its unit square on the
    // page.
    if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
      found_.push_back({object, ctm});
      return;
    }
    // Anything that is not a form is passed over. So is a form already open (drawn from itself) or
    // one nested too deep.
    if (!dict.getKey("/Subtype").isNameAndEquals("/Form") || forms_open_.size() >= kMaxFormDepth ||
        std::find(forms_open_.begin(), forms_open_.end(), object.getObjGen()) != forms_open_.end()) {
      return;
    }
    // The form's /Matrix, or a default matrix when /Matrix is absent, is combined with the current
    // placement before its content is read.
    const Affine placed = then(matrix_of(dict.getKey("/Matrix")).value_or(Affine{}), ctm);
    QPDFObjectHandle own = dict.getKey("/Resources");
    forms_open_.push_back(object.getObjGen());
    // A form without resources of its own draws with those of its caller.
    PictureReader inner(own.isDictionary() ? own : resources_, placed, found_, forms_open_);
    try {
      object.parseAsContents(&inner);
    } catch (const std::exception&) {
      // What the form draws up to the fault is read; the page render covers the rest.
    }
    // Popped after reading so that a sibling Do can draw the same form again.
    forms_open_.pop_back();
  }

  QPDFObjectHandle resources_;
  std::vector<PlacedPicture>& found_;
  std::vector<QPDFObjGen>& forms_open_;
};

// A parse failure ends the reading, but the pictures found before the fault are kept.
std::vector<PlacedPicture> pictures_drawn(QPDFPageObjectHelper page) {
  std::vector<PlacedPicture> found;
  std::vector<QPDFObjGen> forms_open;
  PictureReader reader(page.getAttribute("/Resources", false), Affine{}, found, forms_open);
  try {
    page.parseContents(&reader);
  } catch (const std::exception&) {
  }
  return found;
}

// How a colour space's samples become grey: how many components it has, and
// how each pixel's components give its brightness.
struct Colours {
  // Samples per pixel in the image data, which is 1 for an indexed space.
  int components = 0;
  enum Kind { gray, rgb, cmyk, tint, indexed } kind = gray;
  // An indexed space's table, as brightness per index.
  std::vector<std::uint8_t> table;
};

// Unknown or unread spaces give nullopt, which decode_picture reports as "colour space not read".
// Depth limits how deeply arrays can nest, as in Indexed over Indexed.
std::optional<Colours> base_colours(QPDFObjectHandle space, int depth = 0) {
  if (space.isName()) {
    const std::string name = space.getName();
    if (name == "/DeviceGray" || name == "/G") return Colours{1, Colours::gray, {}};
    if (name == "/DeviceRGB" || name == "/RGB") return Colours{3, Colours::rgb, {}};
    if (name == "/DeviceCMYK" || name == "/CMYK") return Colours{4, Colours::cmyk, {}};
    return std::nullopt;
  }
  if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName() || depth > 2) {
    return std::nullopt;
  }
  const std::string family = space.getArrayItem(0).getName();
  if (family == "/CalGray") return Colours{1, Colours::gray, {}};
  if (family == "/CalRGB" || family == "/Lab") return Colours{3, Colours::rgb, {}};
  if (family == "/Separation") return Colours{1, Colours::tint, {}};
  // DeviceN with a single colorant is read like Separation.
  if (family == "/DeviceN" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isArray() &&
      space.getArrayItem(1).getArrayNItems() == 1) {
    return Colours{1, Colours::tint, {}};
  }
  if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
    // An ICC profile is judged only by its component count /N.
    QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
    if (!n.isInteger()) return std::nullopt;
    switch (n.getIntValue()) {
      case 1:
        return Colours{1, Colours::gray, {}};
      case 3:
        return Colours{3, Colours::rgb, {}};
      case 4:
        return Colours{4, Colours::cmyk, {}};
      default:
        return std::nullopt;
    }
  }
  // An Indexed array has four items: family, base, highest index and lookup. The base must not be
  // indexed itself, and the highest index must be 0–255.
  if ((family == "/Indexed" || family == "/I") && space.getArrayNItems() == 4) {
    std::optional<Colours> base = base_colours(space.getArrayItem(1), depth + 1);
    QPDFObjectHandle high = space.getArrayItem(2), lookup = space.getArrayItem(3);
    if (!base || base->kind == Colours::indexed || !high.isInteger() || high.getIntValue() < 0 ||
        high.getIntValue() > 255) {
      return std::nullopt;
    }
    std::string bytes;
    if (lookup.isString()) {
      bytes = lookup.getStringValue();
    } else if (lookup.isStream()) {
      std::shared_ptr<Buffer> data = lookup.getStreamData(qpdf_dl_generalized);
      bytes.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else {
      return std::nullopt;
    }
    Colours indexed{1, Colours::indexed, {}};
    // Entry i begins at byte i × width. With hival 255 and an RGB base, there are 256 entries read
    // from 768 bytes, and entries past the end of a short lookup are read as zeros.
    const auto entries = static_cast<size_t>(high.getIntValue()) + 1;
    const auto width = static_cast<size_t>(base->components);
    for (size_t i = 0; i < entries; ++i) {
      std::uint8_t entry[4] = {};
      for (size_t k = 0; k < width && i * width + k < bytes.size(); ++k) {
        entry[k] = static_cast<std::uint8_t>(bytes[i * width + k]);
      }
      switch (base->kind) {
        case Colours::rgb:
          // The weights 30/59/11 turn RGB into grey: (255, 0, 0) gives 76.
          indexed.table.push_back(static_cast<std::uint8_t>((entry[0] * 30 + entry[1] * 59 + entry[2] * 11) / 100));
          break;
        case Colours::cmyk:
          // CMYK (0,0,0,0) gives 255 (white) and (0,0,0,255) gives 0.
          indexed.table.push_back(static_cast<std::uint8_t>(255 - std::min(255, (entry[0] + entry[1] + entry[2]) / 3 + entry[3])));
          break;
        case Colours::tint:
          // Tints are ink, so tint 255 becomes grey 0.
          indexed.table.push_back(static_cast<std::uint8_t>(255 - entry[0]));
          break;
        default:
          indexed.table.push_back(entry[0]);
      }
    }
    return indexed;
  }
  return std::nullopt;
}

// A picture as OCR reads it: its samples as grey in an RGBA raster whose
// points are `ppi` to the inch.
struct Decoded {
  PageRaster raster;
  // Empty when a raster was made. Both fields are empty for a picture too small to read.
  std::string failure;  // why there is no raster
};

// Pictures smaller than this in either direction hold no text OCR reads.
constexpr std::int64_t kMinSide = 16;
// Larger pictures are read at every second (third, …) pixel.
constexpr std::int64_t kMaxPixels = 12'000'000;

// Decodes `image` (a picture, or a soft mask read as ink where it lets
// paint through) into grey pixels.
Decoded decode_picture(QPDFObjectHandle image, bool as_mask, double ppi) {
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle width = dict.getKey("/Width"), height = dict.getKey("/Height");
  if (!width.isInteger() || !height.isInteger() || width.getIntValue() <= 0 || height.getIntValue() <= 0) {
    return {{}, "no size"};
  }
  const std::int64_t w = width.getIntValue(), h = height.getIntValue();
  // A picture too small is not a failure: it returns no raster and no failure, and the caller
  // skips it quietly.
  if (w < kMinSide || h < kMinSide) return {};
  const bool stencil = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  // Stencils and soft masks are read as one grey component, whatever /ColorSpace says.
  std::optional<Colours> colours = stencil || as_mask ? Colours{1, Colours::gray, {}} : std::optional<Colours>{};
  if (!colours) {
    try {
      colours = base_colours(dict.getKey("/ColorSpace"));
    } catch (const std::exception&) {
    }
  }
  if (!colours) return {{}, "colour space not read"};
  const std::int64_t bits = stencil ? 1 : dict.getKey("/BitsPerComponent").isInteger()
                                              ? dict.getKey("/BitsPerComponent").getIntValue()
                                              : 0;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return {{}, "sample size not read"};
  std::shared_ptr<Buffer> data;
  try {
    // qpdf_dl_all undoes image codecs too, so the buffer holds raw samples.
    data = image.getStreamData(qpdf_dl_all);
  } catch (const std::exception&) {
    return {{}, "encoding not decoded"};
  }
  const auto components = static_cast<std::int64_t>(colours->components);
  // Rows are padded to whole bytes: 17 one-bit grey pixels take (17 + 7) / 8 = 3 bytes.
  const std::int64_t row_bytes = (w * components * bits + 7) / 8;
  if (static_cast<std::int64_t>(data->getSize()) < row_bytes * h) return {{}, "fewer samples than pixels"};
  // A stencil paints where its samples are 0, unless its decode array turns that round.
  bool inverted = false;
  if (QPDFObjectHandle decode = dict.getKey("/Decode"); decode.isArray() && decode.getArrayNItems() >= 2 &&
                                                       decode.getArrayItem(0).isNumber() &&
                                                       decode.getArrayItem(1).isNumber()) {
    // A decode array such as [1 0] reverses the samples, which for a stencil turns the painted
    // value to 1.
    inverted = decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
  }
  const std::uint8_t* samples = data->getBuffer();
  // 16-bit samples keep their high byte. Smaller samples are unpacked high bit first: at 4 bits,
  // index 3 is the low nibble of byte 1, widened by × 255 / 15.
  const auto sample = [&](std::int64_t y, std::int64_t index) -> unsigned {
    const std::uint8_t* row = samples + y * row_bytes;
    switch (bits) {
      case 16:
        return row[index * 2];
      case 8:
        return row[index];
      default: {
        const std::int64_t bit = index * bits;
        const unsigned value = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // Widened to 8 bits, except for an index into a table.
        return colours->kind == Colours::indexed ? value : value * 255 / ((1u << bits) - 1);
      }
    }
  };

  // Each axis is thinned by the same step until the pixel count fits: 5000 × 5000 is 25 M, so step
  // 2 gives 2500 × 2500.
  std::int64_t step = 1;
  while ((w / step) * (h / step) > kMaxPixels) ++step;
  PageRaster raster;
  raster.px_width = static_cast<std::int32_t>(w / step);
  raster.px_height = static_cast<std::int32_t>(h / step);
  // The point size comes from the full pixel size, not the thinned one: 1500 pixels at 300 ppi
  // give 360 points.
  raster.width_pt = static_cast<float>(static_cast<double>(w) * 72.0 / ppi);
  raster.height_pt = static_cast<float>(static_cast<double>(h) * 72.0 / ppi);
  raster.geometry = PageGeometry{0, 0, raster.width_pt, raster.height_pt, 0};
  raster.rgba.resize(static_cast<size_t>(raster.px_width) * static_cast<size_t>(raster.px_height) * 4);
  size_t out = 0;
  for (std::int64_t row = 0; row < raster.px_height; ++row) {
    for (std::int64_t column = 0; column < raster.px_width; ++column) {
      const std::int64_t y = row * step, x = column * step;
      unsigned grey = 0;
      switch (colours->kind) {
        case Colours::gray:
          grey = sample(y, x);
          if (stencil) grey = (grey == 0) != inverted ? 0 : 255;  // painted where the sample is 0
          else if (as_mask) grey = 255 - grey;  // ink where the mask lets paint through
          break;
        case Colours::tint:
          grey = 255 - sample(y, x);
          break;
        case Colours::indexed: {
          const unsigned index = sample(y, x);
          // An index outside the table reads as white.
          grey = index < colours->table.size() ? colours->table[index] : 255;
          break;
        }
        case Colours::rgb:
          // RGB components lie side by side, so pixel x starts at sample x × 3.
          grey = (sample(y, x * 3) * 30 + sample(y, x * 3 + 1) * 59 + sample(y, x * 3 + 2) * 11) / 100;
          break;
        case Colours::cmyk:
          grey = 255 - std::min(255u, (sample(y, x * 4) + sample(y, x * 4 + 1) + sample(y, x * 4 + 2)) / 3 +
                                          sample(y, x * 4 + 3));
          break;
      }
      // Grey is written to all three colour channels, with alpha fully opaque.
      raster.rgba[out++] = static_cast<std::uint8_t>(grey);
      raster.rgba[out++] = static_cast<std::uint8_t>(grey);
      raster.rgba[out++] = static_cast<std::uint8_t>(grey);
      raster.rgba[out++] = 255;
    }
  }
  return {std::move(raster), {}};
}

// The pixels per inch at which a placement draws a picture `w` pixels wide,
// within what OCR reads well.
double placed_ppi(const Affine& ctm, std::int64_t w) {
  // side is the length in points of the picture's drawn width: 600 pixels drawn 144 points wide
  // give 300 ppi. A degenerate placement falls back to 150, and the result is clamped to 70–600.
  const double side = std::hypot(ctm.a, ctm.b);
  const double ppi = side > 0 ? static_cast<double>(w) * 72.0 / side : 150.0;
  return std::clamp(ppi, 70.0, 600.0);
}

// --- Recognition ---

// One thing to read: a page as rendered, or a picture of it.
struct Reading {
  std::uint32_t page = 0;
  std::string found_in;
  // For a picture: where it lies on the page, and the size of its raster in
  // the points the words come back in.
  std::optional<Affine> placement;
  // The raster's size in points, which the OCR word boxes are divided by to reach the unit square.
  float width_pt = 0, height_pt = 0;
  std::future<OcrResult> words;
};

// Pages are counted from 0 internally and from 1 in labels.
std::string page_label(std::uint32_t page) { return "page " + std::to_string(static_cast<std::uint64_t>(page) + 1); }

}  // namespace

std::map<std::size_t, std::vector<RectPt>> needles_in_words(std::span<const OcrWord> words,
                                                            std::span<const Needle> needles) {
  // The letters and digits of every word in a row, each unit with its word
  // and whether a word's start or a separator (what the folding drops)
  // comes right before it: a whole-word needle counts only between two
  // such places, so "30303" is not read inside "REF-30303Q".
  std::u16string joined;
  // owner maps each folded unit to its word, so that a match spanning words can be boxed.
  std::vector<size_t> owner;
  std::vector<bool> starts_word;
  for (size_t i = 0; i < words.size(); ++i) {
    bool after_separator = true;
    for (const text::Utf8Char& c : text::decode_utf8(words[i].text)) {
      // Each character is folded on its own, and one that folds to nothing acts as a separator.
      const std::u16string folded = alphanumeric_folded(words[i].text.substr(c.begin, c.end - c.begin));
      if (folded.empty()) {
        after_separator = true;
        continue;
      }
      joined += folded;
      owner.insert(owner.end(), folded.size(), i);
      starts_word.push_back(after_separator);
      // Only the first unit of a character's fold can open a word.
      starts_word.insert(starts_word.end(), folded.size() - 1, false);
      after_separator = false;
    }
  }
  // The end of the joined text also counts as a word edge.
  const auto word_edge = [&](size_t at) { return at >= joined.size() || starts_word[at]; };
  std::map<std::size_t, std::vector<RectPt>> shown;
  for (size_t n = 0; n < needles.size(); ++n) {
    const std::u16string wanted = alphanumeric_folded(needles[n].given);
    if (wanted.empty()) continue;
    for (size_t at = joined.find(wanted); at != std::u16string::npos; at = joined.find(wanted, at + 1)) {
      if (needles[n].whole_word && !(word_edge(at) && word_edge(at + wanted.size()))) continue;
      const size_t first = owner[at], last = owner[at + wanted.size() - 1];
      bool one_line = true;
      // Every consecutive pair of words in the match must share a line, so a match is not joined
      // across lines.
      for (size_t k = first; k < last && one_line; ++k) one_line = on_one_line(words[k], words[k + 1]);
      if (!one_line) continue;
      // The box is the union of the boxes of every word the match touches.
      RectPt box{words[first].x0, words[first].y0, words[first].x1, words[first].y1};
      for (size_t k = first + 1; k <= last; ++k) {
        box = {std::min(box.left, words[k].x0), std::min(box.bottom, words[k].y0), std::max(box.right, words[k].x1),
               std::max(box.top, words[k].y1)};
      }
      shown[n].push_back(box);
      // Together with the loop's +1, the next search starts just past this match, so matches never
      // overlap.
      at += wanted.size() - 1;
    }
  }
  return shown;
}

std::vector<PixelSighting> search_pixels(const std::filesystem::path& path, QPDF& pdf, std::span<const Needle> needles,
                                         const PixelCheck& check, std::span<const KeptPlace> kept,
                                         std::vector<std::string>& unread) {
  std::vector<PixelSighting> sightings;
  // Nothing is read without an engine, without needles or without boxes to look in.
  if (check.engine == nullptr || needles.empty() || check.boxes_by_page.empty()) return sightings;
  const auto note = [&](std::string what) {
    if (std::find(unread.begin(), unread.end(), what) == unread.end()) unread.push_back(std::move(what));
  };
  std::vector<QPDFPageObjectHelper> pages;
  try {
    // When the page list cannot be read, pages stays empty: each page is still rendered, but its
    // pictures are skipped by the size check below.
    pages = QPDFPageDocumentHelper(pdf).getAllPages();
  } catch (const std::exception& e) {
    note(std::string("the pictures of the pages (could not be read: ") + e.what() + ")");
  }

  std::deque<Reading> in_flight;
  // hardware_concurrency may return 0, so the window is at least 1.
  const size_t window = std::max(1u, std::thread::hardware_concurrency());
  // Results are taken in submission order, so sightings keep the order of pages and pictures.
  const auto take_oldest = [&] {
    Reading reading = std::move(in_flight.front());
    in_flight.pop_front();
    OcrResult words = reading.words.get();
    if (!words) {
      note(reading.found_in + " (could not be recognized: " + words.error().message() + ")");
      return;
    }
    if (reading.placement) {
      // Words come back in the picture's points; its unit square lies on the page by the placement.
      for (OcrWord& word : *words) {
        // A word's points divided by the raster's size in points give unit-square coordinates: x0
        // = 50 on a 200-point-wide raster gives u = 0.25, which the placement then maps onto the
        // page.
        const RectPt on_page =
            mapped_bounds(*reading.placement, word.x0 / reading.width_pt, word.y0 / reading.height_pt,
                          word.x1 / reading.width_pt, word.y1 / reading.height_pt);
        word.x0 = on_page.left, word.y0 = on_page.bottom, word.x1 = on_page.right, word.y1 = on_page.top;
      }
    }
    for (auto& [n, boxes] : needles_in_words(*words, needles)) {
      // Boxes at kept places are dropped, and a needle left with no boxes is not reported.
      std::erase_if(boxes, [&](const RectPt& box) { return at_kept_place(kept, reading.page, box); });
      if (!boxes.empty()) sightings.push_back({needles[n].given, reading.found_in, std::move(boxes)});
    }
  };
  const auto submit = [&](Reading reading, PageRaster raster) {
    reading.words = check.engine->ocr_page(std::move(raster));
    in_flight.push_back(std::move(reading));
    // Once the window is full, the oldest request is waited for before another is started.
    if (in_flight.size() >= window) take_oldest();
  };

  for (const auto& [page, boxes] : check.boxes_by_page) {
    const std::string label = page_label(page);
    if (auto rendered = render_page_rgba(path, static_cast<std::int32_t>(page), kPixelPassScale,
                                         PageAnnotations::printed);
        rendered) {
      submit(Reading{.page = page, .found_in = label + " pixels (OCR)"}, page_raster_from(std::move(*rendered)));
    } else {
      note(label + " pixels (could not be rendered: " + rendered.error() + ")");
    }
    // binary_search needs pictured_pages sorted. Pages listed there, or beyond the page list, get
    // only the rendered reading.
    if (page >= pages.size() ||
        std::binary_search(check.pictured_pages.begin(), check.pictured_pages.end(), page)) {
      continue;
    }
    // Keyed by object and by soft-mask use, so an image drawn twice on a page is decoded once,
    // while one stream used both as a picture and as a soft mask is read both ways.
    std::set<std::pair<QPDFObjGen, bool>> read;
    std::vector<PlacedPicture> drawn;
    try {
      drawn = pictures_drawn(pages[page]);
    } catch (const std::exception& e) {
      note(label + " pictures (could not be read: " + e.what() + ")");
    }
    for (PlacedPicture& picture : drawn) {
      const RectPt bounds = mapped_bounds(picture.ctm, 0, 0, 1, 1);
      // Only pictures whose drawn bounds overlap one of the page's boxes are decoded.
      if (std::none_of(boxes.begin(), boxes.end(), [&](const RectPt& box) { return rects_overlap(box, bounds); })) {
        continue;
      }
      // The picture, then whatever masks it: a soft mask, or a stencil given as its mask.
      struct Part {
        QPDFObjectHandle image;
        bool soft_mask;
        const char* label;
      };
      std::vector<Part> parts = {{picture.image, false, ""}};
      try {
        if (QPDFObjectHandle mask = picture.image.getDict().getKey("/SMask"); mask.isStream()) {
          parts.push_back({mask, true, " soft mask"});
        }
        if (QPDFObjectHandle mask = picture.image.getDict().getKey("/Mask"); mask.isStream()) {
          // A /Mask stream is a stencil and is decoded as an image of its own, not as a soft mask.
          parts.push_back({mask, false, " mask"});
        }
      } catch (const std::exception&) {
      }
      for (auto& [image, soft_mask, part_label] : parts) {
        // Direct images have no object id to name or to record in read, and are skipped.
        if (!image.isIndirect() || !read.insert({image.getObjGen(), soft_mask}).second) continue;
        const std::string found_in = label + " picture object " + std::to_string(image.getObjectID()) + part_label;
        Decoded decoded;
        try {
          QPDFObjectHandle w = image.getDict().getKey("/Width");
          // The ppi follows from the placement and /Width, and a missing /Width gives 0 pixels.
          decoded = decode_picture(image, soft_mask, placed_ppi(picture.ctm, w.isInteger() ? w.getIntValue() : 0));
        } catch (const std::exception& e) {
          decoded.failure = e.what();
        }
        if (!decoded.failure.empty()) {
          note(found_in + " (could not be decoded: " + decoded.failure + ")");
          continue;
        }
        if (decoded.raster.rgba.empty()) continue;  // too small to hold text
        Reading reading{.page = page,
                        .found_in = found_in + " (OCR)",
                        .placement = picture.ctm,
                        .width_pt = decoded.raster.width_pt,
                        .height_pt = decoded.raster.height_pt};
        submit(std::move(reading), std::move(decoded.raster));
      }
    }
  }
  while (!in_flight.empty()) take_oldest();
  return sightings;
}

}  // namespace quorvane
