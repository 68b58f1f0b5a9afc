// The whole redaction pipeline on a real paper: 20 findings without a
// keyword (those of the built-in rules, topped up with the first word of
// text objects spread over the pages), then the same with one keyword added;
// then a generated 300-page claim file with an SSN and a phone number on
// every page. The Tesseract engine reads whatever the save reads back.
// Prints the wall and CPU time of each run, how many pictures were
// recognized, and the process's peak resident size after it.
//
//   redact_bench [file.pdf] [keyword] [pages]
#include <sys/resource.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/handles.h"
#include "pdfium/matcher.h"
#include "pdfium/pdfium_binding.h"
#include "redact/redact.h"

namespace {

using Clock = std::chrono::steady_clock;

rusage usage_now() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

// The built-in findings and the keyword's, topped up to `limit` non-keyword
// findings with whole text objects (lines of the paper) that occur once in
// the document in any case: every redacted string is then covered by its
// findings, as a detection run covers it, and deleting whole objects stays
// within what the over-redaction check allows.
std::vector<quorvane::Detection> findings_of(const std::filesystem::path& file,
                                             const std::vector<std::string>& keywords, std::size_t limit) {
  std::vector<quorvane::Detection> built_in, keyword;
  auto document = quorvane::pdfium::load_document(file);
  if (!document) return {};
  const int page_count = quorvane::pdfium::api().FPDF_GetPageCount(document->get());
  std::vector<quorvane::PageText> texts;
  std::string whole;
  for (int i = 0; i < page_count; ++i) {
    auto page = quorvane::pdfium::load_page(document->get(), i);
    texts.push_back(page ? quorvane::extract_page_text(page->get()) : quorvane::PageText{});
    whole += ascii_lower(texts.back().joined) + "\n";
    std::vector<quorvane::Detection> found =
        quorvane::detect_in_page(texts.back(), static_cast<std::uint64_t>(i), keywords, true).value();
    for (quorvane::Detection& finding : found) {
      auto& into = finding.category.kind == quorvane::Category::Keyword ? keyword : built_in;
      into.push_back(std::move(finding));
    }
  }
  for (std::size_t round = 0; built_in.size() < limit && round < 40; ++round) {
    for (std::size_t p = 0; p < texts.size() && built_in.size() < limit; ++p) {
      const quorvane::PageText& text = texts[p];
      const std::size_t object = round * 7;
      if (object >= text.object_texts.size()) continue;
      const std::string& line = text.object_texts[object];
      const bool plain = std::all_of(line.begin(), line.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ';
      });
      if (line.size() < 20 || !plain || occurrences(whole, ascii_lower(line)) != 1) continue;
      const std::size_t start = text.joined.find(line);
      if (start == std::string::npos) continue;
      if (auto finding = quorvane::detection_from_byte_range(text, start, start + line.size(),
                                                             quorvane::Category(quorvane::Category::Date), p)) {
        built_in.push_back(std::move(*finding));
      }
    }
  }
  if (built_in.size() > limit) built_in.resize(limit);
  built_in.insert(built_in.end(), keyword.begin(), keyword.end());
  return built_in;
}

// The Tesseract engine, counting the pictures it is given.
class CountingEngine final : public quorvane::OcrEngine {
 public:
  std::future<quorvane::OcrResult> ocr_page(quorvane::PageRaster raster) const override {
    calls.fetch_add(1);
    return engine_.ocr_page(std::move(raster));
  }
  mutable std::atomic<int> calls{0};

 private:
  quorvane::TesseractEngine engine_;
};

