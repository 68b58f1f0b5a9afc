/*
 * Finds the annotations of an open PDFium document that carry redacted terms, removes them or
 * empties their link URIs, and later clears what still reaches the removed ones in the saved file.
 * strip_annotations rereads the source file with qpdf so that each page's annotation dictionaries
 * can add their strings, appearance streams and rectangles to what PDFium itself reads. scan_page
 * sorts each annotation into removal or URI emptying, and strip_annotations empties URIs before it
 * deletes, from the highest index down. After the save, drop_references_to_unlisted_annotations
 * maps every listed annotation to its /Annots array and unlists annotations that depend on
 * unlisted ones until nothing changes. It then prunes the structure tree's /OBJR references to
 * unlisted annotations and their /ParentTree entries.
 */
#include "clean/annot_strip.h"

#include "core/errors.h"
#include "pdf_objects/annot_strings.h"
#include "pdf_objects/drawn_text.h"
#include "pdf_objects/qpdf_io.h"
#include "pdfium/handles.h"
#include "text/needles.h"
#include "text/utf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// The annotation's string value under `key`, when the key holds a string.
std::optional<std::string> annotation_string(FPDF_ANNOTATION annotation, const char* key) {
  const auto& pdf = pdfium::api();
  // A missing key and a key of another type both give no value, so callers can tell them apart
  // from a string that is present but empty.
  if (!pdf.FPDFAnnot_HasKey(annotation, key) || pdf.FPDFAnnot_GetValueType(annotation, key) != FPDF_OBJECT_STRING) {
    return std::nullopt;
  }
  // UTF-16LE with a terminating NUL; the length is in bytes.
  const unsigned long bytes = pdf.FPDFAnnot_GetStringValue(annotation, key, nullptr, 0);
  // This first call only measures. A result under two UTF-16 units holds at most the terminator:
  // for example 2 bytes, or 0 for a failed call, gives an empty string.
  if (bytes < 2 * sizeof(FPDF_WCHAR)) return std::string();
  // The buffer is sized in UTF-16 units from the byte count, so 10 bytes give 5 units.
  std::vector<FPDF_WCHAR> units(bytes / sizeof(FPDF_WCHAR));
  const unsigned long written = pdf.FPDFAnnot_GetStringValue(annotation, key, units.data(), bytes);
  // This takes the smaller of the buffer size and the second call's reported size, so a reported
  // size larger than the buffer cannot read past it; trailing NULs are then trimmed.
  size_t count = std::min<size_t>(units.size(), written / sizeof(FPDF_WCHAR));
  while (count > 0 && units[count - 1] == 0) --count;
  return text::utf16_to_utf8(std::u16string(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(count)));
}

// The URI of a link annotation's URI action, when the chain can be read.
std::optional<std::string> link_uri(FPDF_DOCUMENT document, FPDF_ANNOTATION annotation) {
  const auto& pdf = pdfium::api();
  // Each step of the chain (link, then action, then URI path) can be absent; any missing step
  // gives no value rather than an empty URI.
  FPDF_LINK link = pdf.FPDFAnnot_GetLink(annotation);
  if (link == nullptr) return std::nullopt;
  FPDF_ACTION action = pdf.FPDFLink_GetAction(link);
  if (action == nullptr || pdf.FPDFAction_GetType(action) != PDFACTION_URI) return std::nullopt;
  // The returned length includes the terminator, which is trimmed below. A zero length means there
  // is no path.
  const unsigned long length = pdf.FPDFAction_GetURIPath(document, action, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::string uri(length, '\0');
  pdf.FPDFAction_GetURIPath(document, action, uri.data(), length);
  while (!uri.empty() && uri.back() == '\0') uri.pop_back();
  return uri;
}

// A key that is missing or not a string counts as no match.
bool string_matches(FPDF_ANNOTATION annotation, const char* key, std::span<const Needle> terms) {
  auto value = annotation_string(annotation, key);
  return value && holds_any_needle(*value, terms);
}

// The annotation indices of one page, in PDFium's numbering as it stood when the page was scanned.
struct PageScan {
  // Links whose URI is to be emptied in place.
  std::vector<int> neutralise;
  // Annotations to delete. strip_annotations may add failed neutralisations here, so the list can
  // hold duplicates until it is sorted.
  std::vector<int> remove;
};

// Which terms an annotation's strings hold: outside its action, and in it.
struct AnnotationMatch {
  // Set by Contents, T or NM, by any dictionary string outside an action, by an appearance stream
  // that draws a term, or by a printed rectangle over a finding.
  bool outside_action = false;
  // Set by a link's URI or by any string that annotation_strings places inside an action.
  bool in_action = false;
};

// The annotations of the source file's pages, by 0-based page index, as the
// object model reads them.
using SourceAnnotations = std::map<int, std::vector<QPDFObjectHandle>>;

// TRY returns the parse error at once. Page numbers come 1-based, so page 1 becomes key 0. Nodes
// with no page number, or with a number above INT_MAX, are left out.
std::expected<SourceAnnotations, std::string> read_source_annotations(QPDF& source, const std::filesystem::path& path) {
  TRY(parse_pdf_file(source, path));
  SourceAnnotations pages;
  for (NodeAnnotations& node : page_tree_annotations(source)) {
    if (node.page_number && *node.page_number <= static_cast<std::uint64_t>(INT_MAX)) {
      pages.emplace(static_cast<int>(*node.page_number - 1), std::move(node.annotations));
    }
  }
  return pages;
}

// Whether the source's annotations of a page are the ones PDFium shows: as
// many, and each with every key the file gives it. When they are not (a page
// tree the two readers walk differently), only PDFium's own reading is used.
bool same_annotations(FPDF_PAGE page, std::vector<QPDFObjectHandle> source) {
  const auto& pdf = pdfium::api();
  // A different count means the two readers do not see the same list, so the index-by-index
  // pairing used in scan_page would be wrong.
  if (pdf.FPDFPage_GetAnnotCount(page) != static_cast<int>(source.size())) return false;
  for (size_t index = 0; index < source.size(); ++index) {
    pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page, static_cast<int>(index)));
    // A null PDFium handle must pair with a non-dictionary entry, and a non-null handle with a
    // dictionary. A mixed pair fails; a pair of two empty entries is accepted and skipped.
    if (!annotation || !source[index].isDictionary()) {
      if (static_cast<bool>(annotation) != source[index].isDictionary()) return false;
      continue;
    }
    for (const std::string& key : source[index].getKeys()) {
      // qpdf keys carry a leading slash and PDFium keys do not, so "/Contents" is checked as
      // "Contents".
      if (!pdf.FPDFAnnot_HasKey(annotation.get(), key.c_str() + 1)) return false;
    }
  }
  return true;
}

// Whether one of the annotation's appearance streams, in any state, draws a term.
bool appearance_draws(QPDFObjectHandle annotation, std::span<const Needle> terms) {
  // The annotation matches as soon as any one of its streams draws a term.
  const std::vector<QPDFObjectHandle> streams = appearance_streams(annotation);
  return std::any_of(streams.begin(), streams.end(),
                     [terms](QPDFObjectHandle stream) { return draws_any_needle(stream, terms); });
}

// Whether the annotation is printed (and not hidden) and its rectangle
// overlaps one of the areas.
bool printed_over(QPDFObjectHandle annotation, std::span<const RectPt> areas) {
  // With no finding areas on the page nothing can overlap, so the flags are not read.
  if (areas.empty()) return false;
  QPDFObjectHandle flags = annotation.getKey("/F");
  // These are bit values of /F. An annotation without an integer /F, or without the print bit, or
  // with the hidden bit, never counts. For example /F 6 has both bits and is rejected.
  constexpr long long kHidden = 2, kPrint = 4;
  if (!flags.isInteger() || (flags.getIntValue() & kPrint) == 0 || (flags.getIntValue() & kHidden) != 0) return false;
  QPDFObjectHandle rect = annotation.getKey("/Rect");
  if (!rect.isRectangle()) return false;
  const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
  // Corners are normalised because /Rect and RectPt may list them in either order.
  const double left = std::min(r.llx, r.urx), right = std::max(r.llx, r.urx);
  const double bottom = std::min(r.lly, r.ury), top = std::max(r.lly, r.ury);
  return std::any_of(areas.begin(), areas.end(), [&](const RectPt& area) {
    // The comparisons are strict, so rectangles that only share an edge do not overlap. For
    // example an annotation spanning x 0 to 10 against an area spanning 10 to 20 gives
    // min(10,20)=10, which is not above max(0,10)=10.
    return std::min<double>(right, std::max(area.left, area.right)) >
               std::max<double>(left, std::min(area.left, area.right)) &&
           std::min<double>(top, std::max(area.bottom, area.top)) >
               std::max<double>(bottom, std::min(area.bottom, area.top));
  });
}

