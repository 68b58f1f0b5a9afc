// Where a content stream draws its XObjects: the transformation that q, Q
// and cm leave in force at each Do, read with qpdf's content parser.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// An affine map as cm gives it: (x, y) goes to (a x + c y + e, b x + d y + f).
struct ContentMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const ContentMatrix&) const = default;
};

// `m` applied first, then `ctm`, as cm composes them.
ContentMatrix then(const ContentMatrix& m, const ContentMatrix& ctm);

// The six numbers of a /Matrix entry, or nothing when it is not one.
std::optional<ContentMatrix> matrix_of(QPDFObjectHandle array);

// Follows the graphics state's matrix through a content stream and hands
// each Do on to `drawn` with the matrix then in force (the XObject's unit
// square, or its form space, onto the stream's space).
class PlacementReader : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit PlacementReader(ContentMatrix start = {}) : ctm_(start) {}
  void handleObject(QPDFObjectHandle object) override;
  void handleEOF() override {}

 protected:
  virtual void drawn(const std::string& name, const ContentMatrix& ctm) = 0;
  // An inline picture (BI … EI) in the stream, drawn by the matrix then in force.
  virtual void inline_picture(const ContentMatrix&) {}

 private:
  ContentMatrix ctm_;
  std::vector<ContentMatrix> saved_;
  std::vector<QPDFObjectHandle> operands_;
};

}  // namespace quorvane
