/*
 * Reads the texts a file holds besides its pages, then matches the keywords against them; texts
 * that cannot be read give an empty result, not an error.
 */
#include "commands/file_text_scan.h"

namespace quorvane {

std::expected<std::vector<FileTextFinding>, std::string> scan_file_texts(const std::filesystem::path& path,
                                                                         const std::vector<std::string>& keywords,
                                                                         bool case_insensitive) {
  const auto texts = read_file_texts(path);
  if (!texts) return std::vector<FileTextFinding>{};
  // Any error the caller sees comes only from this matching step.
  return find_in_file_texts(*texts, keywords, case_insensitive);
}

}  // namespace quorvane
