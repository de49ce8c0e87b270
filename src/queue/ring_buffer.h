#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/internal_fault.h"

namespace vorl {

// A growable circular buffer: both ends in constant time and no allocation
// per element once it has grown to its working size. Storage doubles as
// needed and is given back when the buffer runs empty above `kKeptSlots`, so
// that a queue which once held a burst does not hold its memory for ever.
template <typename T>
class RingBuffer {
  static_assert(std::is_nothrow_move_constructible_v<T>, "elements are moved while the buffer grows");

 public:
  RingBuffer() = default;
  RingBuffer(RingBuffer&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        head_(std::exchange(other.head_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  RingBuffer& operator=(RingBuffer&& other) noexcept {
    if (this != &other) {
      clear();
      release();
      slots_ = std::exchange(other.slots_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      head_ = std::exchange(other.head_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;
  ~RingBuffer() {
    clear();
    release();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Counted from the front; the caller keeps `index` below size().
  T& operator[](size_t index) { return slots_[slot(index)]; }
  const T& operator[](size_t index) const { return slots_[slot(index)]; }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T&& value) {
    emplace_back([&]() -> T&& { return std::move(value); });
  }
  // Places the element `make()` returns straight into its slot, without a
  // temporary to move from.
  template <typename Make>
  void emplace_back(Make&& make) {
    if (size_ == capacity_) grow();
    ::new (static_cast<void*>(slots_ + slot(size_))) T(make());
    ++size_;
  }

  // The take_ calls hand the element out in an optional (never empty) that
  // the caller's own optional can be: one move out of the slot, none after.
  std::optional<T> take_front() {
    std::optional<T> value(std::in_place, std::move(front()));
    drop_front();
    return value;
  }

  // Destroys the front element; the caller keeps the buffer non-empty. With
  // front(), a caller moves out only the part it keeps.
  void drop_front() {
    slots_[head_].~T();
    head_ = slot(1);
    --size_;
    after_removal();
  }

  std::optional<T> take_back() {
    std::optional<T> value = take_slot(slot(size_ - 1));
    --size_;
    after_removal();
    return value;
  }

  // Removes the element at `index`, closing the gap from the nearer end.
  std::optional<T> take_at(size_t index) {
    if (index >= size_) raise_internal_fault("ring buffer index out of range");
    if (index == 0) return take_front();
    std::optional<T> value = take_slot(slot(index));
    if (index < size_ / 2) {
      for (size_t i = index; i > 0; --i) move_slot(slot(i - 1), slot(i));
      head_ = slot(1);
    } else {
      for (size_t i = index; i + 1 < size_; ++i) move_slot(slot(i + 1), slot(i));
    }
    --size_;
    after_removal();
    return value;
  }

  // Removes every element `pred` (called front to back, once each) picks,
  // keeping the order of the rest; `on_removed` sees each one before it goes.
  template <typename Pred, typename OnRemoved>
  size_t remove_if(Pred&& pred, OnRemoved&& on_removed) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      T& element = slots_[slot(i)];
      if (pred(std::as_const(element))) {
        on_removed(std::as_const(element));
        element.~T();
      } else {
        if (kept != i) move_slot(slot(i), slot(kept));
        ++kept;
      }
    }
    const size_t removed = size_ - kept;
    size_ = kept;
    after_removal();
    return removed;
  }

  void clear() {
    for (size_t i = 0; i < size_; ++i) slots_[slot(i)].~T();
    size_ = 0;
    head_ = 0;
    after_removal();
  }

 private:
  static constexpr size_t kKeptSlots = 64;

  // Capacity is a power of two: the wrap is a mask.
  size_t slot(size_t index) const { return (head_ + index) & (capacity_ - 1); }

  std::optional<T> take_slot(size_t at) {
    std::optional<T> value(std::in_place, std::move(slots_[at]));
    slots_[at].~T();
    return value;
  }

  // Moves the element at `from` into the empty slot `to`.
  void move_slot(size_t from, size_t to) {
    ::new (static_cast<void*>(slots_ + to)) T(std::move(slots_[from]));
    slots_[from].~T();
  }

  // Out of line: a buffer at its working size never grows, and its pushes stay small.
  [[gnu::noinline]] void grow() {
    const size_t capacity = capacity_ == 0 ? 1 : capacity_ * 2;
    T* slots = std::allocator<T>().allocate(capacity);
    for (size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(slots + i)) T(std::move(slots_[slot(i)]));
      slots_[slot(i)].~T();
    }
    release();
    slots_ = slots;
    capacity_ = capacity;
    head_ = 0;
  }

  void after_removal() {
    if (size_ == 0) {
      head_ = 0;
      if (capacity_ > kKeptSlots) release();
    }
  }

  void release() {
    if (slots_ != nullptr) std::allocator<T>().deallocate(slots_, capacity_);
    slots_ = nullptr;
    capacity_ = 0;
  }

  T* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace vorl
