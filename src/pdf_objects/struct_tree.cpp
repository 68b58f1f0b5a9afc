/*
 * Walks a structure tree depth first, with one StructTreeWalk per call holding the visitor, the
 * kid-array mode and the references already entered. element resolves a value to a dictionary,
 * hands it to the visitor and, unless told to skip, passes its /K to kids. kids steps through
 * arrays and sends each reference or in-place dictionary back to element. Each call adds one to
 * the depth, and both stop past kMaxStructTreeDepth.
 */
#include "pdf_objects/struct_tree.h"

#include "pdf_objects/qpdf_io.h"

#include <optional>
#include <set>

namespace quorvane {
namespace {

class StructTreeWalk {
 public:
  StructTreeWalk(QPDF& pdf, const StructElementVisitor& visit, ReferencedKidArrays arrays)
      : pdf_(pdf), visit_(visit), arrays_(arrays) {}

  void element(QPDFObjectHandle value, int depth) {
    if (depth > kMaxStructTreeDepth) return;
    // A reference is marked before it is resolved, so a cycle back to it, or a second kid naming
    // it, ends here. Dictionaries written in place have no id and are not tracked.
    if (value.isIndirect() && !visited_.insert(value.getObjGen()).second) return;
    std::optional<QPDFObjectHandle> dict = dictionary_of(value);
    if (!dict) return;
    if (visit_(*dict) == StructKids::skip) return;
    if (dict->hasKey("/K")) kids(dict->getKey("/K"), depth + 1);
  }

 private:
  std::optional<QPDFObjectHandle> dictionary_of(QPDFObjectHandle value) {
    if (value.isIndirect()) {
      // A missing or damaged reference fails in fetch_object, and the element is then passed over
      // without the exception leaving the walk.
      auto object = fetch_object(pdf_, value.getObjGen());
      if (!object || !object->isDictionary()) return std::nullopt;
      return *object;
    }
    if (value.isDictionary()) return value;
    return std::nullopt;
  }

  void kids(QPDFObjectHandle value, int depth) {
    if (depth > kMaxStructTreeDepth) return;
    // Tested before the value is resolved: a damaged reference then fails
    // only in fetch_object, which passes it over.
    if (arrays_ == ReferencedKidArrays::passed_over && value.isIndirect()) {
      // A referenced array then fails dictionary_of, so nothing below it is visited, while a
      // referenced dictionary is still visited.
      element(value, depth + 1);
    } else if (value.isArray()) {
      // Depth rises with each step: from a root at 0 with /K [ref], the kids call on the array
      // runs at 1, the kid at 2, and the referenced element is visited at 3.
      for (QPDFObjectHandle kid : value.aitems()) kids(kid, depth + 1);
    } else if (value.isIndirect() || value.isDictionary()) {
      element(value, depth + 1);
    }
  }

  QPDF& pdf_;
  const StructElementVisitor& visit_;
  const ReferencedKidArrays arrays_;
  // Lives for one walk only, because walk_struct_tree builds a new StructTreeWalk for each call.
  std::set<QPDFObjGen> visited_;
};

}  // namespace

void walk_struct_tree(QPDF& pdf, QPDFObjectHandle root, const StructElementVisitor& visit, ReferencedKidArrays arrays) {
  StructTreeWalk(pdf, visit, arrays).element(root, 0);
}

}  // namespace quorvane
