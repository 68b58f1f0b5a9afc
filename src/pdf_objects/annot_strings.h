// The text an annotation carries in the file: every string of its dictionary
// and of the actions it runs, read through the object model. The verifier
// searches them and the annotation strip decides by them.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// One string value of an annotation.
struct AnnotationString {
  // The keys that lead to it, joined by "/" ("Subj", "A/Next/URI"); array
  // positions add nothing.
  std::string key_path;
  // The ways the value reads as text, UTF-8: as a PDF text string, and its
  // bytes taken as UTF-8 when that differs (one or two entries).
  std::vector<std::string> texts;
  // Whether it lies in the action the annotation runs when activated (/A),
  // which a link can lose without losing its place.
  bool in_action = false;
};

// Every string of the annotation dictionary, in the order Contents, T, NM,
// then the other keys in the dictionary's order; nested arrays and
// dictionaries are entered, and so are referenced actions (/A, /AA, /Next
// chains), file specifications and the text streams of /RC and /JS. Other
// objects it refers to (its page, parent, popup, the annotation it replies
// to, its appearance streams) are searched on their own and are not entered;
// written in place, they are part of it and are. Never throws.
std::vector<AnnotationString> annotation_strings(QPDFObjectHandle annotation);

// The appearance streams of the annotation in every state: normal, rollover
// and down (/N, /R, /D), each a stream or a dictionary of streams by state
// (on and off of a check box), in that order. Never throws.
std::vector<QPDFObjectHandle> appearance_streams(QPDFObjectHandle annotation);

// The /Annots of one node of the page tree.
struct NodeAnnotations {
  // 1-based, for the pages (nodes without /Kids); none for inner nodes.
  std::optional<std::uint64_t> page_number;
  // The /Annots entries in order, whatever their kind, so that positions are
  // the annotation indices a viewer numbers.
  std::vector<QPDFObjectHandle> annotations;
};

// Every node of the page tree that has an /Annots array, in page order: the
// same nodes whose annotations the object pass leaves to the annotation pass
// (64 levels at most, each node once). Never throws.
std::vector<NodeAnnotations> page_tree_annotations(QPDF& pdf);

}  // namespace quorvane
