/*
 * Writes nlohmann ordered_json values as compact text by walking them recursively, giving strings
 * to the library's escaper and numbers to std::to_chars, and parses text into Json with parser
 * exceptions turned into failure texts. A double that is exactly a float is written in the float's
 * shortest form.
 */
#include "core/json_util.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quorvane {
namespace {

template <typename Number>
void append_chars(std::string& out, Number value) {
  // 64 bytes hold the shortest form of any 64-bit integer or double; should to_chars still fail,
  // null is written in place of the number.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  out.append(buffer, end);
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const float narrowed = static_cast<float>(value);
  // 0.1f stored as a double is 0.10000000149011612; it equals the narrowed float, so "0.1" is
  // written. The double 0.1 doesn't survive narrowing, so its own shortest form, also "0.1", is
  // used.
  if (static_cast<double>(narrowed) == value) {
    append_chars(out, narrowed);
  } else {
    append_chars(out, value);
  }
}

void append_string(std::string& out, const std::string& text) {
  // nlohmann's escaping, with invalid UTF-8 replaced rather than thrown.
  out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // items() visits keys in insertion order, the order ordered_json keeps.
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_unsigned:
      // Unsigned numbers have their own case, so values above the int64 range keep all their
      // digits.
      append_chars(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      append_chars(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_float:
      append_double(out, value.get<double>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
    case Json::value_t::discarded:
    // Discarded and binary values have no JSON text and are written as null.
    case Json::value_t::binary:
      out += "null";
      return;
  }
}

}  // namespace

std::string dump_json(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

void append_json_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // A float goes straight to its shortest form, with no narrowing check.
  append_chars(out, value);
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quorvane
