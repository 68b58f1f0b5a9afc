/*
 * Searches the strings of the saved file's objects and trailer, then the content of its streams,
 * for the needles, and records each hit with a location that names the holding object and the key
 * path to the string. walk_strings and walk_value call each other: walk_strings sorts a value into
 * string, array or dictionary, and walk_value follows an indirect reference into the object it
 * names, which then becomes the holder. One walk_visited set serves the whole object loop, so each
 * indirect reference is followed at most once per pass. The excluded set (XMP streams, an indirect
 * /Info and the page tree's annotations) is computed once and is never entered. Streams are
 * searched after all strings, with kept_streams able to mark needles as already seen for a given
 * stream.
 */
#include "verify/object_pass.h"

#include "text/reading.h"
#include "text/utf.h"
#include "verify/pass_support.h"

#include <optional>

namespace quorvane {
namespace {

using namespace verify_support;

std::string stream_label(int object_number) { return "object " + std::to_string(object_number) + " stream"; }

std::string object_label(int object_number) { return "object " + std::to_string(object_number); }

// Where a string was found: what holds it ("object 12", "trailer") and the
// keys that lead to it.
std::string location(const std::string& holder, const std::string& path) { return holder + " " + path; }

// Declared ahead because walk_value and walk_strings call each other.
void walk_strings(QPDF& pdf, const std::string& holder, QPDFObjectHandle object, const std::string& path,
                  std::span<const Needle> needles, const text::AhoCorasick& automaton,
                  const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                  std::set<QPDFObjGen>& walk_visited, int depth);

void walk_value(QPDF& pdf, const std::string& holder, QPDFObjectHandle value, const std::string& path,
                std::span<const Needle> needles, const text::AhoCorasick& automaton,
                const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                std::set<QPDFObjGen>& walk_visited, int depth) {
  // Both halves of the recursion check the depth, so a cyclic or very deep structure stops at
  // kMaxWalkDepth rather than overflowing the stack.
  if (depth > kMaxWalkDepth) return;
  // A direct value lies inside the current holder, so it keeps the holder's label and path.
  if (!value.isIndirect()) {
    walk_strings(pdf, holder, value, path, needles, automaton, excluded, findings, walk_visited, depth);
    return;
  }
  const QPDFObjGen target = value.getObjGen();
  // An excluded target is never entered, even through a reference. A target already in
  // walk_visited (insert returns false) adds nothing on a second reference.
  if (excluded.contains(target) || !walk_visited.insert(target).second) return;
  QPDFObjectHandle resolved = pdf.getObject(target);
  if (resolved.isNull()) return;
  // The path carries on from the referrer while the holder becomes the target: a string reached
  // from object 4 through /Names into object 9 is located "object 9 /Names…".
  walk_strings(pdf, object_label(target.getObj()), resolved, path, needles, automaton, excluded, findings,
               walk_visited, depth + 1);
}

// Three stages share one mask, so each needle is reported at most once per string: automaton
// matches on the raw bytes, then digit-only numbers, then the UTF-16 text when the string starts
// with a byte-order mark.
void search_string(const std::string& holder, const std::string& bytes, const std::string& path,
                   std::span<const Needle> needles, const text::AhoCorasick& automaton,
                   std::vector<LeakHit>& findings) {
  std::vector<bool> marked(needles.size(), false);
  automaton.for_each_match(bytes, [&](const text::AcMatch& match) {
    if (!marked[match.pattern]) {
      marked[match.pattern] = true;
      findings.push_back({needles[match.pattern].given, location(holder, path)});
    }
    // Returning true keeps the automaton scanning to the end of the string.
    return true;
  });
  // A number written without its separators ("tel:+16025550134").
  for (size_t n = 0; n < needles.size(); ++n) {
    // Only needles the automaton missed are tried as whole numbers.
    if (!marked[n] && text::contains_whole_number(bytes, needles[n].digits, needles[n].country_code)) {
      marked[n] = true;
      findings.push_back({needles[n].given, location(holder, path)});
    }
  }
  // A byte-order mark needs two bytes.
  if (bytes.size() <= 1) return;
  std::optional<std::string> decoded;
  const char* label = nullptr;
  if (bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    decoded = text::decode_utf16_be(bytes);
    // The label is appended to the location so the report tells that the hit came from decoded
    // text.
    label = " (UTF-16-BE)";
  } else if (bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    decoded = text::decode_utf16_le(bytes);
    label = " (UTF-16-LE)";
  }
  // Strings with no byte-order mark end here.
  if (!decoded) return;
  const std::string folded = text::matching_form(*decoded);
  // Only needles found in neither raw-byte stage are reported from the decoded form.
  for (size_t n = 0; n < needles.size(); ++n) {
    if (!marked[n] && holds_needle(folded, needles[n])) {
      findings.push_back({needles[n].given, location(holder, path) + label});
    }
  }
}

// Strings are searched, arrays and dictionaries are recursed into, and every other kind of value
// is passed over.
void walk_strings(QPDF& pdf, const std::string& holder, QPDFObjectHandle object, const std::string& path,
                  std::span<const Needle> needles, const text::AhoCorasick& automaton,
                  const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                  std::set<QPDFObjGen>& walk_visited, int depth) {
  if (depth > kMaxWalkDepth) return;
  if (object.isString()) {
    search_string(holder, object.getStringValue(), path, needles, automaton, findings);
  } else if (object.isArray()) {
    for (QPDFObjectHandle element : object.aitems()) {
      walk_value(pdf, holder, element, path, needles, automaton, excluded, findings, walk_visited, depth + 1);
    }
  } else if (object.isDictionary()) {
    for (auto& [key, value] : object.ditems()) {
      // The key is appended to the path: key /Title under path "/Outlines" gives
      // "/Outlines/Title".
      walk_value(pdf, holder, value, path + "/" + key_text(key), needles, automaton, excluded, findings,
                 walk_visited, depth + 1);
    }
  }
}

// The trailer is no object of the file, so the walk over the objects never
// reaches the strings written in it. What it refers to is an object of its
// own, searched (or left out) in its turn; document information written in
// the trailer is the information pass's.
void walk_trailer_strings(QPDF& pdf, std::span<const Needle> needles, const text::AhoCorasick& automaton,
                          const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings) {
  std::set<QPDFObjGen> walk_visited;
  for (auto& [key, value] : pdf.getTrailer().ditems()) {
    // Indirect values are objects of their own and are reached by the object loop. /Info is
    // skipped here even when it is written directly in the trailer.
    if (value.isIndirect() || key == "/Info") continue;
    const std::string path = std::string("/").append(key_text(key));
    walk_strings(pdf, "trailer", value, path, needles, automaton, excluded, findings, walk_visited, 1);
  }
}

std::set<QPDFObjGen> excluded_ids(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids) {
  std::set<QPDFObjGen> excluded = xmp_ids;
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  // A direct /Info has no id. walk_trailer_strings skips it by key instead.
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

void walk_object_for_strings(QPDF& pdf, int object_number, QPDFObjectHandle object, const std::string& path,
                             std::span<const Needle> needles, const text::AhoCorasick& automaton,
                             const std::set<QPDFObjGen>& excluded, std::vector<LeakHit>& findings,
                             std::set<QPDFObjGen>& walk_visited, int depth) {
  walk_strings(pdf, object_label(object_number), object, path, needles, automaton, excluded, findings, walk_visited,
               depth);
}

void collect_annotation_ids(QPDF& pdf, QPDFObjGen node_id, std::set<QPDFObjGen>& annotations,
                            std::set<QPDFObjGen>& visited, int depth) {
  // The visited set stops a /Kids cycle, and depth beyond 63 stops a very deep tree.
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
      // Only indirect annotations have an id to exclude. Direct ones stay in their page's strings.
      if (annotation.isIndirect()) annotations.insert(annotation.getObjGen());
    }
  }
}

std::vector<LeakHit> search_object_strings_and_streams(QPDF& pdf, const std::set<QPDFObjGen>& xmp_ids,
                                                       std::span<const Needle> needles,
                                                       const text::AhoCorasick& automaton,
                                                       std::vector<std::string>* unread,
                                                       const std::map<QPDFObjGen, std::vector<bool>>& kept_streams) {
  // The excluded set is computed once and shared by the string loop and the stream loop.
  const std::set<QPDFObjGen> excluded = excluded_ids(pdf, xmp_ids);
  const std::vector<QPDFObjectHandle> objects = pdf.getAllObjects();
  std::vector<LeakHit> findings;
  std::set<QPDFObjGen> walk_visited;
  for (QPDFObjectHandle object : objects) {
    if (excluded.contains(object.getObjGen())) continue;
    // A failure inside one object is noted in unread and the loop moves on, so one bad object does
    // not end the pass.
    try {
      walk_object_for_strings(pdf, object.getObjectID(), object, "", needles, automaton, excluded, findings,
                              walk_visited, 0);
    } catch (const std::exception& e) {
      note_unread(unread, "object " + std::to_string(object.getObjectID()) + " (could not be read: " + e.what() + ")");
    }
  }
  // The trailer is not among getAllObjects, so its strings are walked separately here.
  try {
    walk_trailer_strings(pdf, needles, automaton, excluded, findings);
  } catch (const std::exception& e) {
    note_unread(unread, std::string("trailer (could not be read: ") + e.what() + ")");
  }
  for (QPDFObjectHandle stream : objects) {
    if (!stream.isStream() || excluded.contains(stream.getObjGen())) continue;
    try {
      QPDFObjectHandle dict = stream.getDict();
      // Image streams, /Metadata streams and streams behind an image codec are not searched here.
      if (dict.getKey("/Subtype").isNameAndEquals("/Image") || dict.getKey("/Type").isNameAndEquals("/Metadata") ||
          has_image_filter(dict.getKey("/Filter"))) {
        continue;
      }
      bool decoded = false;
      const std::string content = stream_content(stream, &decoded);
      const std::string location = stream_label(stream.getObjectID());
      // When filters fail, the stored bytes are still searched, but the stream is also named in
      // unread.
      if (!decoded && has_filters(stream)) note_unread(unread, location + " (could not be decoded)");
      if (content.empty()) continue;
      std::vector<bool> marked(needles.size(), false);
      // The needles every page drawing this stream keeps count as seen.
      if (auto kept = kept_streams.find(stream.getObjGen()); kept != kept_streams.end()) marked = kept->second;
      size_t seen = static_cast<size_t>(std::count(marked.begin(), marked.end(), true));
      automaton.for_each_match(content, [&](const text::AcMatch& match) {
        if (!marked[match.pattern]) {
          marked[match.pattern] = true;
          ++seen;
          findings.push_back({needles[match.pattern].given, location});
        }
        // The scan stops once every needle is seen: with 3 needles and 2 pre-marked, the first
        // match of the third ends it.
        return seen < needles.size();
      });
    } catch (const std::exception& e) {
      note_unread(unread, stream_label(stream.getObjectID()) + " (could not be read: " + e.what() + ")");
    }
  }
  return findings;
}

// True as soon as any dictionary object has a /Thumb key.
bool holds_thumbnails(QPDF& pdf) {
  try {
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
      if (object.isDictionary() && object.hasKey("/Thumb")) return true;
    }
  } catch (const std::exception&) {
    // A file whose objects cannot be listed counts as holding thumbnails.
    return true;
  }
  return false;
}

}  // namespace quorvane
