// The texts a reader or a tool gets from a file besides its pages: bookmark
// titles, the texts of notes and other annotations, link targets, page-label
// prefixes, layer names, scripts, the alternate texts of the structure
// tree and the strings of the trailer. Detection searches them like the pages, so that a value standing
// only there is found and removed too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class QPDF;

namespace quorvane {

// Where in the file a text stands, in the order the places are read.
enum class FilePlace : std::uint8_t { bookmarks, notes, links, page_labels, layers, scripts, alt_texts, trailer };

inline constexpr FilePlace kFilePlaces[] = {FilePlace::bookmarks,   FilePlace::notes,  FilePlace::links,
                                            FilePlace::page_labels, FilePlace::layers, FilePlace::scripts,
                                            FilePlace::alt_texts, FilePlace::trailer};

// "bookmarks", "notes", "links", "page_labels", "layers", "scripts", "alt_texts", "trailer".
std::string_view place_name(FilePlace place);

struct FileText {
  FilePlace place = FilePlace::bookmarks;
  // UTF-8, as a reader shows it: a text string decoded from its encoding, a
  // script's bytes taken as UTF-8.
  std::string text;
  bool operator==(const FileText&) const = default;
};

// Every such text of the document, place by place: outline titles; the
// /Contents, /T, /Subj and /RC of every annotation the pages list (replies
// and popups are annotations of their own); the /URI of the actions of
// annotations and outline items; the /P of page labels; the /Name of
// optional-content groups; the /JS of the document's named scripts, its open
// and additional actions, and the actions of pages, annotations, outline
// items and form fields; the /Alt, /ActualText and /E of structure elements;
// the strings written directly in the trailer.
// Empty texts are left out. Never throws: what cannot be read is passed over.
std::vector<FileText> read_file_texts(QPDF& pdf);

// The same for the file at `path`; the failure is the reader's text.
std::expected<std::vector<FileText>, std::string> read_file_texts(const std::filesystem::path& path);

}  // namespace quorvane
