/*
 * Decides which occurrences of a needle are the ones the user chose to keep. at_kept_place tests a
 * rectangle on a page and needle_kept_on_page tests a needle's text against the kept places.
 * streams_of_kept_needles maps each content stream and form XObject a page reaches to a per-needle
 * mask, ANDed across every page that reaches it, so a stream shared by pages counts a needle as
 * kept only if each of those pages keeps it.
 */
#include "verify/kept_places.h"

#include "text/utf.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <set>

namespace quorvane {

bool rects_overlap(const RectPt& a, const RectPt& b) {
  // Strict comparisons: two rectangles that only share an edge, one's right at 10 and the other's
  // left at 10, do not overlap.
  return a.left < b.right && a.right > b.left && a.bottom < b.top && a.top > b.bottom;
}

bool at_kept_place(std::span<const KeptPlace> kept, std::uint64_t page_index, const RectPt& rect) {
  return std::any_of(kept.begin(), kept.end(), [&](const KeptPlace& place) {
    return place.page_index == page_index && rects_overlap(place.rect, rect);
  });
}

bool needle_kept_on_page(std::span<const KeptPlace> kept, std::uint64_t page_index, const Needle& needle) {
  return std::any_of(kept.begin(), kept.end(), [&](const KeptPlace& place) {
    // The kept text is trimmed and lowercased to match the form of needle.lower.
    return place.page_index == page_index && lowercase_full(text::trim_white_space(place.text)) == needle.lower;
  });
}

namespace {

constexpr int kMaxFormDepth = 16;

void add_forms(QPDFObjectHandle resources, std::set<QPDFObjGen>& streams, int depth) {
  // The depth cap bounds recursion through nested forms.
  if (depth > kMaxFormDepth || !resources.isDictionary()) return;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return;
  for (auto& [name, object] : xobjects.ditems()) {
    // Only indirect form streams are collected, since the set is keyed by object id and
    // generation.
    if (!object.isStream() || !object.isIndirect() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
      continue;
    }
    // A form is expanded only when first inserted, so shared or self-referencing forms are walked
    // once.
    if (streams.insert(object.getObjGen()).second) add_forms(object.getDict().getKey("/Resources"), streams, depth + 1);
  }
}

std::set<QPDFObjGen> streams_reached(QPDFPageObjectHelper page) {
  std::set<QPDFObjGen> streams;
  QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
  if (contents.isStream() && contents.isIndirect()) streams.insert(contents.getObjGen());
  if (contents.isArray()) {
    for (QPDFObjectHandle part : contents.aitems()) {
      if (part.isStream() && part.isIndirect()) streams.insert(part.getObjGen());
    }
  }
  add_forms(page.getAttribute("/Resources", false), streams, 0);
  return streams;
}

}  // namespace

std::map<QPDFObjGen, std::vector<bool>> streams_of_kept_needles(QPDF& pdf, std::span<const KeptPlace> kept,
                                                                std::span<const Needle> needles) {
  std::map<QPDFObjGen, std::vector<bool>> shown;
  // With nothing kept or nothing to look for, no stream is exempt.
  if (kept.empty() || needles.empty()) return shown;
  try {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t p = 0; p < pages.size(); ++p) {
      std::vector<bool> mask(needles.size());
      for (size_t n = 0; n < needles.size(); ++n) mask[n] = needle_kept_on_page(kept, p, needles[n]);
      for (QPDFObjGen stream : streams_reached(pages[p])) {
        // The first page to reach a stream sets its mask; later pages AND theirs in. A stream on
        // pages 0 and 1 with a needle kept only on page 0 ends with false for that needle.
        auto [entry, first] = shown.try_emplace(stream, mask);
        if (first) continue;
        for (size_t n = 0; n < needles.size(); ++n) entry->second[n] = entry->second[n] && mask[n];
      }
    }
  } catch (const std::exception&) {
    return {};  // every stream is then searched for every needle
  }
  // Streams where no needle is kept by every reaching page are dropped.
  std::erase_if(shown, [](const auto& entry) {
    return std::none_of(entry.second.begin(), entry.second.end(), [](bool kept_there) { return kept_there; });
  });
  return shown;
}

}  // namespace quorvane
