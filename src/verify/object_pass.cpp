#include "verify/object_pass.h"

#include "text/utf.h"
#include "verify/pass_support.h"

#include <optional>

namespace quorvane {
namespace {

using namespace verify_support;

std::string stream_label(int object_number) { return "object " + std::to_string(object_number) + " stream"; }

std::string object_location(int object_number, const std::string& path) {
  return "object " + std::to_string(object_number) + " " + path;
}

void walk_value(QPDF& pdf, int object_number, QPDFObjectHandle value, const std::string& path,
                std::span<const Needle> needles, const text::AhoCorasick& automaton,
                const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                std::set<QPDFObjGen>& walk_visited, int depth) {
  if (depth > kMaxWalkDepth) return;
  if (!value.isIndirect()) {
    walk_object_for_strings(pdf, object_number, value, path, needles, automaton, excluded, findings, walk_visited,
                            depth);
    return;
  }
  const QPDFObjGen target = value.getObjGen();
  if (excluded.contains(target) || !walk_visited.insert(target).second) return;
  QPDFObjectHandle resolved = pdf.getObject(target);
  if (resolved.isNull()) return;
  walk_object_for_strings(pdf, target.getObj(), resolved, path, needles, automaton, excluded, findings, walk_visited,
                          depth + 1);
}

void search_string(int object_number, const std::string& bytes, const std::string& path,
                   std::span<const Needle> needles, const text::AhoCorasick& automaton,
                   std::vector<LeakHit>& findings) {
  std::vector<bool> marked(needles.size(), false);
  automaton.for_each_match(bytes, [&](const text::AcMatch& match) {
    if (!marked[match.pattern]) {
      marked[match.pattern] = true;
      findings.push_back({needles[match.pattern].given, object_location(object_number, path)});
    }
    return true;
  });
  if (bytes.size() <= 1) return;
  std::optional<std::string> decoded;
  const char* label = nullptr;
  if (bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    decoded = text::decode_utf16_be(bytes);
    label = " (UTF-16-BE)";
  } else if (bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    decoded = text::decode_utf16_le(bytes);
    label = " (UTF-16-LE)";
  }
  if (!decoded) return;
  const std::string lower = lowercase_full(*decoded);
  for (size_t n = 0; n < needles.size(); ++n) {
    if (!marked[n] && lower.find(needles[n].lower) != std::string::npos) {
      findings.push_back({needles[n].given, object_location(object_number, path) + label});
    }
  }
}

std::set<QPDFObjGen> excluded_ids(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids) {
  std::set<QPDFObjGen> excluded = xmp_ids;
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (info.isIndirect()) excluded.insert(info.getObjGen());
  QPDFObjectHandle root = trailer.getKey("/Root");
  if (root.isDictionary()) {
    QPDFObjectHandle pages = root.getKey("/Pages");
    if (pages.isIndirect()) {
      std::set<QPDFObjGen> visited;
      collect_annotation_ids(pdf, pages.getObjGen(), excluded, visited, 0);
    }
  }
  return excluded;
}

}  // namespace

void collect_annotation_ids(QPDF& pdf, QPDFObjGen node_id, std::set<QPDFObjGen>& annotations,
                            std::set<QPDFObjGen>& visited, int depth) {
  if (depth > 63 || !visited.insert(node_id).second) return;
  QPDFObjectHandle node = pdf.getObject(node_id);
  if (!node.isDictionary()) return;
  QPDFObjectHandle kids = node.getKey("/Kids");
  if (kids.isArray()) {
    for (QPDFObjectHandle kid : kids.aitems()) {
      if (kid.isIndirect()) collect_annotation_ids(pdf, kid.getObjGen(), annotations, visited, depth + 1);
    }
  }
  QPDFObjectHandle annots = node.getKey("/Annots");
  if (annots.isArray()) {
    for (QPDFObjectHandle annotation : annots.aitems()) {
      if (annotation.isIndirect()) annotations.insert(annotation.getObjGen());
    }
  }
}

void walk_object_for_strings(QPDF& pdf, int object_number, QPDFObjectHandle object, const std::string& path,
                             std::span<const Needle> needles, const text::AhoCorasick& automaton,
                             const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                             std::set<QPDFObjGen>& walk_visited, int depth) {
  if (depth > kMaxWalkDepth) return;
  if (object.isString()) {
    search_string(object_number, object.getStringValue(), path, needles, automaton, findings);
  } else if (object.isArray()) {
    for (QPDFObjectHandle element : object.aitems()) {
      walk_value(pdf, object_number, element, path, needles, automaton, excluded, findings, walk_visited, depth + 1);
    }
  } else if (object.isDictionary()) {
    for (auto& [key, value] : object.ditems()) {
      walk_value(pdf, object_number, value, path + "/" + key_text(key), needles, automaton, excluded, findings,
                 walk_visited, depth + 1);
    }
  }
}

std::vector<LeakHit> search_object_strings_and_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids,
                                                       std::span<const Needle> needles,
                                                       const text::AhoCorasick& automaton,
                                                       std::vector<std::string>* unread) {
  const std::set<QPDFObjGen> excluded = excluded_ids(pdf, xmp_ids);
  const std::vector<QPDFObjectHandle> objects = pdf.getAllObjects();
  std::vector<LeakHit> findings;
  std::set<QPDFObjGen> walk_visited;
  for (QPDFObjectHandle object : objects) {
    if (excluded.contains(object.getObjGen())) continue;
    try {
      walk_object_for_strings(pdf, object.getObjectID(), object, "", needles, automaton, excluded, findings,
                              walk_visited, 0);
    } catch (const std::exception& e) {
      note_unread(unread, "object " + std::to_string(object.getObjectID()) + " (could not be read: " + e.what() + ")");
    }
  }
  for (QPDFObjectHandle stream : objects) {
    if (!stream.isStream() || excluded.contains(stream.getObjGen())) continue;
    try {
      QPDFObjectHandle dict = stream.getDict();
      if (dict.getKey("/Subtype").isNameAndEquals("/Image") || dict.getKey("/Type").isNameAndEquals("/Metadata") ||
          has_image_filter(dict.getKey("/Filter"))) {
        continue;
      }
      bool decoded = false;
      const std::string content = stream_content(stream, &decoded);
      const std::string location = stream_label(stream.getObjectID());
      if (!decoded && has_filters(stream)) note_unread(unread, location + " (could not be decoded)");
      if (content.empty()) continue;
      std::vector<bool> marked(needles.size(), false);
      size_t seen = 0;
      automaton.for_each_match(content, [&](const text::AcMatch& match) {
        if (!marked[match.pattern]) {
          marked[match.pattern] = true;
          ++seen;
          findings.push_back({needles[match.pattern].given, location});
        }
        return seen < needles.size();
      });
    } catch (const std::exception& e) {
      note_unread(unread, stream_label(stream.getObjectID()) + " (could not be read: " + e.what() + ")");
    }
  }
  return findings;
}

}  // namespace quorvane
