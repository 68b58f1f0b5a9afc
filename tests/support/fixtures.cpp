/*
 * Builds PDF test fixtures in memory with qpdf and provides small file and environment helpers for
 * tests. make_pdf writes one Helvetica text object per FixtureText into each page's content stream
 * and adds any raw content, page entries and annotations as given. upright_page first rotates text
 * positions and angles to match the page's /Rotate. written_bytes serializes a configured
 * QPDFWriter for both make_pdf and make_encrypted_pdf. TempDir owns a uniquely named directory
 * that is removed with its contents, and ScopedEnv restores one environment variable when it ends.
 */
#include "support/fixtures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {
namespace {

// UTF-8 to single bytes (Latin-1 code points, which WinAnsi shares), escaped
// for a PDF literal string.
std::string pdf_literal(const std::string& utf8) {
  // Only two-byte UTF-8 sequences are decoded, e.g. "é" (C3 A9) becomes byte E9. Any other byte,
  // including each byte of a longer sequence, is copied as its own code, and two-byte code points
  // above U+00FF become '?'.
  std::string out = "(";
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      i += 2;
    } else {
      i += 1;
    }
    if (code > 0xFF) code = '?';
    if (code == '(' || code == ')' || code == '\\') out += '\\';
    out += static_cast<char>(code);
  }
  out += ")";
  return out;
}

}  // namespace

// turn normalizes rotate to 0 to 3 quarter turns, negatives included (-90 gives 3). Each line's
// position is moved by that turn within width and height, and its angle is set to the same turn.
// E.g. with rotate 90 and width 600, a line at (100, 50) goes to (550, 100) at 90 degrees.
FixturePage upright_page(int rotate, std::vector<FixtureText> lines, double width, double height) {
  const int turn = ((rotate / 90) % 4 + 4) % 4;
  for (FixtureText& line : lines) {
    const double x = line.x, y = line.y;
    switch (turn) {
      case 1:
        line.x = width - y;
        line.y = x;
        break;
      case 2:
        line.x = width - x;
        line.y = height - y;
        break;
      case 3:
        line.x = y;
        line.y = height - x;
        break;
      default:
        break;
    }
    line.degrees = turn * 90;
  }
  return FixturePage{.width = width, .height = height, .rotate = rotate, .texts = std::move(lines)};
}

// All pages share one indirect Helvetica font with WinAnsi encoding, named /F1 in each page's
// resources. A text at a multiple of 360 degrees is placed with Td, and any other angle gets a Tm
// matrix, e.g. 90 degrees writes "0 1 -1 0 x y Tm". The classic locale keeps '.' as the decimal
// mark. page_entries override keys of the base page dictionary, but /Resources, /Contents and
// /Annots are set after them and win. A deterministic ID makes equal pages give equal bytes.
std::string make_pdf(const std::vector<FixturePage>& pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper doc(pdf);
  for (const FixturePage& page : pages) {
    std::ostringstream content;
    content.imbue(std::locale::classic());
    for (const FixtureText& t : page.texts) {
      content << "BT /F1 " << t.size << " Tf ";
      if (t.degrees % 360 == 0) {
        content << t.x << ' ' << t.y << " Td ";
      } else {
        static constexpr int kCos[] = {1, 0, -1, 0};
        static constexpr int kSin[] = {0, 1, 0, -1};
        const int turn = ((t.degrees / 90) % 4 + 4) % 4;
        content << kCos[turn] << ' ' << kSin[turn] << ' ' << -kSin[turn] << ' ' << kCos[turn] << ' ' << t.x << ' '
                << t.y << " Tm ";
      }
      content << pdf_literal(t.text) << " Tj ET\n";
    }
    content << page.extra_content;
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, content.str());
    std::ostringstream dict;
    dict.imbue(std::locale::classic());
    dict << "<< /Type /Page /MediaBox [0 0 " << page.width << ' ' << page.height << "] /Rotate " << page.rotate
         << " >>";
    QPDFObjectHandle page_dict = pdf.makeIndirectObject(QPDFObjectHandle::parse(dict.str()));
    if (!page.page_entries.empty()) {
      QPDFObjectHandle entries = QPDFObjectHandle::parse("<< " + page.page_entries + " >>");
      for (const std::string& key : entries.getKeys()) page_dict.replaceKey(key, entries.getKey(key));
    }
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    page_dict.replaceKey("/Resources", resources);
    page_dict.replaceKey("/Contents", stream);
    if (!page.annotations.empty()) {
      QPDFObjectHandle annots = QPDFObjectHandle::newArray();
      for (const std::string& annotation : page.annotations) {
        annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(annotation)));
      }
      page_dict.replaceKey("/Annots", annots);
    }
    // false appends the page at the end, keeping the input order.
    doc.addPage(QPDFPageObjectHelper(page_dict), false);
  }
  QPDFWriter writer(pdf);
  writer.setDeterministicID(true);
  return written_bytes(writer);
}

// write() runs here, so every writer setting must be made before this call; the buffer is then
// copied into the string.
std::string written_bytes(QPDFWriter& writer) {
  writer.setOutputMemory();
  writer.write();
  std::shared_ptr<Buffer> buffer(writer.getBufferSharedPointer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Reads the bytes back in and writes them out with R6 (AES-256) encryption under the given user
// password, with every permission flag passed as true.
std::string make_encrypted_pdf(const std::string& bytes, const std::string& user_password) {
  QPDF pdf;
  pdf.processMemoryFile("fixture.pdf", bytes.data(), bytes.size());
  QPDFWriter writer(pdf);
  writer.setStaticID(true);  // reproducible bytes; only for tests
  writer.setR6EncryptionParameters(user_password.c_str(), "owner-secret", true, true, true, true, true, true,
                                   qpdf_r3p_full, true);
  return written_bytes(writer);
}

// Tries up to 100 random names under the system temp directory. create_directory returns false for
// a name that already exists, so a clash moves on to the next name, and the constructor throws
// after 100 clashes.
TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("quorvane-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Opening without append truncates any existing file of that name.
std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
  auto file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// Returns nullopt when the configured corpus path is not a directory or cannot be checked.
std::optional<std::filesystem::path> corpus_dir() {
  std::filesystem::path dir = QUORVANE_CORPUS_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return std::nullopt;
}

// Recurses into subfolders and sorts the result, so the order does not depend on directory listing
// order.
std::vector<std::filesystem::path> pdf_files_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // Lists every entry, directories included, by file name only, sorted.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Saves the old value before changing it, and a null value unsets the variable. The destructor
// restores the saved value, or unsets the variable if it was unset before.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_, saved_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

// Reads the whole file as raw bytes.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace quorvane::testing
