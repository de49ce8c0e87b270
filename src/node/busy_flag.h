#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace vorl {

// A node's side-tx-busy flag, held while one of its side callbacks runs: one
// for the whole node, so a nested send finds it held instead of re-entering.
// Each thread also remembers the flags it holds, so that a callback calling
// back into its own node can be recognised.
//
// The flags a thread holds form a chain through the holders themselves,
// which live on that thread's stack: taking and releasing one is a link
// changed, with no memory of its own to manage. Holders are never moved, so
// the chain's pointers stay good for as long as each holder lives.
class SideTxBusyFlag {
  struct Taken {};

 public:
  static std::optional<SideTxBusyFlag> take(std::atomic<bool>& flag) {
    bool expected = false;
    if (!flag.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
    // Built in the caller's optional: the holder's address is its link.
    return std::optional<SideTxBusyFlag>(std::in_place, Taken{}, flag);
  }
  static bool held_by_this_thread(const std::atomic<bool>& flag) {
    for (const SideTxBusyFlag* held = innermost(); held != nullptr; held = held->outer_) {
      if (held->flag_ == &flag) return true;
    }
    return false;
  }

  // Only `take` makes one (the tag is private). The chain keeps the address
  // of a holder on the stack; GCC warns of that, but the holder unlinks
  // itself before it goes, so the address never dangles.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  SideTxBusyFlag(Taken, std::atomic<bool>& flag) : flag_(&flag), outer_(innermost()) { innermost() = this; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  SideTxBusyFlag(const SideTxBusyFlag&) = delete;
  SideTxBusyFlag& operator=(const SideTxBusyFlag&) = delete;
  ~SideTxBusyFlag() {
    // Nearly always the innermost; one released early is unlinked where it sits.
    SideTxBusyFlag** link = &innermost();
    while (*link != this) link = &(*link)->outer_;
    *link = outer_;
    flag_->store(false, std::memory_order_release);
  }

 private:
  // A plain pointer: no per-thread constructor or destructor to run or check.
  static SideTxBusyFlag*& innermost() {
    thread_local SideTxBusyFlag* held = nullptr;
    return held;
  }

  std::atomic<bool>* flag_;
  SideTxBusyFlag* outer_;  // the flag this thread took before this one, or null
};

}  // namespace vorl
