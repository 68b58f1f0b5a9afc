#include "pdf_objects/file_texts.h"

#include "pdf_objects/annot_strings.h"
#include "pdf_objects/qpdf_io.h"
#include "pdf_objects/struct_tree.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <set>

namespace quorvane {
namespace {

constexpr int kMaxDepth = 63;

// The entry of a dictionary; null for anything else, which qpdf would
// otherwise warn about (and the verifier report as unread).
QPDFObjectHandle entry(QPDFObjectHandle value, const char* key) {
  return value.isDictionary() ? value.getKey(key) : QPDFObjectHandle::newNull();
}

class Reader {
 public:
  explicit Reader(QPDF& pdf) : pdf_(pdf) {}

  std::vector<FileText> read() {
    QPDFObjectHandle root = pdf_.getTrailer().getKey("/Root");
    if (!root.isDictionary()) return {};
    guarded([&] { outline(entry(root.getKey("/Outlines"), "/First"), 0); });
    guarded([&] { annotations_and_pages(); });
    guarded([&] { page_labels(root.getKey("/PageLabels"), 0); });
    guarded([&] { layers(root.getKey("/OCProperties")); });
    guarded([&] { scripts(root); });
    guarded([&] { alternate_texts(root.getKey("/StructTreeRoot")); });
    guarded([&] { trailer_strings(pdf_.getTrailer(), 0); });
    return std::move(texts_);
  }

 private:
  // One place failing to read leaves what the others hold.
  template <typename Read>
  static void guarded(Read&& read) {
    try {
      read();
    } catch (const std::exception&) {
    }
  }

  bool first_visit(QPDFObjectHandle value) {
    return !value.isIndirect() || visited_.insert(value.getObjGen()).second;
  }

  void add(FilePlace place, QPDFObjectHandle value) {
    std::string text;
    if (value.isString()) {
      text = value.getUTF8Value();
    } else if (value.isStream()) {
      // A text stream reads like a text string: UTF-16BE after its mark, else bytes.
      const std::optional<std::string> bytes = decoded_or_stored(value);
      if (!bytes) return;
      text = QPDFObjectHandle::newString(*bytes).getUTF8Value();
    }
    if (!text.empty()) texts_.push_back({place, std::move(text)});
  }

  void outline(QPDFObjectHandle item, int depth) {
    // Siblings are followed in a loop, so a long flat outline is read whole.
    for (; depth <= kMaxDepth && item.isDictionary() && first_visit(item); item = item.getKey("/Next")) {
      add(FilePlace::bookmarks, item.getKey("/Title"));
      action(item.getKey("/A"), 0);
      outline(item.getKey("/First"), depth + 1);
    }
  }

  // An action and the actions it runs next: its link target and its script.
  void action(QPDFObjectHandle value, int depth) {
    if (depth > kMaxDepth) return;
    if (value.isArray()) {
      for (QPDFObjectHandle next : value.aitems()) action(next, depth + 1);
      return;
    }
    if (!value.isDictionary() || !first_visit(value)) return;
    if (value.getKey("/S").isNameAndEquals("/URI")) add(FilePlace::links, value.getKey("/URI"));
    add(FilePlace::scripts, value.getKey("/JS"));
    action(value.getKey("/Next"), depth + 1);
  }

  void additional_actions(QPDFObjectHandle dict) {
    if (!dict.isDictionary()) return;
    for (auto& [trigger, value] : dict.ditems()) action(value, 0);
  }

  void annotations_and_pages() {
    for (const NodeAnnotations& node : page_tree_annotations(pdf_)) {
      for (QPDFObjectHandle annotation : node.annotations) {
        if (!annotation.isDictionary() || !first_visit(annotation)) continue;
        for (const char* key : {"/Contents", "/T", "/Subj", "/RC"}) add(FilePlace::notes, annotation.getKey(key));
        action(annotation.getKey("/A"), 0);
        additional_actions(annotation.getKey("/AA"));
      }
    }
    page_actions(entry(pdf_.getTrailer().getKey("/Root"), "/Pages"), 0);
  }

  // The additional actions of every node of the page tree, read as it
  // stands: the tree is not repaired on the way, as a reader of all pages would.
  void page_actions(QPDFObjectHandle node, int depth) {
    if (depth > kMaxDepth || !node.isDictionary() || !first_visit(node)) return;
    additional_actions(node.getKey("/AA"));
    if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) page_actions(kid, depth + 1);
    }
  }

