/*
 * Removes needle-showing text from the content that tiling-pattern cells and Type 3 glyph
 * procedures draw, by copying them for chosen pages only. CellCut walks a resource dictionary's
 * patterns, form XObjects and Type 3 fonts recursively, up to kMaxDepth levels. remembered caches
 * each indirect object's result by object id, so a shared resource gets a single copy per run and
 * a cycle stops. Copies are made only along paths that changed; everything else keeps pointing at
 * the originals. cut_drawn_cells swaps each listed page's resources for the copy, and
 * with_drawn_cells_cut wraps it to produce rewritten file bytes.
 */
#include "redact/drawn_cells.h"

#include "pdf_objects/drawn_text.h"
#include "pdf_objects/qpdf_io.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// Past this depth nothing is copied, so deeper content stays as it is.
constexpr int kMaxDepth = 16;

// The copies one run makes, so that a resource met again (on the same page
// or on another listed page) takes the same copy.
class CellCut {
 public:
  CellCut(QPDF& pdf, std::span<const Needle> needles) : pdf_(pdf), needles_(needles) {}

  // Counts stream contents actually replaced, not copies made only for changed resources.
  std::uint64_t cut() const { return cut_; }

  // A copy of `resources` that draws no needle, or none when nothing under it does.
  std::optional<QPDFObjectHandle> resources(QPDFObjectHandle resources, int depth) {
    if (depth > kMaxDepth || !resources.isDictionary()) return std::nullopt;
    return remembered(resources, [&]() -> std::optional<QPDFObjectHandle> {
      std::optional<QPDFObjectHandle> copy;
      std::set<std::string> copied_kinds;
      // Copy-on-write: the dictionary is shallow-copied once, and each kind's subdictionary once
      // before its first key changes, so the original objects are never touched.
      const auto replace = [&](const std::string& kind, const std::string& name, QPDFObjectHandle value) {
        if (!copy) copy = resources.shallowCopy();
        if (copied_kinds.insert(kind).second) copy->replaceKey(kind, copy->getKey(kind).shallowCopy());
        copy->getKey(kind).replaceKey(name, value);
      };
      for (const std::string kind : {"/Pattern", "/XObject", "/Font"}) {
        QPDFObjectHandle entries = resources.getKey(kind);
        if (!entries.isDictionary()) continue;
        for (auto& [name, entry] : entries.ditems()) {
          std::optional<QPDFObjectHandle> replacement;
          if (kind == "/Pattern" && entry.isStream()) {
            // Pattern cells get no inherited resources.
            replacement = content_stream(entry, QPDFObjectHandle(), depth + 1);
          } else if (kind == "/XObject" && entry.isStream() &&
                     entry.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
            // A form's own text is cut with the page; here only what it paints with.
            replacement = form(entry, depth + 1);
          } else if (kind == "/Font" && entry.isDictionary() &&
                     entry.getKey("/Subtype").isNameAndEquals("/Type3")) {
            replacement = type3_font(entry, depth + 1);
          }
          if (replacement) replace(kind, name, *replacement);
        }
      }
      // Empty when no entry of any kind needed replacing.
      return copy;
    });
  }

 private:
  template <typename Make>
  std::optional<QPDFObjectHandle> remembered(QPDFObjectHandle object, Make make) {
    // Direct objects are not cached; each occurrence is processed anew.
    if (!object.isIndirect()) return make();
    if (auto found = copies_.find(object.getObjGen()); found != copies_.end()) return found->second;
    // A resource that reaches itself again is left as it is there.
    copies_.emplace(object.getObjGen(), std::nullopt);
    std::optional<QPDFObjectHandle> copy = make();
    // A copied dictionary is made indirect so every later reference shares the one object. The
    // result, empty or not, is stored over the in-progress placeholder.
    if (copy && !copy->isIndirect() && !copy->isStream()) copy = pdf_.makeIndirectObject(*copy);
    return copies_[object.getObjGen()] = copy;
  }

