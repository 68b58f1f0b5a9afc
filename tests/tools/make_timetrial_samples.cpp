// Writes the timing program's in-repository sample documents.
// Usage: make_timetrial_samples [repository root]  (default: this checkout)
#include <filesystem>
#include <iostream>

#include "core/build_info.h"
#include "support/sample_docs.h"

// When no root is given, the parent of the build's source directory is canonicalized, and a
// missing path sets `ec`. A root given on the command line is used as written and is never
// canonicalized, so `ec` stays clear.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root =
      argc > 1 ? fs::path(argv[1]) : fs::canonical(fs::path(quorvane::kBuildSourceDir).parent_path(), ec);
  if (ec) {
    std::cerr << "make_timetrial_samples: repository root: " << ec.message() << '\n';
    return 1;
  }
  // On success this holds the paths that were written, printed one per line. On failure its error
  // text goes to stderr and the program exits with 1.
  auto written = quorvane::testing::write_timing_samples(root);
  if (!written) {
    std::cerr << "make_timetrial_samples: " << written.error() << '\n';
    return 1;
  }
  for (const fs::path& path : *written) std::cout << path.string() << '\n';
  return 0;
}