AnnotationMatch match_annotation(FPDF_DOCUMENT document, FPDF_ANNOTATION annotation, const QPDFObjectHandle* source,
                                 std::span<const Needle> terms, std::span<const RectPt> areas) {
  AnnotationMatch match;
  // These three keys are read through PDFium, so they count even when the source file could not be
  // paired with the page.
  match.outside_action = string_matches(annotation, "Contents", terms) || string_matches(annotation, "T", terms) ||
                         string_matches(annotation, "NM", terms);
  if (pdfium::api().FPDFAnnot_GetSubtype(annotation) == FPDF_ANNOT_LINK) {
    auto uri = link_uri(document, annotation);
    match.in_action = uri && holds_any_needle(*uri, terms);
  }
  // Without a paired source dictionary, only PDFium's keys and the link URI decide the match.
  if (source == nullptr) return match;
  for (const AnnotationString& string : annotation_strings(*source)) {
    const bool holds = std::any_of(string.texts.begin(), string.texts.end(),
                                   [&](const std::string& text) { return holds_any_needle(text, terms); });
    // A string inside an action only sets in_action, so a link whose sole hits are in its action
    // can still be kept.
    if (holds) (string.in_action ? match.in_action : match.outside_action) = true;
  }
  try {
    QPDFObjectHandle dictionary = *source;
    // The costlier appearance and rectangle checks run only when no string outside an action has
    // matched yet.
    if (!match.outside_action && dictionary.isDictionary()) {
      match.outside_action = appearance_draws(dictionary, terms) || printed_over(dictionary, areas);
    }
  } catch (const std::exception&) {
    // A damaged annotation is judged by its strings alone.
  }
  return match;
}

PageScan scan_page(FPDF_DOCUMENT document, FPDF_PAGE page, const std::vector<QPDFObjectHandle>* source,
                   std::span<const Needle> terms, std::span<const RectPt> areas) {
  const auto& pdf = pdfium::api();
  PageScan scan;
  // Source dictionaries are used only when same_annotations confirms that index i in the source is
  // PDFium's annotation i.
  if (source != nullptr && !same_annotations(page, *source)) source = nullptr;
  const int count = pdf.FPDFPage_GetAnnotCount(page);
  for (int index = 0; index < count; ++index) {
    pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page, index));
    // An annotation PDFium cannot open is neither removed nor neutralised.
    if (!annotation) continue;
    const AnnotationMatch match =
        match_annotation(document, annotation.get(), source ? &(*source)[static_cast<size_t>(index)] : nullptr, terms,
                         areas);
    // A link keeps its place when only its action holds a term: emptying its
    // URI replaces the whole action, chained actions included.
    if (match.outside_action || (match.in_action && pdf.FPDFAnnot_GetSubtype(annotation.get()) != FPDF_ANNOT_LINK)) {
      scan.remove.push_back(index);
    } else if (match.in_action) {
      scan.neutralise.push_back(index);
    }
  }
  return scan;
}

// Empties the URI of the link at `index`; the failure is the detail text.
std::expected<void, std::string> neutralise_link(FPDF_PAGE page, int index) {
  const auto& pdf = pdfium::api();
  // The annotation is fetched again by index, so this must run before any deletion on the page
  // shifts the indices; strip_annotations keeps that order.
  pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page, index));
  if (!annotation) {
    return std::unexpected("get annotation " + std::to_string(index) + ": " + pdfium::last_error_text());
  }
  if (!pdf.FPDFAnnot_SetURI(annotation.get(), "")) {
    return std::unexpected("set empty URI: " + pdfium::last_error_text());
  }
  return {};
}

std::expected<void, std::string> delete_annotation(FPDF_PAGE page, int index) {
  const auto& pdf = pdfium::api();
  pdfium::Annotation annotation(pdf.FPDFPage_GetAnnot(page, index));
  if (!annotation) {
    return std::unexpected("get annotation " + std::to_string(index) + " for deletion: " + pdfium::last_error_text());
  }
  // The handle's own position is asked for again before removing, rather than trusting the index
  // that was passed in.
  const int position = pdf.FPDFPage_GetAnnotIndex(page, annotation.get());
  if (position < 0 || !pdf.FPDFPage_RemoveAnnot(page, position)) {
    return std::unexpected("delete annotation " + std::to_string(index) + ": " + pdfium::last_error_text());
  }
  return {};
}