  // A copy of the pattern cell or glyph procedure without its shown needles,
  // and with its resources' copy.
  std::optional<QPDFObjectHandle> content_stream(QPDFObjectHandle stream, QPDFObjectHandle inherited, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    return remembered(stream, [&]() -> std::optional<QPDFObjectHandle> {
      std::optional<std::string> content = content_without_needles(stream, needles_, inherited);
      std::optional<QPDFObjectHandle> own = resources(stream.getDict().getKey("/Resources"), depth + 1);
      // Nothing is copied when neither the content nor the resources changed.
      if (!content && !own) return std::nullopt;
      QPDFObjectHandle copy = stream.copyStream();
      if (content) {
        // The new data is stored with null filter and decode parameters, that is, unfiltered.
        copy.replaceStreamData(*content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        ++cut_;
      }
      if (own) copy.getDict().replaceKey("/Resources", *own);
      return copy;
    });
  }

  std::optional<QPDFObjectHandle> form(QPDFObjectHandle stream, int depth) {
    return remembered(stream, [&]() -> std::optional<QPDFObjectHandle> {
      // Form copies exist only for changed resources; depth is checked inside resources().
      std::optional<QPDFObjectHandle> own = resources(stream.getDict().getKey("/Resources"), depth + 1);
      if (!own) return std::nullopt;
      QPDFObjectHandle copy = stream.copyStream();
      copy.getDict().replaceKey("/Resources", *own);
      return copy;
    });
  }

  std::optional<QPDFObjectHandle> type3_font(QPDFObjectHandle font, int depth) {
    return remembered(font, [&]() -> std::optional<QPDFObjectHandle> {
      QPDFObjectHandle procedures = font.getKey("/CharProcs");
      QPDFObjectHandle font_resources = font.getKey("/Resources");
      std::optional<QPDFObjectHandle> new_procedures;
      if (procedures.isDictionary()) {
        for (auto& [glyph, procedure] : procedures.ditems()) {
          if (!procedure.isStream()) continue;
          // Each glyph procedure is given the font's resources as inherited ones. The CharProcs
          // dictionary is shallow-copied at the first changed glyph.
          std::optional<QPDFObjectHandle> replacement = content_stream(procedure, font_resources, depth + 1);
          if (!replacement) continue;
          if (!new_procedures) new_procedures = procedures.shallowCopy();
          new_procedures->replaceKey(glyph, *replacement);
        }
      }
      std::optional<QPDFObjectHandle> own = resources(font_resources, depth + 1);
      if (!new_procedures && !own) return std::nullopt;
      QPDFObjectHandle copy = font.shallowCopy();
      if (new_procedures) copy.replaceKey("/CharProcs", *new_procedures);
      if (own) copy.replaceKey("/Resources", *own);
      return copy;
    });
  }

  QPDF& pdf_;
  std::span<const Needle> needles_;
  // Keyed by object and generation. An empty value means either that no copy was needed or that a
  // walk is still in progress.
  std::map<QPDFObjGen, std::optional<QPDFObjectHandle>> copies_;
  std::uint64_t cut_ = 0;
};

}  // namespace

std::uint64_t cut_drawn_cells(QPDF& pdf, std::span<const std::uint32_t> pages, std::span<const Needle> needles) {
  // Empty inputs return 0 without touching the file.
  if (needles.empty() || pages.empty()) return 0;
  CellCut cut(pdf, needles);
  try {
    const std::vector<QPDFObjectHandle> all = pdf.getAllPages();
    for (const std::uint32_t index : pages) {
      // Indices past the last page are skipped.
      if (index >= all.size()) continue;
      QPDFPageObjectHelper page(all[index]);
      // Looked up through inheritance, so a copy of inherited resources is set on this page alone
      // and its siblings keep the originals.
      QPDFObjectHandle resources = page.getAttribute("/Resources", false);
      if (std::optional<QPDFObjectHandle> copy = cut.resources(resources, 0)) {
        page.getObjectHandle().replaceKey("/Resources", *copy);
      }
    }
  } catch (const std::exception&) {
    // A damaged page tree keeps what was reached.
  }
  // Still reports cells cut before any exception.
  return cut.cut();
}

std::optional<std::string> with_drawn_cells_cut(const std::filesystem::path& path,
                                                std::span<const std::uint32_t> pages, std::span<const Needle> needles) {
  if (needles.empty() || pages.empty()) return std::nullopt;
  try {
    QPDF pdf;
    if (!parse_pdf_file(pdf, path)) return std::nullopt;
    // Nothing cut gives none, so the caller edits the file as it is.
    if (cut_drawn_cells(pdf, pages, needles) == 0) return std::nullopt;
    auto written = write_pdf_to_memory(pdf);
    if (!written) return std::nullopt;
    return std::move(*written);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvane
