/*
 * Tests the timing program's `run` entry point against a temporary repo root, capturing its
 * standard and error output in two string streams that each test splits into lines. With no sample
 * files it prints only the banner and one skip line per sample. With one generated sample it
 * prints a best/median/worst summary plus one line per timed run. When the root can't be resolved,
 * or the external sample is not a PDF, it returns 101. A separate test checks that the generated
 * samples are byte-for-byte reproducible, have their stated page counts and follow the program's
 * sample list in order.
 */
#include "bin/timetrial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <qpdf/QPDF.hh>
#include <set>
#include <sstream>

#include "support/fixtures.h"
#include "support/pdfium_env.h"
#include "support/sample_docs.h"
#include "verify/verify_redaction.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Splits with getline, so a trailing newline adds no empty last entry, and empty text gives an
// empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Timetrial : public testing::PdfiumTest {
 protected:
  // Passes the fixture's two streams to the program so that each test can read back exactly what
  // it printed.
  int run(std::function<std::expected<fs::path, std::string>()> root, const fs::path& external) {
    return timetrial::run(root, external, out_, err_);
  }
  // The root resolver always succeeds here, and the external sample path names a file no test
  // creates there, so that sample is always reported as skipped.
  int run_in(const fs::path& root) {
    return run([root]() -> std::expected<fs::path, std::string> { return root; }, root / "no-external.pdf");
  }
  std::ostringstream out_, err_;
  TempDir dir_;
};

// Every test expects this as the first line on standard output.
const std::string kBanner = "verify_output benchmark \xE2\x80\x94 issue #56";

TEST_F(Timetrial, NoSamplePresent) {
  EXPECT_EQ(run_in(dir_.path()), 0);
  EXPECT_EQ(lines_of(out_.str()), std::vector<std::string>{kBanner});
  std::vector<std::string> err = lines_of(err_.str());
  // Five skip lines in all: four samples under the root and the external one, each missing.
  ASSERT_EQ(err.size(), 5u);
  EXPECT_EQ(err[0], "skip: 03_brk_letter (16 pages) \xE2\x80\x94 file not found at " +
                        (dir_.path() / "spikes/cross-platform-render/fixtures/03_brk_letter.pdf").string());
  EXPECT_EQ(err[4], "skip: attention-is-all-you-need (arxiv 1706.03762, ~15 pages) \xE2\x80\x94 file not found at " +
                        (dir_.path() / "no-external.pdf").string());
}

TEST_F(Timetrial, TimesAPresentSample) {
  // The first sample is the 16-page letter, and its relative path matches the program's own repo
  // path, as the last test checks.
  const testing::SampleDoc& letter = testing::timing_samples()[0];
  fs::create_directories((dir_.path() / letter.relative_path).parent_path());
  dir_.write(letter.relative_path.string(), testing::make_sample_pdf(letter));
  EXPECT_EQ(run_in(dir_.path()), 0);

  std::vector<std::string> out = lines_of(out_.str());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], kBanner);
  unsigned long long best = 0, median = 0, worst = 0;
  int consumed = 0;
  // %n stores how many characters the pattern consumed without counting as a conversion, so sscanf
  // returns 3 and the tail can be compared exactly.
  ASSERT_EQ(std::sscanf(out[1].c_str(), "03_brk_letter (16 pages): best=%llums median=%llums worst=%llums%n", &best,
                        &median, &worst, &consumed),
            3)
      << out[1];
  EXPECT_EQ(out[1].substr(static_cast<size_t>(consumed)), " (3 runs after warm-up)");
  EXPECT_LE(best, median);
  EXPECT_LE(median, worst);

  std::vector<std::string> err = lines_of(err_.str());
  ASSERT_EQ(err.size(), 3u + 4u);  // three runs, four samples skipped
  for (int i = 0; i < 3; ++i) {
    // Every needle occurs on every page of the sample and in its content streams.
    unsigned long long ms = 0;
    char rest[128] = {};
    // The %127 width leaves room in the 128-byte buffer for the terminating zero.
    ASSERT_EQ(std::sscanf(err[i].c_str(), "  03_brk_letter (16 pages): %llums %127[^\n]", &ms, rest), 2) << err[i];
    EXPECT_STREQ(rest, "(body=192, raw=192, info=0, xmp=0, annot=0)");
  }
  EXPECT_TRUE(err[3].starts_with("skip: 04_scotus (20 pages) "));
}

TEST_F(Timetrial, Failures) {
  // The banner comes first, then the root is resolved.
  EXPECT_EQ(run([]() -> std::expected<fs::path, std::string> { return std::unexpected("No such file"); },
                dir_.path() / "x.pdf"),
            101);
  // Standard output holds only the banner, so the failure comes after the banner is printed and
  // before any sample line.
  EXPECT_EQ(out_.str(), kBanner + "\n");
  EXPECT_NE(err_.str().find("canonicalize repo root"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("No such file"), std::string::npos) << err_.str();

  // A sample that is not a PDF: the warm-up failure is dropped, the first timed run ends the program.
  out_.str("");
  err_.str("");
  // No repo samples exist under the root, so this non-PDF external file is the only sample the
  // program attempts.
  const fs::path external = dir_.write("broken.pdf", "not a PDF");
  EXPECT_EQ(run([&]() -> std::expected<fs::path, std::string> { return dir_.path(); }, external), 101);
  EXPECT_EQ(out_.str(), kBanner + "\n");
  EXPECT_NE(err_.str().find("verify_output"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("verify: couldn't open saved PDF for page-data extraction: "), std::string::npos)
      << err_.str();
}

TEST(TimingSamples, DeterministicWithTheirPagesAndNeedles) {
  for (const testing::SampleDoc& sample : testing::timing_samples()) {
    // Only samples of at most 100 pages are generated here.
    if (sample.pages > 100) continue;  // the long one is exercised by the timing program itself
    SCOPED_TRACE(sample.relative_path.string());
    const std::string bytes = testing::make_sample_pdf(sample);
    // Generating the same sample twice must give identical bytes.
    EXPECT_EQ(bytes, testing::make_sample_pdf(sample));
    QPDF pdf;
    pdf.processMemoryFile("sample", bytes.data(), bytes.size());
    EXPECT_EQ(pdf.getAllPages().size(), static_cast<size_t>(sample.pages));
  }
  std::vector<fs::path> paths;
  for (const auto& sample : testing::timing_samples()) paths.push_back(sample.relative_path);
  std::vector<fs::path> expected;
  // Only the program's first four entries are compared: these are the ones `timing_samples`
  // generates under the repo root.
  for (size_t i = 0; i < 4; ++i) expected.emplace_back(timetrial::kSamples[i].repo_path);
  EXPECT_EQ(paths, expected);
  // The fourth sample is the one the 100-page cutoff above skips.
  EXPECT_EQ(testing::timing_samples()[3].pages, 348);
}

}  // namespace
}  // namespace quorvane
