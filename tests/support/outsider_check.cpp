#include "support/outsider_check.h"

#include "support/fixtures.h"
#include "support/redact_fixtures.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>

namespace quorvane::testing {
namespace {

// ASCII lowercase with white space removed; enough for the needles the
// tests redact and for what pdftotext and Tesseract print.
std::string squeezed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isspace(c)) continue;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int page_count_of(const std::filesystem::path& pdf) {
  const std::string out = run_command("qpdf --show-npages " + quoted(pdf) + " 2>/dev/null");
  try {
    return std::stoi(out);
  } catch (...) {
    return 0;
  }
}

std::string page_text(const std::filesystem::path& pdf, int page_index) {
  const std::string page = std::to_string(page_index + 1);
  return run_command("pdftotext -f " + page + " -l " + page + " " + quoted(pdf) + " - 2>/dev/null");
}

// Tesseract's text of every picture pdfimages takes out of the file, by the
// name pdfimages gives it.
// Tesseract's text of every picture `pdfimages -all` takes out of pages
// [first_page, last_page] (from 0; to the last page when negative), soft
// masks and image masks included, by the picture's file name. A picture
// pdfimages leaves in a form Tesseract cannot read yields no text.
std::vector<std::pair<std::string, std::string>> ocr_text_of_pictures(const std::filesystem::path& pdf,
                                                                      int first_page = 0, int last_page = -1) {
  TempDir dir;
  std::string range = " -f " + std::to_string(first_page + 1);
  if (last_page >= 0) range += " -l " + std::to_string(last_page + 1);
  run_command("pdfimages -all" + range + " " + quoted(pdf) + " " + quoted(dir.path() / "picture") + " 2>/dev/null");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".params") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::string>> texts;
  for (const std::filesystem::path& file : files) {
    texts.emplace_back(file.filename().string(),
                       run_command("OMP_THREAD_LIMIT=1 tesseract " + quoted(file) + " - 2>/dev/null"));
  }
  return texts;
}

}  // namespace

std::vector<int> undrawn_pictures(const std::filesystem::path& pdf) {
  // pdfimages -list: two heading lines, then one line per picture a page
  // draws, its object number in the eleventh column.
  std::set<int> drawn;
  std::istringstream listed(run_command("pdfimages -list " + quoted(pdf) + " 2>/dev/null"));
  int line_number = 0;
  for (std::string line; std::getline(listed, line);) {
    if (++line_number <= 2) continue;
    std::istringstream words(line);
    const std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
    if (fields.size() > 10 && !fields[10].empty() &&
        std::all_of(fields[10].begin(), fields[10].end(), [](unsigned char c) { return std::isdigit(c); })) {
      drawn.insert(std::stoi(fields[10]));
    }
  }
  QPDF file;
  file.setSuppressWarnings(true);
  file.processFile(pdf.c_str());
  std::vector<QPDFObjectHandle> pictures;
  for (QPDFObjectHandle object : file.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    // A thumbnail has no /Subtype; every other picture is an image XObject.
    if (dict.getKey("/Subtype").isNameAndEquals("/Image") ||
        (dict.getKey("/Subtype").isNull() && dict.getKey("/Width").isInteger() && dict.getKey("/Height").isInteger())) {
      pictures.push_back(object);
    }
  }
  // pdfimages names a soft mask or a mask by the picture it masks.
  for (QPDFObjectHandle picture : pictures) {
    if (!drawn.contains(picture.getObjectID())) continue;
    for (const char* key : {"/SMask", "/Mask"}) {
      if (QPDFObjectHandle mask = picture.getDict().getKey(key); mask.isStream()) drawn.insert(mask.getObjectID());
    }
  }
  std::vector<int> undrawn;
  for (QPDFObjectHandle picture : pictures) {
    if (!drawn.contains(picture.getObjectID())) undrawn.push_back(picture.getObjectID());
  }
  return undrawn;
}

std::string ocr_text_of_page(const std::filesystem::path& pdf, int page_index, int dpi) {
  TempDir dir;
  const std::string page = std::to_string(page_index + 1);
  const auto stem = dir.path() / "page";
  run_command("pdftoppm -r " + std::to_string(dpi) + " -f " + page + " -l " + page + " -singlefile -png " +
              quoted(pdf) + " " + quoted(stem) + " 2>/dev/null");
  const auto png = dir.path() / "page.png";
  if (!std::filesystem::exists(png)) return {};
  // One thread: Tesseract's OpenMP threads spin against the tests run beside it.
  return run_command("OMP_THREAD_LIMIT=1 tesseract " + quoted(png) + " - 2>/dev/null");
}

OutsiderReport outsider_check(const std::filesystem::path& pdf, const std::vector<std::string>& needles,
                              bool read_pictures) {
  OutsiderReport report;
  report.page_count = page_count_of(pdf);
  const std::string text = squeezed(pdftotext(pdf));
  const std::string bytes = lowered(qdf_bytes(pdf));
  std::vector<std::pair<int, std::string>> ocr_pages;
  for (int page = 0; page < report.page_count; ++page) {
    if (!squeezed(page_text(pdf, page)).empty()) continue;
    report.picture_pages.push_back(page);
    ocr_pages.emplace_back(page, squeezed(ocr_text_of_page(pdf, page)));
  }
  std::vector<std::pair<std::string, std::string>> pictures;
  if (read_pictures) {
    for (auto& [name, text] : ocr_text_of_pictures(pdf)) pictures.emplace_back(name, squeezed(text));
    report.undrawn_pictures = undrawn_pictures(pdf);
  }
  for (const std::string& needle : needles) {
    const std::string tight = squeezed(needle);
    if (tight.empty()) continue;
    if (text.find(tight) != std::string::npos) report.hits.push_back({needle, "pdftotext"});
    if (bytes.find(lowered(needle)) != std::string::npos) report.hits.push_back({needle, "qdf bytes"});
    for (const auto& [page, ocr] : ocr_pages) {
      if (ocr.find(tight) != std::string::npos) report.hits.push_back({needle, "ocr page " + std::to_string(page + 1)});
    }
    for (const auto& [name, ocr] : pictures) {
      if (ocr.find(tight) != std::string::npos) report.hits.push_back({needle, "ocr picture " + name});
    }
  }
  return report;
}

OutsiderReport outsider_picture_check(const std::filesystem::path& pdf, const std::vector<std::string>& needles,
                                      int first_page, int last_page) {
  OutsiderReport report;
  report.page_count = page_count_of(pdf);
  for (const auto& [name, text] : ocr_text_of_pictures(pdf, first_page, last_page)) {
    const std::string seen = squeezed(text);
    for (const std::string& needle : needles) {
      const std::string tight = squeezed(needle);
      if (!tight.empty() && seen.find(tight) != std::string::npos) report.hits.push_back({needle, "picture " + name});
    }
  }
  return report;
}

std::string OutsiderReport::describe() const {
  std::string out;
  for (const OutsiderHit& hit : hits) out += "\"" + hit.needle + "\" readable in " + hit.found_in + "\n";
  for (const int object : undrawn_pictures) out += "picture " + std::to_string(object) + " held but drawn by no page\n";
  return out;
}

}  // namespace quorvane::testing