// --- References to unlisted annotations, on the saved file ---

constexpr int kMaxTreeDepth = 63;

bool is_annotation(QPDFObjectHandle object) {
  // An annotation is one with /Type /Annot, or, without that, one with a name /Subtype and a /Rect
  // array.
  if (!object.isDictionary()) return false;
  if (object.getKey("/Type").isNameAndEquals("/Annot")) return true;
  return object.getKey("/Subtype").isName() && object.getKey("/Rect").isArray();
}

// Records which annotations the pages list. Direct entries in /Annots are not recorded, so only
// indirect objects can ever be listed or unlisted.
class UnlistedAnnotations {
 public:
  explicit UnlistedAnnotations(QPDF& pdf) {
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isArray()) continue;
      for (QPDFObjectHandle item : annots.aitems()) {
        // If an object is listed by more than one page, emplace keeps the first /Annots array it
        // met.
        if (item.isIndirect()) listed_.emplace(item.getObjGen(), annots);
      }
    }
  }

  // Whether `value` refers to an annotation that no page lists.
  bool unlisted(QPDFObjectHandle value) const {
    // A value counts only if it is an indirect reference, is not in listed_, and resolves to
    // something is_annotation accepts. Direct dictionaries never count.
    return value.isIndirect() && !listed_.contains(value.getObjGen()) && is_annotation(value);
  }

  // This returns a copy of the ids, so unlist can change listed_ while a caller loops over the
  // result.
  std::vector<QPDFObjGen> listed() const {
    std::vector<QPDFObjGen> ids;
    for (const auto& [id, annots] : listed_) ids.push_back(id);
    return ids;
  }

  // Takes the annotation out of the /Annots that lists it.
  void unlist(QPDFObjGen id) {
    auto found = listed_.find(id);
    if (found == listed_.end()) return;
    QPDFObjectHandle annots = found->second;
    // The loop runs backwards so that eraseItem does not shift items still to be checked; every
    // copy of the id in that array goes.
    for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
      QPDFObjectHandle item = annots.getArrayItem(i);
      if (item.isIndirect() && item.getObjGen() == id) annots.eraseItem(i);
    }
    listed_.erase(found);
  }

 private:
  std::map<QPDFObjGen, QPDFObjectHandle> listed_;  // annotation to its page's /Annots
};

// Unlists the annotations whose /Parent or /IRT is unlisted and drops /Popup
// entries that name an unlisted one, until nothing changes.
void unlist_dependants(QPDF& pdf, UnlistedAnnotations& annotations, UnlistedAnnotationDrop& drop) {
  // The loop repeats because unlisting a reply can make its own replies and children unlisted; it
  // ends after a full pass that unlists nothing.
  for (bool grew = true; grew;) {
    grew = false;
    for (QPDFObjGen id : annotations.listed()) {
      try {
        QPDFObjectHandle annotation = pdf.getObject(id);
        if (!annotation.isDictionary()) continue;
        // The /Popup key is removed but the annotation stays on its page.
        if (annotations.unlisted(annotation.getKey("/Popup"))) {
          annotation.removeKey("/Popup");
          ++drop.references_dropped;
        }
        // A /Parent or /IRT pointing to an unlisted annotation unlists this one too, which is why
        // another pass follows.
        if (annotations.unlisted(annotation.getKey("/Parent")) || annotations.unlisted(annotation.getKey("/IRT"))) {
          annotations.unlist(id);
          ++drop.annotations_removed;
          grew = true;
        }
      } catch (const std::exception&) {
      }
    }
  }
}

bool is_reference_to_unlisted(QPDFObjectHandle kid, const UnlistedAnnotations& annotations) {
  // Only a dictionary with /Type /OBJR whose /Obj is an unlisted annotation counts.
  return kid.isDictionary() && kid.getKey("/Type").isNameAndEquals("/OBJR") && annotations.unlisted(kid.getKey("/Obj"));
}

void note_struct_parent(QPDFObjectHandle reference, std::set<long long>& struct_parents) {
  // The /StructParent of the referenced annotation is its key in the parent tree; only integer
  // keys are noted.
  QPDFObjectHandle key = reference.getKey("/Obj").getKey("/StructParent");
  if (key.isInteger()) struct_parents.insert(key.getIntValue());
}

