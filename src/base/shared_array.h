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

// How many elements a handle keeps inside itself instead of in a block.
// Endpoint lists are mostly short and are copied with every packet: kept
// inside, a copy is a few plain words, with no atomic step. Texts and bytes
// always live in blocks: views of them (names handed to hosts, envelope
// bytes) are relied on to outlive the handle they were taken from.
template <typename T>
inline constexpr size_t kSharedArrayInlineCount = std::is_same_v<T, uint32_t> ? 3 : 0;

// An immutable array shared by reference counting: one allocation holds the
// count, the length and the elements, and a copy costs one atomic increment.
// Up to kSharedArrayInlineCount<T> elements live inside the handle instead
// (always, so the length alone tells where the elements are); a view of such
// an array lasts only as long as the handle it was taken from stays in place.
// Names, descriptions and id lists of registry entries and packets use it.
template <typename T>
class SharedArray {
  static_assert(std::is_trivially_copyable_v<T>, "SharedArray holds plain values only");
  static constexpr size_t kInlineCount = kSharedArrayInlineCount<T>;
  static_assert(kInlineCount < 0xFF);

 public:
  SharedArray() = default;
  explicit SharedArray(std::span<const T> items) {
    if (items.empty()) return;
    std::memcpy(prepare(items.size()), items.data(), items.size() * sizeof(T));
  }
  // An array of `size` elements written by `fill(T* data)`; the storage is
  // not zeroed first.
  template <typename Fill>
  static SharedArray build(size_t size, Fill&& fill) {
    SharedArray array;
    if (size == 0) return array;
    fill(array.prepare(size));  // if it throws, `array` frees the storage
    return array;
  }

  // `build` into `spare` when nothing else holds it and it is large enough,
  // else into a new block that becomes the spare: a caller that builds one
  // short-lived array after another keeps reusing one block. Contents never
  // change while shared: the block is written only when `spare` and the result
  // not yet handed out hold it. The result's reference is taken before the
  // fill, so its atomic step does not wait for the filled bytes to be stored.
  // Arrays short enough to live inside the handle need no block.
  template <typename Fill>
  static SharedArray build_reusing(SharedArray& spare, size_t size, Fill&& fill) {
    if (size <= kInlineCount) return build(size, std::forward<Fill>(fill));
    Header* header = spare.block();
    if (header == nullptr || header->capacity < size || header->refs.load(std::memory_order_acquire) != 1) {
      spare = SharedArray();
      spare.allocate(size);
      header = spare.block();
    }
    header->size = size;
    SharedArray result = spare;
    fill(spare.block_data());
    return result;
  }

  SharedArray(std::initializer_list<T> items) : SharedArray(std::span<const T>(items.begin(), items.size())) {}

  SharedArray(const SharedArray& other) noexcept : rep_(other.rep_) { retain(); }
  SharedArray(SharedArray&& other) noexcept : rep_(other.rep_) { other.rep_ = Rep(); }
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

  void swap(SharedArray& other) noexcept { std::swap(rep_, other.rep_); }

  size_t size() const {
    if (!on_heap()) return count_byte();
    const Header* header = block();
    return header ? header->size : 0;
  }
  bool empty() const { return size() == 0; }
  const T* data() const {
    if (!on_heap()) return reinterpret_cast<const T*>(rep_.bytes);
    const Header* header = block();
    return header ? reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(header) + kDataOffset) : nullptr;
  }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](size_t i) const { return data()[i]; }
  std::span<const T> span() const { return {data(), size()}; }

  // Whether two handles hold one copy of their contents: the same block, or,
  // for arrays kept inside the handle (which have no block), equal contents.
  // Either way the contents are equal and stay so while both handles live,
  // which is what a caller keeping facts derived from one relies on. Equal
  // contents in two blocks do not share.
  bool shares_with(const SharedArray& other) const {
    // Unused bytes are kept zero, so the handles' bytes tell it.
    return std::memcmp(rep_.bytes, other.rep_.bytes, kRepSize) == 0;
  }

  friend bool operator==(const SharedArray& a, const SharedArray& b) {
    return a.shares_with(b) || std::ranges::equal(a.span(), b.span());
  }

 private:
  struct Header {
    std::atomic<size_t> refs;
    size_t size;
    size_t capacity;  // elements the block holds
  };
  static constexpr size_t kDataOffset = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  // The handle's bytes: the block pointer first, or the inline elements; the
  // last byte of a handle with inline room holds their count, or kOnHeap.
  // Bytes no field uses stay zero.
  static constexpr size_t kRepSize = kInlineCount != 0 ? 2 * sizeof(Header*) : sizeof(Header*);
  static_assert(kInlineCount * sizeof(T) < kRepSize && alignof(T) <= alignof(Header*));
  static constexpr uint8_t kOnHeap = 0xFF;
  struct Rep {
    alignas(Header*) unsigned char bytes[kRepSize]{};
  };

  uint8_t count_byte() const { return rep_.bytes[kRepSize - 1]; }
  bool on_heap() const { return kInlineCount == 0 || count_byte() == kOnHeap; }
  // The block, when the elements are in one.
  Header* block() const {
    if (!on_heap()) return nullptr;
    Header* header;
    std::memcpy(&header, rep_.bytes, sizeof header);
    return header;
  }
  // Storage for `size` (> 0) elements in an empty handle: inside when they
  // fit, else a new block.
  T* prepare(size_t size) {
    if constexpr (kInlineCount != 0) {
      if (size <= kInlineCount) {
        rep_.bytes[kRepSize - 1] = static_cast<uint8_t>(size);
        return reinterpret_cast<T*>(rep_.bytes);
      }
    }
    allocate(size);
    return block_data();
  }
  void allocate(size_t size) {
    if (size > (SIZE_MAX - kDataOffset) / sizeof(T)) throw std::bad_alloc();
    void* storage = ::operator new(kDataOffset + size * sizeof(T));
    Header* header = new (storage) Header{{1}, size, size};
    std::memcpy(rep_.bytes, &header, sizeof header);
    if constexpr (kInlineCount != 0) rep_.bytes[kRepSize - 1] = kOnHeap;
  }
  T* block_data() { return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(block()) + kDataOffset); }
  void retain() const {
    if (Header* header = block()) header->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    Header* header = block();
    if (header && header->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      header->~Header();
      ::operator delete(header);
    }
    rep_ = Rep();
  }

  Rep rep_;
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
