/*
 * Builds PDF bytes by hand: make_raw_pdf numbers the bodies it is given and writes the header,
 * objects, cross-reference table and trailer around them, while raw_stream and the font helpers
 * supply bodies and make_one_page_pdf puts them at the fixed object numbers the header lists.
 * make_sparse_pdf instead makes a large file on disk that holds almost no data.
 */
#include "support/form_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvane::testing {

std::string make_raw_pdf(const std::vector<std::string>& objects) {
  // The second line is a comment of bytes above 127, so tools treat the file as binary.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the "N 0 obj" header, because the cross-reference entry must
    // point at the object's first byte.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Entry 0 is the head of the free list, so the table and the trailer's /Size count
  // objects.size() + 1 entries.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // Offsets are zero-padded to ten digits so each entry is 20 bytes; an offset of 15 gives
    // "0000000015 00000 n \n".
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string raw_stream(const std::string& data, const std::string& entries) {
  // /Length counts only `data`; the newline before endstream is not part of the stream.
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string helvetica_font() {
  return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
}

std::string unmapped_font(int glyph_object) {
  // A Type 3 font: its one glyph, a filled box, has a name that carries no
  // Unicode; code 0 gets no code-point fallback either, code 1 reads as U+0001.
  return "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 700] "
         "/Resources << >> /FirstChar 0 /LastChar 1 /Widths [500 500] "
         "/Encoding << /Type /Encoding /Differences [0 /g0 /g0] >> /CharProcs << /g0 " +
         std::to_string(glyph_object) + " 0 R >> >>";
}

// d1 declares width 500 and the box 0 0 500 700, and "re f" fills that box, so the glyph takes the
// text's fill colour.
std::string unmapped_glyph() { return raw_stream("500 0 0 0 500 700 d1 0 0 500 700 re f"); }

std::string make_one_page_pdf(const RawPage& page) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + page.catalog_entries + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F0 6 0 R >> >> "
      "/Contents 4 0 R " +
          page.page_entries + " >>",
      raw_stream(page.content),
      helvetica_font(),
      unmapped_font(7),
      unmapped_glyph(),
  };
  // Extra objects follow object 7, so the first is numbered kFirstExtraObject.
  objects.insert(objects.end(), page.extra_objects.begin(), page.extra_objects.end());
  return make_raw_pdf(objects);
}

void make_sparse_pdf(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  // ftruncate past the five written bytes extends the file with a hole, so it reports `size` bytes
  // without storing them; a size below 5 would cut the header short.
  const bool ok = ::write(fd, "%PDF-", 5) == 5 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot size " + path.string());
}

}  // namespace quorvane::testing