// Drops the object references to unlisted annotations below `element`,
// noting the parent-tree keys of those annotations.
void drop_struct_references(QPDFObjectHandle element, const UnlistedAnnotations& annotations,
                            std::set<QPDFObjGen>& visited, int depth, std::set<long long>& struct_parents,
                            UnlistedAnnotationDrop& drop) {
  // Depth is capped at kMaxTreeDepth, and visited stops loops among indirect elements.
  if (depth > kMaxTreeDepth) return;
  if (element.isIndirect() && !visited.insert(element.getObjGen()).second) return;
  if (!element.isDictionary()) return;
  QPDFObjectHandle kids = element.getKey("/K");
  // When /K is a single /OBJR to an unlisted annotation, the whole /K key goes.
  if (is_reference_to_unlisted(kids, annotations)) {
    note_struct_parent(kids, struct_parents);
    element.removeKey("/K");
    ++drop.references_dropped;
    return;
  }
  // A non-array /K (a dictionary, a reference or an integer) is walked as one element; anything
  // that is not a dictionary stops at the isDictionary check.
  if (!kids.isArray()) {
    drop_struct_references(kids, annotations, visited, depth + 1, struct_parents, drop);
    return;
  }
  // Removal runs backwards so that erasing does not shift items not yet seen; only the remaining
  // kids are then walked.
  for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
    QPDFObjectHandle kid = kids.getArrayItem(i);
    if (!is_reference_to_unlisted(kid, annotations)) continue;
    note_struct_parent(kid, struct_parents);
    kids.eraseItem(i);
    ++drop.references_dropped;
  }
  for (QPDFObjectHandle kid : kids.getArrayAsVector()) {
    drop_struct_references(kid, annotations, visited, depth + 1, struct_parents, drop);
  }
}

// Removes the entries of the number tree below `node` whose key is in `keys`.
void drop_number_tree_entries(QPDFObjectHandle node, const std::set<long long>& keys, std::set<QPDFObjGen>& visited,
                              int depth, UnlistedAnnotationDrop& drop) {
  // The same depth cap and visited set as in the structure walk protect against deep or cyclic
  // /Kids.
  if (depth > kMaxTreeDepth) return;
  if (node.isIndirect() && !visited.insert(node.getObjGen()).second) return;
  if (!node.isDictionary()) return;
  if (QPDFObjectHandle nums = node.getKey("/Nums"); nums.isArray()) {
    std::vector<QPDFObjectHandle> entries = nums.getArrayAsVector();
    std::vector<QPDFObjectHandle> kept;
    // Entries come in key and value pairs. A trailing unpaired item is never copied into kept.
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
      if (entries[i].isInteger() && keys.contains(entries[i].getIntValue())) {
        ++drop.references_dropped;
        continue;
      }
      kept.push_back(entries[i]);
      kept.push_back(entries[i + 1]);
    }
    // The +1 allows for a lone trailing item. For example, 5 items with no removals give 4 kept,
    // and 4+1<5 is false, so /Nums is rewritten only when a pair was really dropped.
    if (kept.size() + 1 < entries.size()) node.replaceKey("/Nums", QPDFObjectHandle::newArray(kept));
  }
  if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
    for (QPDFObjectHandle kid : kids.getArrayAsVector()) drop_number_tree_entries(kid, keys, visited, depth + 1, drop);
  }
}

}  // namespace

// All three counters are written.
void to_json(Json& json, const AnnotStripReport& report) {
  json = Json::object();
  json["annotations_modified"] = report.annotations_modified;
  json["annotations_removed"] = report.annotations_removed;
  json["uris_neutralised"] = report.uris_neutralised;
}

