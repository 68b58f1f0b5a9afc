// The walk over a document's structure tree that the cleaners share: every
// element once, in the order first reached, whatever cycles or depth the file
// gives the tree.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>

namespace quorvane {

// Whether the walk goes on into the /K of the element just visited.
enum class StructKids { enter, skip };

// What a /K that refers to an array is taken for.
enum class ReferencedKidArrays {
  // An array of kids like one written in place.
  entered,
  // A leaf: nothing below it is visited.
  passed_over,
};

using StructElementVisitor = std::function<StructKids(QPDFObjectHandle element)>;

// Levels below the root that the walk enters at the most: each element and
// each /K value (an array, and every array nested in it) takes one.
inline constexpr int kMaxStructTreeDepth = 63;

// Visits `root` and every dictionary its /K values lead to, each reference
// once, depth first in the order the kids stand; a dictionary written in place
// is visited as it sits (changing it changes the document). A reference to an
// object that is missing or no dictionary is passed over. The visitor gets
// the element as it was reached: indirect when reached through a reference.
void walk_struct_tree(QPDF& pdf, QPDFObjectHandle root, const StructElementVisitor& visit,
                      ReferencedKidArrays arrays = ReferencedKidArrays::entered);

}  // namespace quorvane
