/*
 * Turns /Matrix arrays into matrices, composes them, and follows q, Q and cm through parsed
 * content to report each Do and inline picture with the matrix then in force; operands gather
 * until an operator, which reads and then clears them.
 */
#include "pdf_objects/placements.h"

#include <algorithm>

namespace quorvane {

ContentMatrix then(const ContentMatrix& m, const ContentMatrix& ctm) {
  // Row-vector product m·ctm: with m a translation by e = 10 and ctm a scale by 2, the result's e
  // is 10·2 + 0 + 0 = 20.
  return {m.a * ctm.a + m.b * ctm.c,         m.a * ctm.b + m.b * ctm.d,        m.c * ctm.a + m.d * ctm.c,
          m.c * ctm.b + m.d * ctm.d,         m.e * ctm.a + m.f * ctm.c + ctm.e, m.e * ctm.b + m.f * ctm.d + ctm.f};
}

std::optional<ContentMatrix> matrix_of(QPDFObjectHandle array) {
  if (!array.isArray() || array.getArrayNItems() != 6) return std::nullopt;
  double n[6];
  for (int i = 0; i < 6; ++i) {
    QPDFObjectHandle item = array.getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    n[i] = item.getNumericValue();
  }
  return ContentMatrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

void PlacementReader::handleObject(QPDFObjectHandle object) {
  if (object.isInlineImage()) inline_picture(ctm_);
  if (!object.isOperator()) {
    operands_.push_back(object);
    return;
  }
  const std::string op = object.getOperatorValue();
  if (op == "q") {
    saved_.push_back(ctm_);
  } else if (op == "Q") {
    // An unmatched Q leaves the matrix as it is.
    if (!saved_.empty()) ctm_ = saved_.back(), saved_.pop_back();
  } else if (op == "cm" && operands_.size() == 6 &&
             std::all_of(operands_.begin(), operands_.end(), [](auto& o) { return o.isNumber(); })) {
    const auto n = [&](size_t i) { return operands_[i].getNumericValue(); };
    // A cm with other than six numbers changes nothing, though its operands are still cleared
    // below.
    ctm_ = then(ContentMatrix{n(0), n(1), n(2), n(3), n(4), n(5)}, ctm_);
  } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
    drawn(operands_[0].getName(), ctm_);
  }
  operands_.clear();
}

}  // namespace quorvane