  void page_labels(QPDFObjectHandle node, int depth) {
    if (depth > kMaxDepth || !node.isDictionary() || !first_visit(node)) return;
    if (QPDFObjectHandle nums = node.getKey("/Nums"); nums.isArray()) {
      for (int i = 1; i < nums.getArrayNItems(); i += 2) {
        if (QPDFObjectHandle label = nums.getArrayItem(i); label.isDictionary()) {
          add(FilePlace::page_labels, label.getKey("/P"));
        }
      }
    }
    if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) page_labels(kid, depth + 1);
    }
  }

  void layers(QPDFObjectHandle properties) {
    if (!properties.isDictionary()) return;
    QPDFObjectHandle groups = properties.getKey("/OCGs");
    if (!groups.isArray()) return;
    for (QPDFObjectHandle group : groups.aitems()) {
      if (group.isDictionary() && first_visit(group)) add(FilePlace::layers, group.getKey("/Name"));
    }
  }

  void named_scripts(QPDFObjectHandle node, int depth) {
    if (depth > kMaxDepth || !node.isDictionary() || !first_visit(node)) return;
    if (QPDFObjectHandle names = node.getKey("/Names"); names.isArray()) {
      for (int i = 1; i < names.getArrayNItems(); i += 2) action(names.getArrayItem(i), 0);
    }
    if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) named_scripts(kid, depth + 1);
    }
  }

  void form_fields(QPDFObjectHandle fields, int depth) {
    if (depth > kMaxDepth || !fields.isArray()) return;
    for (QPDFObjectHandle field : fields.aitems()) {
      if (!field.isDictionary()) continue;
      // A field may also be the annotation that shows it, already read.
      additional_actions(field.getKey("/AA"));
      action(field.getKey("/A"), 0);
      if (!field.isIndirect() || fields_.insert(field.getObjGen()).second) form_fields(field.getKey("/Kids"), depth + 1);
    }
  }

  void scripts(QPDFObjectHandle root) {
    guarded([&] { named_scripts(entry(root.getKey("/Names"), "/JavaScript"), 0); });
    guarded([&] {
      // An array is a destination, not an action.
      if (QPDFObjectHandle open = root.getKey("/OpenAction"); open.isDictionary()) action(open, 0);
    });
    guarded([&] { additional_actions(root.getKey("/AA")); });
    guarded([&] { form_fields(entry(root.getKey("/AcroForm"), "/Fields"), 0); });
  }

  // The strings a producer writes into the trailer itself (a client
  // reference, an owner). The trailer's objects (/Root, /Info, /Encrypt) are
  // read as what they are elsewhere, so only its direct values are taken;
  // /ID is a pair of binary digests.
  void trailer_strings(QPDFObjectHandle value, int depth) {
    if (depth > kMaxDepth || value.isIndirect()) return;
    if (value.isString()) {
      add(FilePlace::trailer, value);
    } else if (value.isArray()) {
      for (QPDFObjectHandle item : value.aitems()) trailer_strings(item, depth + 1);
    } else if (value.isDictionary()) {
      for (auto& [key, item] : value.ditems()) {
        if (depth > 0 || key != "/ID") trailer_strings(item, depth + 1);
      }
    }
  }

  void alternate_texts(QPDFObjectHandle root) {
    if (root.isNull()) return;
    walk_struct_tree(pdf_, root, [this](QPDFObjectHandle element) {
      for (const char* key : {"/Alt", "/ActualText", "/E"}) add(FilePlace::alt_texts, element.getKey(key));
      return StructKids::enter;
    });
  }

  QPDF& pdf_;
  std::vector<FileText> texts_;
  std::set<QPDFObjGen> visited_;
  std::set<QPDFObjGen> fields_;
};

}  // namespace

std::string_view place_name(FilePlace place) {
  static constexpr std::string_view kNames[] = {"bookmarks", "notes",   "links",    "page_labels",
                                                "layers",    "scripts", "alt_texts", "trailer"};
  const auto index = static_cast<std::size_t>(place);
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

std::vector<FileText> read_file_texts(QPDF& pdf) {
  try {
    return Reader(pdf).read();
  } catch (const std::exception&) {
    return {};
  }
}

std::expected<std::vector<FileText>, std::string> read_file_texts(const std::filesystem::path& path) {
  try {
    QPDF pdf;
    if (auto parsed = parse_pdf_file(pdf, path); !parsed) return std::unexpected(std::move(parsed.error()));
    return read_file_texts(pdf);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quorvane
