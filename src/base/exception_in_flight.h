#pragma once

#include <cstddef>
#include <exception>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace vorl {

// Whether an exception is in flight on this thread: std::uncaught_exceptions()
// > 0, asked on every lock release. The standard call goes through two
// library calls and a thread-local lookup each time; under the C++ ABI the
// count sits in a per-thread record whose address never changes, so the
// address is found once per thread and each later ask is one read.
#if defined(__GLIBCXX__)
namespace exception_in_flight_detail {
// The ABI's per-thread exception record begins with these two fields.
struct EhGlobalsPrefix {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};
inline const unsigned int* find_uncaught_count() noexcept {
  const char* globals = reinterpret_cast<const char*>(abi::__cxa_get_globals());
  return reinterpret_cast<const unsigned int*>(globals + offsetof(EhGlobalsPrefix, uncaught_exceptions));
}
inline thread_local const unsigned int* uncaught_count = nullptr;
}  // namespace exception_in_flight_detail

inline bool exception_in_flight() noexcept {
  namespace detail = exception_in_flight_detail;
  const unsigned int* count = detail::uncaught_count;
  if (count == nullptr) count = detail::uncaught_count = detail::find_uncaught_count();
  return *count != 0;
}
#else
inline bool exception_in_flight() noexcept { return std::uncaught_exceptions() > 0; }
#endif

}  // namespace vorl