// A claim file of `pages` letter pages, each with a member's SSN and phone
// number among lines of plain text.
bool write_claim_file(const std::filesystem::path& path, int pages) {
  try {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper document(pdf);
    for (int p = 0; p < pages; ++p) {
      const std::string serial = std::to_string(1000 + p);
      std::string content = "BT /F1 12 Tf 72 720 Td (Claim file, page " + std::to_string(p + 1) + ") Tj\n";
      content += "0 -24 Td (Member SSN 123-45-" + serial + ", phone 415-555-" + serial + ") Tj\n";
      for (int line = 0; line < 20; ++line) {
        content += "0 -20 Td (The member visited the clinic and the claim was reviewed in full.) Tj\n";
      }
      content += "ET\n";
      QPDFObjectHandle page = pdf.makeIndirectObject(
          QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
      page.getKey("/Resources").replaceKey("/Font", QPDFObjectHandle::newDictionary());
      page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
      document.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "claim file: %s\n", error.what());
    return false;
  }
}

// The findings of the built-in rules on every page.
std::vector<quorvane::Detection> built_in_findings(const std::filesystem::path& file) {
  std::vector<quorvane::Detection> findings;
  auto document = quorvane::pdfium::load_document(file);
  if (!document) return findings;
  const int page_count = quorvane::pdfium::api().FPDF_GetPageCount(document->get());
  for (int i = 0; i < page_count; ++i) {
    auto page = quorvane::pdfium::load_page(document->get(), i);
    if (!page) continue;
    auto found = quorvane::detect_in_page(quorvane::extract_page_text(page->get()), static_cast<std::uint64_t>(i), {},
                                          true);
    if (found) findings.insert(findings.end(), found->begin(), found->end());
  }
  return findings;
}

bool run(const char* label, const std::filesystem::path& input, const std::filesystem::path& output,
         const std::vector<quorvane::Detection>& findings, const CountingEngine& engine) {
  engine.calls = 0;
  const auto start = Clock::now();
  const rusage before = usage_now();
  auto report = quorvane::apply_redactions_to_doc(quorvane::PdfiumHandle{}, engine, input, output, findings, {});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const rusage after = usage_now();
  if (!report) {
    std::fprintf(stderr, "%s: %s\n", label, report.error().c_str());
    return false;
  }
  std::printf(
      "%s: %zu findings, wall %.3f s, CPU %.3f s, %d recognitions, peak RSS %.0f MB, clean %s, retry %s, %llu bytes\n",
      label, findings.size(), seconds, cpu_seconds(after) - cpu_seconds(before), engine.calls.load(),
      static_cast<double>(after.ru_maxrss) / 1024.0, report->verify.is_clean() ? "yes" : "no",
              report->auto_retry_succeeded ? "yes" : "no", static_cast<unsigned long long>(report->bytes_written));
  if (report->leak_summary) {
    for (const auto& item : report->leak_summary->items) {
      std::printf("  leak: \"%s\" in %s\n", item.needle.c_str(), item.found_in.c_str());
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path input =
      argc > 1 ? argv[1] : std::filesystem::path(QUORVANE_CORPUS_DIR) / "pdfjs/tracemonkey.pdf";
  const std::string keyword = argc > 2 ? argv[2] : "Mozilla";
  const int claim_pages = argc > 3 ? std::atoi(argv[3]) : 300;
  if (auto bound = quorvane::bind_pdfium(); !bound) {
    std::fprintf(stderr, "cannot bind PDFium: %s\n", bound.error().c_str());
    return 1;
  }
  const std::filesystem::path output = std::filesystem::temp_directory_path() / "quorvane-redact-bench.pdf";
  const CountingEngine engine;

  const auto plain = findings_of(input, {}, 20);
  const auto with_keyword = findings_of(input, {keyword}, 20);
  std::printf("file: %s\n", input.c_str());
  // The diagnostics of the pipeline go to standard error.
  bool ok = run("20 findings, no keyword", input, output, plain, engine) &&
            run(("20 findings + keyword \"" + keyword + "\"").c_str(), input, output, with_keyword, engine);
  const std::filesystem::path claims = std::filesystem::temp_directory_path() / "quorvane-redact-bench-claims.pdf";
  if (ok && claim_pages > 0 && write_claim_file(claims, claim_pages)) {
    const auto findings = built_in_findings(claims);
    ok = run((std::to_string(claim_pages) + "-page claim file").c_str(), claims, output, findings, engine);
  }
  std::error_code ec;
  std::filesystem::remove(output, ec);
  std::filesystem::remove(claims, ec);
  return ok ? 0 : 1;
}
