#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/internal_fault.h"
#include "config/telemetry_error.h"

namespace vorl {

// The outcome of a fallible operation: its value or a TelemetryError.
// A TelemetryError converts implicitly, so `return TelemetryError::bad_arg();`
// works in any function returning a Result.
template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, TelemetryError>);

 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(TelemetryError error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <typename... Args>
  explicit Result(std::in_place_t, Args&&... args) : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *checked_value(); }
  const T& value() const& { return *checked_value(); }
  T&& value() && { return std::move(*checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*checked_value()); }
  T* operator->() { return checked_value(); }
  const T* operator->() const { return checked_value(); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

  const TelemetryError& error() const& { return *checked_error(); }
  TelemetryError&& error() && { return std::move(*const_cast<TelemetryError*>(checked_error())); }

 private:
  T* checked_value() {
    if (!ok()) raise_internal_fault("result value read from an error");
    return &std::get<0>(state_);
  }
  const T* checked_value() const { return const_cast<Result*>(this)->checked_value(); }
  const TelemetryError* checked_error() const {
    if (ok()) raise_internal_fault("result error read from a value");
    return &std::get<1>(state_);
  }

  std::variant<T, TelemetryError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // User-provided, so that `return {};` constructs only the empty flag
  // rather than first zeroing the whole error's storage.
  Result() noexcept {}
  Result(TelemetryError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Turns a failure into an internal fault; for results that cannot fail by construction.
  void value() const {
    if (!ok()) raise_internal_fault("result value read from an error");
  }

  const TelemetryError& error() const& { return *checked_error(); }
  TelemetryError&& error() && { return std::move(*const_cast<TelemetryError*>(checked_error())); }

 private:
  const TelemetryError* checked_error() const {
    if (ok()) raise_internal_fault("result error read from a value");
    return &*error_;
  }

  std::optional<TelemetryError> error_;
};

}  // namespace vorl

#define VORL_CONCAT_INNER(a, b) a##b
#define VORL_CONCAT(a, b) VORL_CONCAT_INNER(a, b)

// Returns the error of a failed Result from the enclosing function.
#define VORL_TRY(expr)                                                                                \
  do {                                                                                                \
    auto&& vorl_try_result_ = (expr);                                                                 \
    if (!vorl_try_result_) return std::forward<decltype(vorl_try_result_)>(vorl_try_result_).error(); \
  } while (false)

// `VORL_TRY_ASSIGN(auto x, f());` declares x from the value of f() or returns
// its error. It expands to several statements: brace it under an `if`.
#define VORL_TRY_ASSIGN(lhs, expr) VORL_TRY_ASSIGN_IMPL(VORL_CONCAT(vorl_try_assign_, __LINE__), lhs, expr)
#define VORL_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                         \
  if (!tmp) return std::move(tmp).error();   \
  lhs = std::move(tmp).value()
