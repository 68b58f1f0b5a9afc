// Hand-numbered PDF documents for tests of object-level cleaning: every object
// is given in PDF syntax, so a test can build cycles, unreferenced objects and
// entries of any type.
#pragma once

#include <sys/resource.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// One object: a value in PDF syntax ("<< /Type /Catalog >>"), with `stream`
// data when it is a stream (its dictionary then gets /Length, and /Filter
// /FlateDecode when `compressed`).
struct FixtureObject {
  std::string body;
  std::optional<std::string> stream;
  bool compressed = false;
};

// A PDF whose object i + 1 is objects[i], with a classic cross-reference
// table and a trailer of /Root 1 0 R, /Size and `trailer_extra` (PDF syntax
// of further entries, e.g. "/Info 9 0 R"). The data of compressed streams is
// deflated with qpdf.
std::string make_pdf_from_objects(const std::vector<FixtureObject>& objects, std::string_view trailer_extra = "");

// Objects 1 to 5 of a one-page document: catalog (with `catalog_extra`),
// page tree, page (with `page_extra`), its content stream showing "Hello",
// and its font /F1 (with `font_extra`); `more_fonts` adds entries to the
// page's font resources ("/F2 7 0 R"). A test appends objects from 6 on.
std::vector<FixtureObject> one_page_objects(std::string_view catalog_extra = "", std::string_view page_extra = "",
                                            std::string_view font_extra = "", std::string_view more_fonts = "");

// A PDF string holding exactly `bytes`, written in hexadecimal: "<FEFF0041>".
std::string pdf_hex_string(std::string_view bytes);

// The file as qpdf reads it.
std::unique_ptr<QPDF> load_pdf(const std::filesystem::path& path);

// A stream's data as stored, without decoding.
std::string stored_stream_data(QPDFObjectHandle stream);

// Runs `qpdf --check` on the file; its output when the check did not pass
// cleanly (exit status other than 0), none when it did.
std::optional<std::string> qpdf_check_failure(const std::filesystem::path& path);

// Lowers the process's file-size limit for its lifetime, so that writing a
// file larger than `bytes` fails with EFBIG (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace quorvane::testing
