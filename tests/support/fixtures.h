// Small PDF documents built in code for tests that must show exact behaviour.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QPDFWriter;

namespace quorvane::testing {

// One text object: BT /F1 size Tf x y Td (text) Tj ET. `text` is UTF-8 and is
// written in WinAnsi encoding, so it may hold Latin-1 letters such as «é».
// A text turned by `degrees` (a multiple of 90, counter-clockwise in page
// space) is placed with a Tm instead, starting at (x, y).
struct FixtureText {
  std::string text;
  double x = 72;
  double y = 720;
  double size = 12;
  int degrees = 0;
};

struct FixturePage {
  double width = 612;
  double height = 792;
  int rotate = 0;
  std::vector<FixtureText> texts;
  // Raw content operators appended after the text objects.
  std::string extra_content;
  // Annotation dictionaries in PDF syntax, e.g.
  // "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://x) >> >>".
  std::vector<std::string> annotations;
  // Entries set on the page dictionary over the defaults, in PDF syntax, e.g.
  // "/CropBox [0 300 612 792]" or "/MediaBox [100 100 712 892]".
  std::string page_entries;
};

// A page turned by `rotate` degrees (a multiple of 90) whose lines read
// upright on screen: each line's x and y are where it starts on the page as
// shown (points from the shown lower-left corner of the width by height
// media box), and it is drawn turned against the page's turn.
FixturePage upright_page(int rotate, std::vector<FixtureText> lines, double width = 612, double height = 792);

// Writes the writer's document, with the options already set on it, to
// memory and returns the bytes.
std::string written_bytes(QPDFWriter& writer);

// The bytes of a PDF with these pages (Helvetica as /F1 on every page).
std::string make_pdf(const std::vector<FixturePage>& pages);

// `pdf` encrypted (AES-256) so that it opens only with `user_password`.
std::string make_encrypted_pdf(const std::string& pdf, const std::string& user_password);

// A fresh directory under the system temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to a file named `name` inside the directory and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// Sets an environment variable (removes it when `value` is null) for the
// lifetime of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// ../shared/corpus next to the repository, when it is there.
std::optional<std::filesystem::path> corpus_dir();

// Every *.pdf below `dir`, sorted by path.
std::vector<std::filesystem::path> pdf_files_under(const std::filesystem::path& dir);

// The names of the entries of `folder` (hidden ones too), sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

std::string read_file(const std::filesystem::path& path);

}  // namespace quorvane::testing