std::expected<AnnotStripReport, std::string> strip_annotations(FPDF_DOCUMENT document, const PreparedNeedles& needles,
                                                               const std::filesystem::path& source_path,
                                                               const FindingAreas& finding_areas) {
  const auto& pdf = pdfium::api();
  AnnotStripReport report;
  // With no needles and no finding areas nothing can match, so the source file is not even read.
  if (needles.empty() && finding_areas.empty()) return report;

  QPDF source;
  auto source_annotations = read_source_annotations(source, source_path);
  // An unreadable source is not a failure. Every page then falls back to PDFium's own strings, as
  // the message says.
  if (!source_annotations) {
    std::fprintf(stderr,
                 "annot_strip: couldn't read the annotations of %s: %s; checking Contents, T, NM and link URIs "
                 "only\n",
                 source_path.c_str(), source_annotations.error().c_str());
  }
  const int page_count = pdf.FPDF_GetPageCount(document);
  for (int page_index = 0; page_index < page_count; ++page_index) {
    auto page = pdfium::load_page(document, page_index);
    if (!page) return std::unexpected("Couldn't read page " + std::to_string(page_index) + ": " + page.error());
    const std::vector<QPDFObjectHandle>* source_page = nullptr;
    if (source_annotations) {
      if (auto found = source_annotations->find(page_index); found != source_annotations->end()) {
        source_page = &found->second;
      }
    }
    // Pages with no finding areas get an empty span, which printed_over rejects at once.
    const auto areas = finding_areas.find(static_cast<std::uint32_t>(page_index));
    PageScan scan = scan_page(document, page->get(), source_page, needles,
                              areas != finding_areas.end() ? std::span<const RectPt>(areas->second)
                                                           : std::span<const RectPt>());
    if (scan.neutralise.empty() && scan.remove.empty()) continue;

    // Emptying URIs comes first, while the scan's indices still hold, because no deletion has yet
    // happened.
    for (const int index : scan.neutralise) {
      if (auto emptied = neutralise_link(page->get(), index); emptied) {
        ++report.annotations_modified;
        ++report.uris_neutralised;
      } else {
        std::fprintf(stderr,
                     "annot_strip: couldn't neutralise URI on page (annot index %d): %s; falling back to removal\n",
                     index, emptied.error().c_str());
        // A link whose URI cannot be emptied is deleted instead, so its index joins the removal
        // list.
        scan.remove.push_back(index);
      }
    }

    // Sorting makes the reverse loop go from the highest index down, and unique keeps an index
    // from being deleted twice.
    std::sort(scan.remove.begin(), scan.remove.end());
    scan.remove.erase(std::unique(scan.remove.begin(), scan.remove.end()), scan.remove.end());
    // From the highest index down, so no deletion shifts one still to come.
    for (auto index = scan.remove.rbegin(); index != scan.remove.rend(); ++index) {
      if (auto deleted = delete_annotation(page->get(), *index); deleted) {
        ++report.annotations_removed;
      } else {
        // A failed deletion is logged and the loop goes on; the report counts only the deletions
        // that succeeded.
        std::fprintf(stderr, "annot_strip: couldn't delete annotation at index %d: %s; skipping\n", *index,
                     deleted.error().c_str());
      }
    }
  }
  return report;
}

UnlistedAnnotationDrop drop_references_to_unlisted_annotations(QPDF& pdf) {
  UnlistedAnnotationDrop drop;
  try {
    // The map of listed annotations is built first; every later step asks it what is unlisted.
    UnlistedAnnotations annotations(pdf);
    // Dependants are unlisted before the structure tree is walked, so references to them are
    // dropped as well.
    unlist_dependants(pdf, annotations, drop);
    QPDFObjectHandle root = pdf.getRoot().getKey("/StructTreeRoot");
    std::set<QPDFObjGen> visited;
    std::set<long long> struct_parents;
    drop_struct_references(root, annotations, visited, 0, struct_parents, drop);
    // The parent tree is touched only when some /OBJR was dropped and noted a /StructParent key.
    if (!struct_parents.empty() && root.isDictionary()) {
      std::set<QPDFObjGen> tree_visited;
      drop_number_tree_entries(root.getKey("/ParentTree"), struct_parents, tree_visited, 0, drop);
    }
  } catch (const std::exception&) {
    // A damaged page tree or structure tree keeps what was not reached.
  }
  return drop;
}

// This works on a file after saving, so annotations the strip deleted are already absent from
// every /Annots.
std::expected<std::uint64_t, std::string> drop_references_to_unlisted_annotations_in_file(
    const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected("annot_strip: couldn't read saved PDF: " + file.error());
  QPDF pdf;
  if (auto parsed = parse_pdf_file(pdf, std::move(*file), path); !parsed) {
    return std::unexpected("annot_strip: couldn't parse saved PDF: " + parsed.error());
  }
  const UnlistedAnnotationDrop drop = drop_references_to_unlisted_annotations(pdf);
  // The file is rewritten only when annotations were unlisted or references dropped.
  if (drop.changed()) {
    if (auto saved = write_pdf_over(pdf, path); !saved) {
      return std::unexpected("annot_strip: couldn't save PDF: " + saved.error());
    }
  }
  // The result counts only annotations taken from their pages, not dropped references.
  return drop.annotations_removed;
}

}  // namespace quorvane
