// The verifier's timing program: fixed sample documents, fixed needles.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::timetrial {

struct SampleSpec {
  std::string_view label;
  // Under the repository root; empty for the sample fixed at build time.
  std::string_view repo_path;
  std::array<std::string_view, 12> needles;
};

inline constexpr std::array<SampleSpec, 5> kSamples = {{
    {"03_brk_letter (16 pages)",
     "spikes/cross-platform-render/fixtures/03_brk_letter.pdf",
     {"Berkshire", "Warren Buffett", "shareholders", "Acme", "Charlie Munger", "investment", "earnings", "Q4",
      "annual report", "BNSF", "GEICO", "intrinsic value"}},
    {"04_scotus (20 pages)",
     "spikes/redaction-integrity/fixtures/real-world/04_scotus.pdf",
     {"Trump", "Anderson", "Colorado", "Section 3", "insurrection", "Fourteenth Amendment", "petitioner", "respondent",
      "Court", "appeal", "Justice", "election"}},
    {"02_arxiv_2cols (arxiv-class)",
     "spikes/redaction-integrity/fixtures/real-world/02_arxiv_2cols.pdf",
     {"abstract", "neural", "transformer", "attention", "training", "model", "dataset", "GPU", "experiment", "section",
      "figure", "reference"}},
    {"08_fed_register (348 pages)",
     "spikes/redaction-integrity/fixtures/real-world/08_fed_register.pdf",
     {"Federal", "Register", "regulation", "agency", "comment", "rule", "section", "department", "notice", "citation",
      "publication", "code"}},
    {"attention-is-all-you-need (arxiv 1706.03762, ~15 pages)",
     "",
     {"Attention", "transformer", "encoder", "decoder", "softmax", "embedding", "Vaswani", "Google", "self-attention",
      "translation", "BLEU", "WMT"}},
}};

struct Sample {
  std::string label;
  std::filesystem::path file;
  std::vector<std::string> needles;
};

// The five samples, the in-repository ones under `repo_root`.
std::vector<Sample> samples(const std::filesystem::path& repo_root, const std::filesystem::path& external_sample);

// The whole program after its arguments are known: binds PDFium, writes the
// banner, resolves the repository root and times every sample. Returns the
// exit status.
int run(const std::function<std::expected<std::filesystem::path, std::string>()>& resolve_repo_root,
        const std::filesystem::path& external_sample, std::ostream& out, std::ostream& err);

}  // namespace quorvane::timetrial
