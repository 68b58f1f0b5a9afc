#include "core/diagnostics.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace quorvane {

void diagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string masked(std::string_view category, std::string_view value) {
  // Characters of UTF-8 text: every byte that does not continue a sequence.
  std::size_t chars = 0;
  for (const char c : value) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  std::string out = "<";
  out.append(category).append(", ").append(std::to_string(chars)).append(chars == 1 ? " char>" : " chars>");
  return out;
}

std::string decimal_text(double value, int digits) {
  char buffer[400];  // the largest double has 309 digits before the point
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return written.ec == std::errc() ? std::string(buffer, written.ptr) : std::string();
}

}  // namespace quorvane
