// The structure-tree walk: which elements it reaches, in which order, and
// where cycles, depth and the forms a /K takes stop it.
#include "pdf_objects/struct_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using ::testing::ElementsAreArray;

QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

// An element titled `title`, as an object of its own.
QPDFObjectHandle element(QPDF& pdf, const std::string& title, const std::string& entries = "") {
  return pdf.makeIndirectObject(parse("<< /S /P /T (" + title + ") " + entries + " >>"));
}

// Each element reached, by its title; "(in place)" after one written where it sits.
std::vector<std::string> titles_reached(QPDF& pdf, QPDFObjectHandle root, ReferencedKidArrays arrays) {
  std::vector<std::string> reached;
  walk_struct_tree(
      pdf, root,
      [&reached](QPDFObjectHandle found) {
        QPDFObjectHandle title = found.getKey("/T");
        reached.push_back((title.isString() ? title.getStringValue() : "?") +
                          (found.isIndirect() ? "" : " (in place)"));
        return found.getKey("/QvSkipKids").isBool() ? StructKids::skip : StructKids::enter;
      },
      arrays);
  return reached;
}

// "e{index}", the title of a chain's element. (Appended, not added to a
// literal: GCC 12 warns wrongly about the latter.)
std::string chain_title(int index) { return std::string(1, 'e').append(std::to_string(index)); }

// e0 ... e{count - 1}: the titles of a chain as deep as `count`.
std::vector<std::string> chain_titles(int count) {
  std::vector<std::string> titles;
  for (int i = 0; i < count; ++i) titles.push_back(chain_title(i));
  return titles;
}

// A chain of `length` elements, each the only kid of the one before; with
// `in_arrays` each /K is a one-element array.
QPDFObjectHandle chain(QPDF& pdf, int length, bool in_arrays) {
  QPDFObjectHandle first = element(pdf, chain_title(0));
  QPDFObjectHandle last = first;
  for (int i = 1; i < length; ++i) {
    QPDFObjectHandle next = element(pdf, chain_title(i));
    last.replaceKey("/K", in_arrays ? QPDFObjectHandle::newArray({next}) : next);
    last = next;
  }
  return first;
}

TEST(StructTreeWalk, ReachesEachElementOnceWithinTheDepthBound) {
  struct Case {
    const char* name;
    std::function<QPDFObjectHandle(QPDF&)> root;
    std::vector<std::string> reached;
    ReferencedKidArrays arrays = ReferencedKidArrays::entered;
  };
  const std::vector<Case> cases = {
      {"a cycle of references is entered once",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         QPDFObjectHandle a = element(pdf, "a");
         QPDFObjectHandle b = element(pdf, "b");
         QPDFObjectHandle c = element(pdf, "c");
         root.replaceKey("/K", QPDFObjectHandle::newArray({a, b}));
         a.replaceKey("/K", QPDFObjectHandle::newArray({b, parse("<< /T (inline) >>")}));
         a.getKey("/K").getArrayItem(1).replaceKey("/K", c);
         b.replaceKey("/K", QPDFObjectHandle::newArray({a, root}));
         c.replaceKey("/K", root);
         return root;
       },
       {"root", "a", "b", "inline (in place)", "c"}},
      {"an element that is its own kid",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         root.replaceKey("/K", root);
         return root;
       },
       {"root"}},
      {"/K as a dictionary in place, an array, a reference and marked-content ids",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         root.replaceKey("/K", parse("<< /T (dict) /K [3 << /T (in array) >> 4] >>"));
         root.getKey("/K").getKey("/K").getArrayItem(1).replaceKey("/K", element(pdf, "referenced"));
         return root;
       },
       {"root", "dict (in place)", "in array (in place)", "referenced"}},
      {"a nested array is entered",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         root.replaceKey("/K", parse("[[<< /T (deep) >>] << /T (shallow) >>]"));
         return root;
       },
       {"root", "deep (in place)", "shallow (in place)"}},
      {"a root written in place",
       [](QPDF& pdf) {
         QPDFObjectHandle root = parse("<< /T (root) >>");
         root.replaceKey("/K", element(pdf, "kid"));
         return root;
       },
       {"root (in place)", "kid"}},
      {"references to a missing object and to a non-dictionary are passed over",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         root.replaceKey("/K",
                         QPDFObjectHandle::newArray(
                             {pdf.getObject(9999, 0), pdf.makeIndirectObject(parse("(text)")), element(pdf, "after")}));
         return root;
       },
       {"root", "after"}},
      {"an element whose kids the visitor skips",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         QPDFObjectHandle skipped = element(pdf, "skipped", "/QvSkipKids true");
         skipped.replaceKey("/K", element(pdf, "hidden"));
         root.replaceKey("/K", QPDFObjectHandle::newArray({skipped, element(pdf, "next")}));
         return root;
       },
       {"root", "skipped", "next"}},
      {"a referenced array of kids, entered",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         root.replaceKey("/K", pdf.makeIndirectObject(QPDFObjectHandle::newArray({element(pdf, "listed")})));
         return root;
       },
       {"root", "listed"}},
      {"a referenced array of kids, passed over",
       [](QPDF& pdf) {
         QPDFObjectHandle root = element(pdf, "root");
         root.replaceKey("/K", pdf.makeIndirectObject(QPDFObjectHandle::newArray({element(pdf, "listed")})));
         return root;
       },
       {"root"},
       ReferencedKidArrays::passed_over},
      // Each element and each /K value take a level: element k of a chain of
      // single kids stands at level 2k, of one-element arrays at level 3k.
      {"a deep chain of single kids", [](QPDF& pdf) { return chain(pdf, 40, false); }, chain_titles(32)},
      {"a deep chain of one-element arrays", [](QPDF& pdf) { return chain(pdf, 40, true); }, chain_titles(22)},
      {"a deep chain, referenced arrays passed over", [](QPDF& pdf) { return chain(pdf, 40, false); }, chain_titles(32),
       ReferencedKidArrays::passed_over},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF pdf;
    pdf.emptyPDF();
    EXPECT_THAT(titles_reached(pdf, c.root(pdf), c.arrays), ElementsAreArray(c.reached));
  }
}

}  // namespace
}  // namespace quorvane
