#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorl {

// A short list held inline, so that route selection allocates nothing in the
// usual case; a longer one moves to the heap whole.
template <typename T, size_t kInline>
class InlineList {
 public:
  InlineList() = default;
  InlineList(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  explicit InlineList(const std::vector<T>& items) {
    for (const T& item : items) push_back(item);
  }

  void push_back(const T& item) {
    if (heap_.empty() && count_ < kInline) {
      inline_[count_++] = item;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + count_);
    heap_.push_back(item);
    ++count_;
  }
  template <typename Predicate>
  void erase_if(Predicate&& remove) {
    if (heap_.empty()) {
      count_ = static_cast<size_t>(std::remove_if(inline_.begin(), inline_.begin() + count_, remove) - inline_.begin());
    } else {
      std::erase_if(heap_, remove);
      count_ = heap_.size();
    }
  }
  void clear() {
    heap_.clear();
    count_ = 0;
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const T* begin() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T* end() const { return begin() + count_; }
  const T& operator[](size_t i) const { return begin()[i]; }
  T& operator[](size_t i) { return (heap_.empty() ? inline_.data() : heap_.data())[i]; }
  std::span<const T> span() const { return {begin(), count_}; }
  std::vector<T> to_vector() const { return {begin(), end()}; }

 private:
  std::array<T, kInline> inline_{};
  size_t count_ = 0;
  std::vector<T> heap_;  // all of them, once there are more than kInline
};

// The sides one item leaves by.
using SideList = InlineList<uint64_t, 4>;

}  // namespace vorl
