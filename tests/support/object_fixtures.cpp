/*
 * Builds small PDF files byte by byte from objects given in PDF syntax, and provides the checks
 * tests run on the results: loading with qpdf, reading a stream's stored bytes, and running the
 * qpdf command-line check. make_pdf_from_objects numbers the objects from 1 in the order given and
 * builds the cross-reference table from the byte offsets it records as it writes.
 * one_page_objects' fixed references (2 0 R to 5 0 R) therefore hold only when its five objects
 * come first. FileSizeLimit changes process-wide state from its construction until its
 * destruction.
 */
#include "support/object_fixtures.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace quorvane::testing {
namespace {

// Pushes the data through a Pl_Flate stage into a Pl_Buffer; finish() flushes the compressor, and
// only after it does the buffer hold the whole deflated result.
std::string deflate(std::string_view data) {
  Pl_Buffer buffer("deflated");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  std::shared_ptr<Buffer> out = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
}

// "<< /A 1" of "<< /A 1 >>": the dictionary without its closing brackets.
std::string open_dictionary(const std::string& body) {
  // The last ">>" is taken, so nested dictionaries survive: "<< /A << /B 1 >> >>" becomes "<< /A
  // << /B 1 >> ".
  const size_t close = body.rfind(">>");
  if (close == std::string::npos) throw std::invalid_argument("a stream needs a dictionary: " + body);
  return body.substr(0, close);
}

}  // namespace

std::string make_pdf_from_objects(const std::vector<FixtureObject>& objects, std::string_view trailer_extra) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    const FixtureObject& object = objects[i];
    // Each offset is taken before the "N 0 obj" line is written, because the cross-reference table
    // must point at that line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n";
    if (object.stream) {
      const std::string data = object.compressed ? deflate(*object.stream) : *object.stream;
      out += open_dictionary(object.body);
      if (object.compressed) out += " /Filter /FlateDecode";
      // /Length counts the bytes actually written, which are the deflated ones for a compressed
      // stream.
      out += " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    } else {
      out += object.body;
    }
    out += "\nendobj\n";
  }
  const size_t xref = out.size();
  // Entry 0 is the head of the free list, and /Size below counts it, so three objects give /Size
  // 4.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    // Each entry is exactly 20 bytes plus snprintf's terminator; for example, offset 15 gives
    // "0000000015 00000 n \n".
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  // /Root is always object 1, so objects[0] must be the catalog; startxref gives the offset of the
  // "xref" keyword.
  out += "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) + " " + std::string(trailer_extra) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::vector<FixtureObject> one_page_objects(std::string_view catalog_extra, std::string_view page_extra,
                                            std::string_view font_extra, std::string_view more_fonts) {
  return {
      {"<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>"},
      {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R"
       " /Resources << /Font << /F1 5 0 R " +
       std::string(more_fonts) + " >> >> " + std::string(page_extra) + " >>"},
      {"<< >>", "BT /F1 12 Tf 20 200 Td (Hello) Tj ET"},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + std::string(font_extra) + " >>"},
  };
}

std::string pdf_hex_string(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The high nibble is written first, so "A" becomes "<41>".
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out + ">";
}

std::unique_ptr<QPDF> load_pdf(const std::filesystem::path& path) {
  auto pdf = std::make_unique<QPDF>();
  pdf->processFile(path.c_str());
  return pdf;
}

std::string stored_stream_data(QPDFObjectHandle stream) {
  // The raw data keeps the stream's filters applied, so a FlateDecode stream yields its deflated
  // bytes.
  std::shared_ptr<Buffer> data = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

std::optional<std::string> qpdf_check_failure(const std::filesystem::path& path) {
  // 2>&1 folds qpdf's error messages into the captured output.
  const std::string command = "qpdf --check '" + path.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run qpdf";
  std::string output;
  std::array<char, 4096> chunk;
  while (size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
  const int status = ::pclose(pipe);
  // A non-zero status with no output still reports a failure, using a fixed message.
  if (status == 0) return std::nullopt;
  return output.empty() ? std::string("qpdf --check failed") : output;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of ending the test process.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = saved_;
  // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
  // limit back.
  lowered.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, previous_handler_);
}

}  // namespace quorvane::testing
