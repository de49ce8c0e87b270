#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/bytes.h"

namespace vorl {

// Immutable payload bytes: up to 64 bytes live inside the value itself (most
// telemetry samples, no heap), longer payloads in one shared buffer that
// every copy references.
class PayloadBuffer {
 public:
  static constexpr size_t kInlineCapacity = 64;

  PayloadBuffer() : size_(0) {}
  explicit PayloadBuffer(ByteView bytes) : size_(bytes.size()) {
    if (is_inline()) {
      if (size_ != 0) std::memcpy(inline_, bytes.data(), size_);
    } else {
      new (&shared_) SharedBytes(bytes);
    }
  }
  // Adopts a shared buffer, or copies it inside when it is short.
  explicit PayloadBuffer(SharedBytes bytes) : size_(bytes.size()) {
    if (is_inline()) {
      if (size_ != 0) std::memcpy(inline_, bytes.data(), size_);
    } else {
      new (&shared_) SharedBytes(std::move(bytes));
    }
  }

  // A payload of `size` bytes written by `fill(uint8_t* data)` straight into
  // its place: inside, or a new shared buffer. The bytes are not zeroed first.
  template <typename Fill>
  static PayloadBuffer build(size_t size, Fill&& fill) {
    PayloadBuffer buffer;
    if (size <= kInlineCapacity) {
      fill(buffer.inline_);
    } else {
      new (&buffer.shared_) SharedBytes(SharedBytes::build(size, std::forward<Fill>(fill)));
    }
    buffer.size_ = size;
    return buffer;
  }

  PayloadBuffer(const PayloadBuffer& other) : size_(other.size_) { copy_from(other); }
  PayloadBuffer(PayloadBuffer&& other) noexcept : size_(other.size_) { take(std::move(other)); }
  PayloadBuffer& operator=(const PayloadBuffer& other) {
    if (this != &other) {
      PayloadBuffer copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  PayloadBuffer& operator=(PayloadBuffer&& other) noexcept {
    if (this != &other) {
      destroy();
      size_ = other.size_;
      take(std::move(other));
    }
    return *this;
  }
  ~PayloadBuffer() { destroy(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return is_inline() ? inline_ : shared_.data(); }
  ByteView view() const { return {data(), size_}; }
  bool is_inline() const { return size_ <= kInlineCapacity; }
  // Whether two payloads share one heap buffer.
  bool shares_with(const PayloadBuffer& other) const {
    return !is_inline() && !other.is_inline() && shared_.shares_with(other.shared_);
  }

 private:
  // Moves `other`'s bytes in (size_ already set) and leaves it empty.
  void take(PayloadBuffer&& other) {
    if (is_inline()) {
      std::memcpy(inline_, other.inline_, size_);
    } else {
      new (&shared_) SharedBytes(std::move(other.shared_));
      other.shared_.~SharedBytes();
    }
    other.size_ = 0;
  }
  void copy_from(const PayloadBuffer& other) {
    if (is_inline()) {
      std::memcpy(inline_, other.inline_, size_);
    } else {
      new (&shared_) SharedBytes(other.shared_);
    }
  }
  void destroy() {
    if (!is_inline()) shared_.~SharedBytes();
  }

  size_t size_;
  union {
    uint8_t inline_[kInlineCapacity];
    SharedBytes shared_;
  };
};

}  // namespace vorl
