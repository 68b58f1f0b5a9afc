// Diagnostic lines: one line on standard error for each, with no log file and
// no levels.
#pragma once

#include <string_view>

namespace quorvane {

// Writes `line` and a line feed to standard error in one piece, so lines from
// threads running side by side never interleave.
void diagnostic(std::string_view line);

}  // namespace quorvane
