// The detection run's search of the texts a file holds besides its pages.
#pragma once

#include "redact/file_texts.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {

// The findings in the own texts of the file at `path`: none when the object
// model cannot read it (then neither can anything that cleans those texts,
// and the pages are searched as ever). The failure is a search's.
std::expected<std::vector<FileTextFinding>, std::string> scan_file_texts(const std::filesystem::path& path,
                                                                         const std::vector<std::string>& keywords,
                                                                         bool case_insensitive);

}  // namespace quorvane
