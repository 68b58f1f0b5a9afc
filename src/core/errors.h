// Failures are values: a function returns std::expected<T, std::string>, the
// text naming what failed and why. TRY keeps the chains of such calls flat.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace quorvane::detail {

// The value of a std::expected that holds one, moved out unless it is const.
template <typename Result>
auto take_value(Result& result) {
  using Value = typename std::remove_cvref_t<Result>::value_type;
  if constexpr (std::is_void_v<Value>) {
    return;
  } else if constexpr (std::is_const_v<Result>) {
    return Value(*result);
  } else {
    return Value(std::move(*result));
  }
}

}  // namespace quorvane::detail

// TRY(expression): the value of the std::expected `expression` yields, or, when
// it holds a failure, that failure returned from the enclosing function (whose
// result must be a std::expected that takes the failure as it is).
#define TRY(...)                                                              \
  ({                                                                          \
    auto&& try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    ::quorvane::detail::take_value(try_result_);                              \
  })
