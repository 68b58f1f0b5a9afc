/*
 * Gathers the strings an annotation carries, its appearance streams and the /Annots lists of the
 * page tree, all read through QPDF object handles. Collector walks an annotation dictionary depth
 * first and keeps a set of indirect objects it has entered, so shared or cyclic references are
 * read once. It follows references only to strings, arrays, actions, file specifications and the
 * /RC and /JS streams. walk_tree numbers the leaf nodes in the order it meets them. Each public
 * function catches std::exception and returns what it had gathered before the failure.
 */
#include "pdf_objects/annot_strings.h"

#include "pdf_objects/qpdf_io.h"

#include <array>
#include <set>
#include <string_view>

#include "text/utf.h"

namespace quorvane {
namespace {

// kMaxDepth bounds nesting inside one annotation; kMaxTreeDepth bounds the page tree, where depths
// 0 through 63 give 64 levels.
constexpr int kMaxDepth = 32;
constexpr int kMaxTreeDepth = 63;

// The text-string decoding always comes first; the lossy UTF-8 view of the raw bytes is added only
// when it reads differently, so a value that reads the same both ways gives one entry.
std::vector<std::string> readings(const std::string& bytes, std::string as_text) {
  std::vector<std::string> texts{std::move(as_text)};
  std::string raw = text::utf8_lossy(bytes);
  if (raw != texts.front()) texts.push_back(std::move(raw));
  return texts;
}

std::vector<std::string> string_readings(QPDFObjectHandle string) {
  return readings(string.getStringValue(), string.getUTF8Value());
}

std::vector<std::string> stream_readings(QPDFObjectHandle stream) {
  const std::optional<std::string> bytes = decoded_or_stored(stream);
  if (!bytes) return {};
  // A text stream reads like a text string: UTF-16BE after its mark, else bytes.
  return readings(*bytes, QPDFObjectHandle::newString(*bytes).getUTF8Value());
}

// An /S name alone, or an explicit /Type /Action alone, is enough to count as an action.
bool is_action(QPDFObjectHandle dict) {
  return dict.getKey("/S").isName() || dict.getKey("/Type").isNameAndEquals("/Action");
}

// Whether a reference met under `key` leads to something that belongs to the
// annotation's own text. Its page, parent, popup, the annotation it replies
// to and its appearance streams are searched on their own.
bool follows(QPDFObjectHandle target, std::string_view key) {
  // Behind a reference, strings and arrays are always entered. A stream is entered only under /RC
  // or /JS. A dictionary is entered only under /AA, or when it is an action or a file
  // specification. Anything else, such as a page or popup dictionary, is skipped.
  if (target.isString() || target.isArray()) return true;
  if (target.isStream()) return key == "RC" || key == "JS";
  if (!target.isDictionary()) return false;
  return key == "AA" || is_action(target) || target.getKey("/Type").isNameAndEquals("/Filespec");
}

class Collector {
 public:
  std::vector<AnnotationString> strings;

  void visit(QPDFObjectHandle value, const std::string& path, std::string_view key, bool in_action, int depth) {
    // Depth grows on both array elements and dictionary entries, so 32 levels of any mix are read;
    // deeper values are dropped without notice.
    if (depth > kMaxDepth) return;
    if (value.isIndirect()) {
      // Only indirect objects are tracked. A direct value written twice is read twice, but a
      // referenced action reached from two keys is read once, under the path met first.
      if (!follows(value, key) || !visited_.insert(value.getObjGen()).second) return;
    }
    if (value.isString()) {
      strings.push_back({path, string_readings(value), in_action});
    } else if (value.isStream()) {
      if (auto texts = stream_readings(value); !texts.empty()) strings.push_back({path, std::move(texts), in_action});
    } else if (value.isArray()) {
      // Array elements keep the array's path and key, which is why positions add nothing to
      // key_path.
      for (QPDFObjectHandle element : value.aitems()) visit(element, path, key, in_action, depth + 1);
    } else if (value.isDictionary()) {
      for (auto& [name, entry] : value.ditems()) visit_entry(name, entry, path, in_action, depth);
    }
  }

