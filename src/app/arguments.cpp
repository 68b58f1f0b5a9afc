/*
 * Reads typed values out of a command's JSON argument object, with error texts that name the key
 * and the command. Each getter goes through find, which treats a non-object, a missing key and a
 * null value alike as absent. The getter then checks the type and, for integers, the range.
 * Required getters are built on the optional ones through TRY and turn absence into missing().
 * describe_json_value names the offending value in each message. Arguments keeps a reference to
 * the JSON object, so the object must outlive it.
 */
#include "app/arguments.h"

#include "core/errors.h"

#include <cmath>
#include <limits>

namespace quorvane::app {

// Strings and floats are printed through dump_json, so a string appears quoted and escaped.
// Integers are printed with to_string.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump_json(value) + "`";
    case Json::value_t::string:
      return "string " + dump_json(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "a value";
  }
}

namespace {

// The integer a JSON number holds exactly, when it holds one.
std::optional<std::int64_t> exact_integer(const Json& value) {
  // Floats are refused even when whole, so 3.0 gives "invalid type". An unsigned value above
  // INT64_MAX, such as 18446744073709551615, is refused the same way.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

Arguments::Arguments(std::string_view command, const Json& object) : command_(command), object_(object) {}

const Json* Arguments::find(std::string_view key) const {
  // When the arguments aren't an object, every key counts as absent, so getters report it as
  // missing.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(std::string(key));
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Arguments::invalid(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

std::string Arguments::missing(std::string_view key) const {
  // The message is nested inside invalid: key "path" of command "open" reads "invalid args `path`
  // for command `open`: command open missing required key path".
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_string())
    return std::unexpected(invalid(key, "invalid type: " + describe_json_value(*value) + ", expected a string"));
  return value->get<std::string>();
}

std::expected<std::string, std::string> Arguments::path(std::string_view key) const {
  auto value = text(key);
  // Only a successfully read text is checked; a missing key or wrong type passes through
  // unchanged.
  if (value && value->find('\0') != std::string::npos) {
    return std::unexpected(invalid(key, "the path holds a NUL byte, which no file name can contain"));
  }
  return value;
}

std::expected<std::optional<bool>, std::string> Arguments::optional_boolean(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::optional<bool>{};
  if (!value->is_boolean())
    return std::unexpected(invalid(key, "invalid type: " + describe_json_value(*value) + ", expected a boolean"));
  return std::optional<bool>(value->get<bool>());
}

std::expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  // TRY passes a type error straight through. Only absence becomes a missing-key error.
  const auto value = TRY(optional_boolean(key));
  if (!value) return std::unexpected(missing(key));
  return *value;
}

std::expected<float, std::string> Arguments::number(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_number())
    return std::unexpected(invalid(key, "invalid type: " + describe_json_value(*value) + ", expected f32"));
  // Integers are accepted too, read as double and narrowed, so precision can drop: 16777217
  // becomes 16777216.
  return static_cast<float>(value->get<double>());
}

std::expected<std::int32_t, std::string> Arguments::int32(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  auto integer = exact_integer(*value);
  if (!integer) return std::unexpected(invalid(key, "invalid type: " + describe_json_value(*value) + ", expected i32"));
  // A wrong type and a wrong range get different wording: 1.5 is an "invalid type", while
  // 3000000000 is an "invalid value".
  if (*integer < INT32_MIN || *integer > INT32_MAX) {
    return std::unexpected(invalid(key, "invalid value: " + describe_json_value(*value) + ", expected i32"));
  }
  return static_cast<std::int32_t>(*integer);
}

std::expected<std::optional<std::vector<std::uint32_t>>, std::string> Arguments::optional_uint32_list(
    std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::optional<std::vector<std::uint32_t>>{};
  if (!value->is_array())
    return std::unexpected(invalid(key, "invalid type: " + describe_json_value(*value) + ", expected a sequence"));
  std::vector<std::uint32_t> list;
  for (const Json& element : *value) {
    auto integer = exact_integer(element);
    if (!integer)
      return std::unexpected(invalid(key, "invalid type: " + describe_json_value(element) + ", expected u32"));
    // -1 or 4294967296 is an "invalid value". The first bad element fails the whole list.
    if (*integer < 0 || *integer > static_cast<std::int64_t>(UINT32_MAX)) {
      return std::unexpected(invalid(key, "invalid value: " + describe_json_value(element) + ", expected u32"));
    }
    list.push_back(static_cast<std::uint32_t>(*integer));
  }
  // An empty array gives an engaged optional holding an empty list, which differs from an absent
  // key.
  return std::optional(std::move(list));
}

std::expected<std::vector<std::uint32_t>, std::string> Arguments::uint32_list(std::string_view key) const {
  auto list = TRY(optional_uint32_list(key));
  if (!list) return std::unexpected(missing(key));
  return std::move(*list);
}

// An empty array is accepted. A non-string element fails the whole list, naming that element.
std::expected<std::vector<std::string>, std::string> Arguments::text_list(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_array())
    return std::unexpected(invalid(key, "invalid type: " + describe_json_value(*value) + ", expected a sequence"));
  std::vector<std::string> list;
  for (const Json& element : *value) {
    if (!element.is_string())
      return std::unexpected(invalid(key, "invalid type: " + describe_json_value(element) + ", expected a string"));
    list.push_back(element.get<std::string>());
  }
  return list;
}

}  // namespace quorvane::app
