// Reading a command's JSON arguments: camelCase keys, unknown keys ignored,
// a null value the same as a missing one. A failure names the key and the
// command.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"

namespace quorvane::app {

class Arguments {
 public:
  Arguments(std::string_view command, const Json& object);

  std::expected<std::string, std::string> text(std::string_view key) const;
  // A text that names a file: one holding a NUL byte is refused, since the
  // system would see only the part before it and so name another file.
  std::expected<std::string, std::string> path(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  // Any JSON number, taken as a 32-bit float.
  std::expected<float, std::string> number(std::string_view key) const;
  // An integer from -2147483648 to 2147483647.
  std::expected<std::int32_t, std::string> int32(std::string_view key) const;
  // Integers from 0 to 4294967295.
  std::expected<std::vector<std::uint32_t>, std::string> uint32_list(std::string_view key) const;
  std::expected<std::optional<std::vector<std::uint32_t>>, std::string> optional_uint32_list(
      std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // The value under `key`, or nullptr when it is missing or null.
  const Json* find(std::string_view key) const;
  // The bridge's failure for a value that cannot be read.
  std::string invalid(std::string_view key, const std::string& reason) const;
  std::string missing(std::string_view key) const;

 private:
  std::string command_;
  const Json& object_;
};

// How a JSON value is named in argument errors: integer `-1`, floating point
// `1.5`, string "x", boolean `true`, null, map, sequence.
std::string describe_json_value(const Json& value);

}  // namespace quorvane::app