  void visit_entry(const std::string& name, QPDFObjectHandle entry, const std::string& path, bool in_action,
                   int depth) {
    // Drops the leading slash, so "/URI" becomes "URI"; an empty name stays empty.
    const std::string key = text::utf8_lossy(std::string_view(name).substr(name.empty() ? 0 : 1));
    // in_action starts only at the top-level /A, where depth is 0, and stays on for everything
    // beneath it; an /A nested deeper does not start it.
    visit(entry, path.empty() ? key : path + "/" + key, key, in_action || (depth == 0 && key == "A"), depth + 1);
  }

  // Marks the annotation itself as entered, so a reference back to it from one of its own entries
  // is not walked again.
  void remember(QPDFObjectHandle object) {
    if (object.isIndirect()) visited_.insert(object.getObjGen());
  }

 private:
  std::set<QPDFObjGen> visited_;
};

void walk_tree(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& visited, std::uint64_t& pages,
               std::vector<NodeAnnotations>& out) {
  if (depth > kMaxTreeDepth) return;
  if (node.isIndirect() && !visited.insert(node.getObjGen()).second) return;
  if (!node.isDictionary()) return;
  QPDFObjectHandle kids = node.getKey("/Kids");
  std::optional<std::uint64_t> page_number;
  // A node without a /Kids array counts as a page, so page numbers follow the depth-first walk
  // order. A node reached a second time is stopped by the visited set above and is not counted
  // again.
  if (!kids.isArray()) page_number = ++pages;
  QPDFObjectHandle annots = node.getKey("/Annots");
  if (annots.isArray()) {
    NodeAnnotations entry{page_number, {}};
    for (QPDFObjectHandle annotation : annots.aitems()) entry.annotations.push_back(annotation);
    out.push_back(std::move(entry));
  }
  if (kids.isArray()) {
    for (QPDFObjectHandle kid : kids.aitems()) walk_tree(kid, depth + 1, visited, pages, out);
  }
}

}  // namespace

std::vector<AnnotationString> annotation_strings(QPDFObjectHandle annotation) {
  Collector collector;
  try {
    if (!annotation.isDictionary()) return {};
    collector.remember(annotation);
    // These three keys are read first so their strings lead the result; the loop below skips them
    // so they are not read twice.
    static constexpr std::array<const char*, 3> kFirst = {"/Contents", "/T", "/NM"};
    for (const char* key : kFirst) {
      if (annotation.hasKey(key)) collector.visit_entry(key, annotation.getKey(key), "", false, 0);
    }
    for (auto& [name, entry] : annotation.ditems()) {
      if (name == "/Contents" || name == "/T" || name == "/NM") continue;
      collector.visit_entry(name, entry, "", false, 0);
    }
  } catch (const std::exception&) {
    // A damaged object keeps what was read before it.
  }
  return std::move(collector.strings);
}

std::vector<QPDFObjectHandle> appearance_streams(QPDFObjectHandle annotation) {
  std::vector<QPDFObjectHandle> streams;
  try {
    if (!annotation.isDictionary()) return streams;
    QPDFObjectHandle appearances = annotation.getKey("/AP");
    if (!appearances.isDictionary()) return streams;
    // Each mode adds either its single stream or the streams of its states; an entry of any other
    // kind adds nothing.
    for (const char* mode : {"/N", "/R", "/D"}) {
      QPDFObjectHandle entry = appearances.getKey(mode);
      if (entry.isStream()) streams.push_back(entry);
      if (!entry.isDictionary()) continue;
      for (auto& [state, stream] : entry.ditems()) {
        if (stream.isStream()) streams.push_back(stream);
      }
    }
  } catch (const std::exception&) {
    // What was read before the damage stands.
  }
  return streams;
}

std::vector<NodeAnnotations> page_tree_annotations(QPDF& pdf) {
  std::vector<NodeAnnotations> out;
  try {
    QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
    if (!root.isDictionary()) return out;
    QPDFObjectHandle pages = root.getKey("/Pages");
    // A /Pages written directly in the catalog is not walked, and the result stays empty.
    if (!pages.isIndirect()) return out;
    std::set<QPDFObjGen> visited;
    std::uint64_t count = 0;
    walk_tree(pages, 0, visited, count, out);
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace quorvane
