#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "config/result.h"
#include "config/telemetry_error.h"

// What every exported function shares: no exception leaves it, and the
// core's errors become status codes.
namespace vorl::capi {

// Ends the process after an internal fault: the C caller cannot handle it,
// and unwinding through C frames is undefined.
[[noreturn]] void abort_on_internal_fault(const char* what) noexcept;

// Runs the body of an exported function; anything thrown ends the process.
template <typename Body>
auto guarded(Body&& body) noexcept -> decltype(std::forward<Body>(body)()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& fault) {
    abort_on_internal_fault(fault.what());
  } catch (...) {
    abort_on_internal_fault("unknown exception");
  }
}

// Runs the body of a constructor: when the memory that the host's settings
// ask for cannot be had, the node is refused (null) like any other refused
// setting, and the host goes on; every other fault is handled as `guarded`.
template <typename Body>
auto guarded_new(Body&& body) noexcept -> decltype(std::forward<Body>(body)()) {
  return guarded([&]() -> decltype(std::forward<Body>(body)()) {
    try {
      return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  });
}

constexpr int32_t status_of(ErrorKind kind) { return -(static_cast<int32_t>(kind) + 2); }

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kBadArg = status_of(ErrorKind::BadArg);
inline constexpr int32_t kInvalidType = status_of(ErrorKind::InvalidType);
inline constexpr int32_t kUnpackFailed = status_of(ErrorKind::Unpack);
inline constexpr int32_t kTooLarge = status_of(ErrorKind::PacketTooLarge);

inline int32_t status_of(const TelemetryError& error) { return error.status_code(); }
template <typename T>
int32_t status_of(const Result<T>& result) {
  return result ? kOk : result.error().status_code();
}

// A length or count as a status-sized result: -18 when it does not fit, so
// that it never reads as a negative code or a smaller size.
constexpr int32_t count_result(uint64_t count) {
  return count > static_cast<uint64_t>(INT32_MAX) ? kTooLarge : static_cast<int32_t>(count);
}

}  // namespace vorl::capi
