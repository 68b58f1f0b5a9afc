// JSON conventions shared by every record that crosses to the user interface:
// keys in field order, unsigned integers in decimal, 32-bit floats in their
// shortest round-trip form (a value that is not finite becomes null), compact
// output.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Objects keep their keys in insertion order, so a writer that inserts the
// fields in declaration order gets them in field order.
using Json = nlohmann::ordered_json;

// Compact text of `value`. A floating-point number that is exactly a 32-bit
// float is written as std::to_chars gives the float (0.1f as 0.1); any other
// floating-point number as the shortest form of the double; NaN and the
// infinities as null. Strings that are not valid UTF-8 get U+FFFD for the
// broken bytes instead of failing.
std::string dump_json(const Json& value);

// Appends the shortest round-trip decimal form of `value`, or null when it is
// not finite.
void append_json_float(std::string& out, float value);

// A JSON value for an optional field: null when absent.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
  if (!value) return Json(nullptr);
  return Json(*value);
}

// Parses `text`; the failure is the parser's message.
std::expected<Json, std::string> parse_json(std::string_view text);

}  // namespace quorvane
