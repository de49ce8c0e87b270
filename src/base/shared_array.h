#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorl {

// An immutable array shared by reference counting: one allocation holds the
// count, the length and the elements, and a copy costs one atomic increment.
// Names, descriptions and id lists of registry entries and packets use it.
template <typename T>
class SharedArray {
  static_assert(std::is_trivially_copyable_v<T>, "SharedArray holds plain values only");

 public:
  SharedArray() = default;
  explicit SharedArray(std::span<const T> items) {
    if (items.empty()) return;
    allocate(items.size());
    std::memcpy(mutable_data(), items.data(), items.size() * sizeof(T));
  }
  // An array of `size` elements written by `fill(T* data)`; the storage is
  // not zeroed first.
  template <typename Fill>
  static SharedArray build(size_t size, Fill&& fill) {
    SharedArray array;
    if (size == 0) return array;
    array.allocate(size);
    fill(array.mutable_data());  // if it throws, `array` frees the storage
    return array;
  }

  // `build` into `spare` when nothing else holds it and it is large enough,
  // else into a new block that becomes the spare: a caller that builds one
  // short-lived array after another keeps reusing one block. Contents never
  // change while shared: the block is written only when `spare` and the result
  // not yet handed out hold it. The result's reference is taken before the
  // fill, so its atomic step does not wait for the filled bytes to be stored.
  template <typename Fill>
  static SharedArray build_reusing(SharedArray& spare, size_t size, Fill&& fill) {
    if (size == 0) return SharedArray();
    if (spare.header_ == nullptr || spare.header_->capacity < size ||
        spare.header_->refs.load(std::memory_order_acquire) != 1) {
      spare = SharedArray();
      spare.allocate(size);
    }
    spare.header_->size = size;
    SharedArray result = spare;
    fill(spare.mutable_data());
    return result;
  }

  SharedArray(std::initializer_list<T> items) : SharedArray(std::span<const T>(items.begin(), items.size())) {}

  SharedArray(const SharedArray& other) noexcept : header_(other.header_) { retain(); }
  SharedArray(SharedArray&& other) noexcept : header_(other.header_) { other.header_ = nullptr; }
  SharedArray& operator=(const SharedArray& other) noexcept {
    SharedArray copy(other);
    swap(copy);
    return *this;
  }
  SharedArray& operator=(SharedArray&& other) noexcept {
    SharedArray moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~SharedArray() { release(); }

  void swap(SharedArray& other) noexcept { std::swap(header_, other.header_); }

  size_t size() const { return header_ ? header_->size : 0; }
  bool empty() const { return header_ == nullptr; }
  const T* data() const {
    return header_ ? reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(header_) + kDataOffset) : nullptr;
  }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](size_t i) const { return data()[i]; }
  std::span<const T> span() const { return {data(), size()}; }

  // Whether two handles share one allocation (not whether their contents are equal).
  bool shares_with(const SharedArray& other) const { return header_ == other.header_; }

  friend bool operator==(const SharedArray& a, const SharedArray& b) {
    return a.header_ == b.header_ || std::ranges::equal(a.span(), b.span());
  }

 private:
  struct Header {
    std::atomic<size_t> refs;
    size_t size;
    size_t capacity;  // elements the block holds
  };
  static constexpr size_t kDataOffset = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  void allocate(size_t size) {
    if (size > (SIZE_MAX - kDataOffset) / sizeof(T)) throw std::bad_alloc();
    void* block = ::operator new(kDataOffset + size * sizeof(T));
    header_ = new (block) Header{{1}, size, size};
  }
  T* mutable_data() { return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(header_) + kDataOffset); }
  void retain() const {
    if (header_) header_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (header_ && header_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      header_->~Header();
      ::operator delete(header_);
    }
    header_ = nullptr;
  }

  Header* header_ = nullptr;
};

// Shared immutable UTF-8 text (not zero-terminated).
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string_view text) : chars_(std::span<const char>(text.data(), text.size())) {}

  std::string_view view() const { return {chars_.data(), chars_.size()}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  size_t size() const { return chars_.size(); }
  bool empty() const { return chars_.empty(); }
  bool shares_with(const SharedText& other) const { return chars_.shares_with(other.chars_); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.chars_ == b.chars_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  SharedArray<char> chars_;
};

}  // namespace vorl
