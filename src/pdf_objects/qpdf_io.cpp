/*
 * Wraps the qpdf reader and writer so that the exceptions they throw come back as error text in
 * std::expected, or as an empty optional for stream reads. All three parse entry points go through
 * parse_quietly, which silences warnings before the reader runs. Writing either streams the
 * writer's output through a Pl_Function pipeline into the file that replace_file hands over, or
 * fills a memory buffer that buffer_bytes copies out. Stream content is read decoded first, then
 * as stored, then not at all.
 */
#include "pdf_objects/qpdf_io.h"

#include "core/files.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace quorvane {
namespace {

using Failure = std::unexpected<std::string>;

// Runs `parse` on `pdf` with its warnings kept from standard error; the
// failure is the reader's text.
template <typename Parse>
std::expected<void, std::string> parse_quietly(QPDF& pdf, Parse&& parse) {
  try {
    // Set before parse runs, so warnings raised while parsing are already held back.
    pdf.setSuppressWarnings(true);
    parse();
    return {};
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::string buffer_bytes(const Buffer& buffer) {
  // Exactly getSize() bytes are taken; the buffer need not end in a terminator, and embedded zero
  // bytes are kept.
  return std::string(reinterpret_cast<const char*>(buffer.getBuffer()), buffer.getSize());
}

}  // namespace

std::expected<ReadableFile, std::string> open_for_reading(const std::filesystem::path& path) {
  // The "e" mode asks the C library to open the file close-on-exec; on failure errno holds the
  // reason that strerror turns into text.
  ReadableFile file(std::fopen(path.c_str(), "rbe"));
  if (!file) return Failure(std::strerror(errno));
  return file;
}

std::expected<void, std::string> parse_pdf_file(QPDF& pdf, ReadableFile file, const std::filesystem::path& path) {
  // The third argument tells qpdf to close the FILE itself, so release() gives up the unique_ptr's
  // ownership at the moment the handle is passed over.
  return parse_quietly(pdf, [&] { pdf.processFile(path.c_str(), file.release(), true); });
}

std::expected<void, std::string> parse_pdf_file(QPDF& pdf, const std::filesystem::path& path) {
  return parse_quietly(pdf, [&] { pdf.processFile(path.c_str()); });
}

std::expected<void, std::string> parse_pdf_bytes(QPDF& pdf, std::string_view bytes,
                                                 const std::filesystem::path& description) {
  return parse_quietly(pdf, [&] { pdf.processMemoryFile(description.c_str(), bytes.data(), bytes.size()); });
}

std::expected<void, std::string> read_every_object(QPDF& pdf) {
  try {
    // The list is discarded; only the exceptions that resolving each object can throw matter here.
    pdf.getAllObjects();
    return {};
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::expected<void, std::string> write_pdf_over(QPDF& pdf, const std::filesystem::path& path) {
  return replace_file(path, [&pdf](int fd) -> std::expected<void, std::string> {
    // Written to the file as it is made, in large blocks: a long document is
    // never held in memory whole.
    constexpr size_t kBlockBytes = 1 << 20;
    std::string block;
    block.reserve(kBlockBytes);
    std::expected<void, std::string> written;
    // Once a write fails, later flushes still clear the block but write nothing more, so `written`
    // keeps the first error.
    const auto flush = [&] {
      if (written) written = write_all(fd, block);
      block.clear();
    };
    try {
      Pl_Function to_file("redacted PDF", nullptr, [&](unsigned char const* data, size_t size) {
        block.append(reinterpret_cast<const char*>(data), size);
        if (block.size() >= kBlockBytes) flush();
        // Throwing is what stops QPDFWriter part-way after a failed write; the catch below then
        // reports the system error kept in `written`, not this exception's text.
        if (!written) throw std::runtime_error(written.error());
      });
      QPDFWriter writer(pdf);
      writer.setOutputPipeline(&to_file);
      writer.setCompressStreams(false);
      writer.write();
    } catch (const std::exception& e) {
      return Failure(written ? std::string(e.what()) : written.error());
    }
    // The last partial block is written only after the writer finishes: output of 2.5 MiB arrives
    // as two flushes of at least 1 MiB during writing and the remainder here.
    flush();
    return written;
  });
}

std::expected<std::string, std::string> write_pdf_to_memory(QPDF& pdf) {
  try {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    // The buffer exists only after write(); the shared pointer keeps it alive while buffer_bytes
    // copies it.
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return buffer_bytes(*buffer);
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::expected<QPDFObjectHandle, std::string> fetch_object(QPDF& pdf, QPDFObjGen id) {
  try {
    // Resolving happens here, so damage shows here. A missing object reads as
    // null; only then is the (copied) cross-reference table consulted.
    QPDFObjectHandle object = pdf.getObject(id);
    // An id that the cross-reference table lists but that resolves to null is a genuine null
    // object and is returned as such.
    if (object.isNull() && !pdf.getXRefTable().contains(id)) {
      // For object 12 generation 0 the text reads "object 12 0 is not in the document".
      return Failure("object " + id.unparse(' ') + " is not in the document");
    }
    return object;
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::optional<std::string> stored_content(QPDFObjectHandle stream) {
  try {
    return buffer_bytes(*stream.getRawStreamData());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> decoded_or_stored(QPDFObjectHandle stream) {
  try {
    // Any exception from decoding is dropped, so the stored bytes are tried next.
    return buffer_bytes(*stream.getStreamData(qpdf_dl_generalized));
  } catch (const std::exception&) {
  }
  return stored_content(stream);
}

std::string decoded_or_stored_content(QPDFObjectHandle stream) {
  return decoded_or_stored(stream).value_or(std::string());
}

void replace_with_plain_content(QPDFObjectHandle stream, std::string content) {
  // Passing null for both the filter and the decode parameters is what removes them from the
  // stream dictionary.
  stream.replaceStreamData(std::move(content), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

std::string pdf_number(float value) {
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  // With a format and no precision, to_chars gives the shortest digits that read back as the same
  // float. 64 bytes holds any finite float in fixed form (the largest has 39 integer digits, the
  // smallest subnormal under 50 characters), so result.ptr is always valid here.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace quorvane
