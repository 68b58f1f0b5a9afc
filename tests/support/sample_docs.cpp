/*
 * Generates the synthetic PDFs used as timing samples, one for each of the first four timetrial
 * sample specs. Each is a given number of pages of filler text, laid out in one, two or three
 * columns, with the spec's needles woven in. timing_samples builds the list once, make_sample_pdf
 * turns one entry into PDF bytes through make_pdf, and write_timing_samples writes all of them
 * under a repository root. The random generator is seeded from the page and column counts, so
 * every run writes the same bytes.
 */
#include "support/sample_docs.h"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "bin/timetrial.h"
#include "support/fixtures.h"

namespace quorvane::testing {
namespace {

// Words drawn at random to fill the gaps between needles.
constexpr const char* kFiller[] = {
    "the",      "of",        "and",      "to",       "in",        "for",      "is",        "on",      "that",
    "by",       "this",      "with",     "as",       "are",       "be",       "at",        "from",    "or",
    "which",    "under",     "each",     "may",      "other",     "period",   "report",    "costs",   "review",
    "general",  "public",    "proposed", "final",    "between",   "program",  "results",   "value",   "analysis",
    "provides", "following", "required", "business", "operating", "premises", "statement", "measure", "authority",
    "approach", "described", "balance",  "material", "increase",  "standard", "respect",   "system",  "effective",
};

struct Layout {
  double font_size;
  double line_height;
  size_t chars_per_line;
};

// Font size, leading and line width in characters, chosen by column count; any count other than 1
// or 2 takes the three-column values.
Layout layout_for(const SampleDoc& sample) {
  switch (sample.columns) {
    case 1:
      return {11, 14, 88};
    case 2:
      return {9, 11, 52};
    default:
      return {7, 8.5, 46};
  }
}

// One column of text lines: filler words, and every twelfth word the next
// needle in turn, so that every column holds every needle.
std::vector<std::string> column_lines(const SampleDoc& sample, std::mt19937& rng, size_t line_count,
                                      size_t chars_per_line) {
  std::vector<std::string> lines;
  std::string line;
  // Restarts at the first needle for each column, since every call keeps its own count.
  size_t next_needle = 0;
  // The line still being built when the count is reached is dropped, so every returned line is
  // complete.
  for (size_t words = 0; lines.size() < line_count; ++words) {
    // Words 0, 12, 24 and so on are needles, so every column begins with a needle.
    std::string word =
        words % 12 == 0 ? sample.needles[next_needle++ % sample.needles.size()] : kFiller[rng() % std::size(kFiller)];
    // A word that would exceed the width starts a new line: with 88 characters, a line of 85 plus
    // a space and "report" makes 92, so the current line is closed first.
    if (!line.empty() && line.size() + 1 + word.size() > chars_per_line) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  return lines;
}

}  // namespace

const std::vector<SampleDoc>& timing_samples() {
  // A function-local static, built on the first call and shared by every later one.
  static const std::vector<SampleDoc> samples = [] {
    const int pages[] = {16, 20, 12, 348};
    const int columns[] = {1, 1, 2, 3};
    std::vector<SampleDoc> out;
    for (size_t i = 0; i < 4; ++i) {
      // The page and column arrays are paired with the specs by index.
      const timetrial::SampleSpec& spec = timetrial::kSamples[i];
      SampleDoc doc{std::string(spec.repo_path), pages[i], columns[i], {}};
      for (std::string_view needle : spec.needles) doc.needles.emplace_back(needle);
      out.push_back(std::move(doc));
    }
    return out;
  }();
  return samples;
}

std::string make_sample_pdf(const SampleDoc& sample) {
  // The seed comes from the page and column counts: 16 pages and 1 column give 126705.
  std::mt19937 rng(static_cast<uint32_t>(sample.pages * 7919 + sample.columns));
  const Layout layout = layout_for(sample);
  const double margin = 54;
  // The page is US Letter, 612 by 792 points, so three columns each get (612 - 108) / 3 = 168
  // points.
  const double column_width = (612 - 2 * margin) / sample.columns;
  // The height below the top margin, less 20 points, divided by the leading: one column fits 664 /
  // 14 = 47 lines, and three columns fit 78.
  const size_t lines_per_column = static_cast<size_t>((792 - 2 * margin - 20) / layout.line_height);
  std::vector<FixturePage> pages(static_cast<size_t>(sample.pages));
  for (size_t p = 0; p < pages.size(); ++p) {
    FixturePage& page = pages[p];
    page.texts.push_back(
        {sample.relative_path.stem().string() + " - page " + std::to_string(p + 1), margin, 792 - margin, 8});
    // One text object per column, a line per T*, as typesetting programs write them.
    std::ostringstream content;
    // The classic locale writes numbers such as 8.5 with a point as the decimal separator and no
    // digit grouping.
    content.imbue(std::locale::classic());
    for (int c = 0; c < sample.columns; ++c) {
      // Each column starts 20 points below the top margin, at its own left edge.
      content << "BT /F1 " << layout.font_size << " Tf " << layout.line_height << " TL " << margin + c * column_width
              << ' ' << 792 - margin - 20 << " Td\n";
      // rng is shared across columns and pages, so the filler differs everywhere while staying
      // reproducible.
      for (const std::string& line : column_lines(sample, rng, lines_per_column, layout.chars_per_line)) {
        content << '(';
        // Parentheses and backslashes are escaped so that each literal string stays balanced.
        for (char ch : line) content << (ch == '(' || ch == ')' || ch == '\\' ? "\\" : "") << ch;
        content << ") Tj T*\n";
      }
      content << "ET\n";
    }
    page.extra_content = content.str();
  }
  return make_pdf(pages);
}

std::expected<std::vector<std::filesystem::path>, std::string> write_timing_samples(
    const std::filesystem::path& repo_root) {
  std::vector<std::filesystem::path> written;
  for (const SampleDoc& sample : timing_samples()) {
    const std::filesystem::path path = repo_root / sample.relative_path;
    std::error_code ec;
    // An existing directory is not an error; any failure returns at once, leaving files already
    // written in place.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    const std::string bytes = make_sample_pdf(sample);
    // trunc replaces any earlier sample, and the stream state checked after the write catches both
    // open and write failures.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::unexpected("cannot write " + path.string());
    written.push_back(path);
  }
  return written;
}

}  // namespace quorvane::testing
