/*
 * Checks how Json values are written as text: floats in their shortest form that reads back
 * exactly, doubles in their own shortest form, NaN and infinities as null, integers across the
 * full 64-bit range, object keys in the order they were inserted, and strings escaped with bad
 * UTF-8 replaced. It also checks that parsing keeps key order and reports a parse error as a
 * message.
 */
#include "core/json_util.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quorvane {
namespace {

TEST(JsonFloat, ShortestRoundTripFormOfTheFloat) {
  struct Case {
    float value;
    const char* text;
  };
  // The exponent is written with its sign and at least two digits ("1e-07"), and the smallest
  // denormal prints as "1e-45".
  const Case cases[] = {
      {0.1f, "0.1"},
      {72.0f, "72"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {1.5f, "1.5"},
      {612.0f, "612"},
      {2.7777777f, "2.7777777"},
      {1e10f, "1e+10"},
      {1e-7f, "1e-07"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string appended;
    append_json_float(appended, c.value);
    EXPECT_EQ(appended, c.text) << c.text;
    EXPECT_EQ(dump_json(Json(c.value)), c.text) << c.text;
    EXPECT_EQ(dump_json(Json::array({c.value})), std::string("[") + c.text + "]") << c.text;
  }
}

TEST(JsonFloat, ParsedTextReadsBackAsTheSameFloat) {
  // 7.006492e-45f is a denormal. The whole text must be consumed by from_chars and give back the
  // identical float.
  for (float value : {0.1f, 1.0f / 3.0f, 200.0f / 72.0f, 123456.79f, 1e-30f, 7.006492e-45f}) {
    const std::string text = dump_json(Json(value));
    float parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    EXPECT_EQ(ec, std::errc()) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    EXPECT_EQ(parsed, value) << text;
  }
}

TEST(JsonFloat, DoubleThatIsNoFloatKeepsItsOwnShortestForm) {
  EXPECT_EQ(dump_json(Json(0.1)), "0.1");
  // A double is not narrowed to a float: 1/3 keeps sixteen digits.
  EXPECT_EQ(dump_json(Json(1.0 / 3.0)), "0.3333333333333333");
  EXPECT_EQ(dump_json(Json(std::nan(""))), "null");
}

TEST(JsonDump, IntegersKeysAndLayout) {
  Json record = Json::object();
  record["zeta"] = std::uint64_t{18446744073709551615u};
  // The minimum is built as -9223372036854775807 - 1 because the literal 9223372036854775808 does
  // not fit an int64.
  record["alpha"] = std::int64_t{-9223372036854775807 - 1};
  record["mid"] = Json::array({1u, true, false, nullptr, "x"});
  record["empty_object"] = Json::object();
  record["empty_array"] = Json::array();
  // Keys come out in insertion order, "zeta" before "alpha", not sorted.
  EXPECT_EQ(dump_json(record),
            R"({"zeta":18446744073709551615,"alpha":-9223372036854775808,"mid":[1,true,false,null,"x"],)"
            R"("empty_object":{},"empty_array":[]})");
}

TEST(JsonDump, StringsAreEscapedAndBrokenUtf8Replaced) {
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"line\nfeed\ttab", R"("line\nfeed\ttab")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x01", R"("\u0001")"},
      {"école ✓", "\"école ✓\""},
      {"bad \xff end", "\"bad \xEF\xBF\xBD end\""},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_json(Json(c.value)), c.text);
  Json keyed = Json::object();
  keyed["k\"ey"] = 1;
  EXPECT_EQ(dump_json(keyed), R"({"k\"ey":1})");
}

TEST(JsonOptional, AbsentIsNull) {
  EXPECT_EQ(dump_json(json_or_null(std::optional<float>{})), "null");
  EXPECT_EQ(dump_json(json_or_null(std::optional<float>{0.5f})), "0.5");
  EXPECT_EQ(dump_json(json_or_null(std::optional<std::uint64_t>{7})), "7");
}

TEST(JsonParse, ReturnsValueOrMessage) {
  auto parsed = parse_json(R"({"b":1,"a":[2.5]})");
  ASSERT_TRUE(parsed.has_value());
  // Parsing keeps "b" ahead of "a", so dumping the parsed value reproduces the input text exactly.
  EXPECT_EQ(dump_json(*parsed), R"({"b":1,"a":[2.5]})");

  auto broken = parse_json("{\"a\":");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace quorvane
