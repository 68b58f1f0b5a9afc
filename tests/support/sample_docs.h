// The sample documents the verifier's timing program reads, generated
// deterministically: dense pages of text in the standard fonts that hold the
// needles the program searches for.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing {

struct SampleDoc {
  std::filesystem::path relative_path;  // under the repository root
  int pages = 0;
  int columns = 1;
  // Words that every sample page mixes into its filler text.
  std::vector<std::string> needles;
};

// The four samples that live in the repository, in the timing program's order.
const std::vector<SampleDoc>& timing_samples();

// The bytes of a sample: the same input gives the same bytes.
std::string make_sample_pdf(const SampleDoc& sample);

// Writes every sample under `repo_root`, creating folders as needed; returns
// the paths written.
std::expected<std::vector<std::filesystem::path>, std::string> write_timing_samples(
    const std::filesystem::path& repo_root);

}  // namespace quorvane::testing
