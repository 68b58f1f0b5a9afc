// The failure texts and diagnostics of the redaction steps, written the way
// the messages are written down: "{}" for each value.
#pragma once

#include "core/diagnostics.h"
#include "pdfium/pdfium_binding.h"

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvane::redact_text {

template <typename T>
std::string as_text(const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    // As std::to_string writes it, without the locale's decimal comma.
    return decimal_text(static_cast<double>(value), 6);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else {
    return std::string(value);
  }
}

// `pattern` with each "{}" replaced by the next argument.
template <typename... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  const std::array<std::string, sizeof...(Args)> values{as_text(args)...};
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// PDFium's error text; most editing calls fail without setting PDFium's
// error code, so the call is named then and the text says what went wrong.
inline std::string last_error_or(std::string_view call) {
  if (pdfium::api().FPDF_GetLastError() == FPDF_ERR_SUCCESS) return std::string(call) + " failed";
  return pdfium::last_error_text();
}

}  // namespace quorvane::redact_text
