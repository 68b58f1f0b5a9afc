// Diagnostic lines: one line on standard error for each, with no log file and
// no levels.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Writes `line` and a line feed to standard error in one piece, so lines from
// threads running side by side never interleave.
void diagnostic(std::string_view line);

// A found value, matched text or keyword as a diagnostic line shows it: its
// category and its length in characters, never the text ("<ssn, 11 chars>").
// Standard error ends up in the desktop's logs, which the user never cleans.
std::string masked(std::string_view category, std::string_view value);

// `value` with `digits` digits after a decimal point, the same in every
// locale: once the window has set the user's locale, printf's "%.1f" writes a
// decimal comma in many of them.
std::string decimal_text(double value, int digits);

}  // namespace quorvane
