#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorl {

// The sides one item leaves by: a few held inline, so that selecting routes
// for a packet allocates nothing in the usual case; more go to the heap.
class SideList {
 public:
  SideList() = default;
  SideList(std::initializer_list<uint64_t> sides) {
    for (uint64_t side : sides) push_back(side);
  }
  explicit SideList(const std::vector<uint64_t>& sides) {
    for (uint64_t side : sides) push_back(side);
  }

  void push_back(uint64_t side) {
    if (heap_.empty() && count_ < kInline) {
      inline_[count_++] = side;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + count_);
    heap_.push_back(side);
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
  const uint64_t* begin() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  const uint64_t* end() const { return begin() + count_; }
  uint64_t operator[](size_t i) const { return begin()[i]; }
  std::span<const uint64_t> span() const { return {begin(), count_}; }
  std::vector<uint64_t> to_vector() const { return {begin(), end()}; }

 private:
  static constexpr size_t kInline = 4;
  std::array<uint64_t, kInline> inline_{};
  size_t count_ = 0;
  std::vector<uint64_t> heap_;  // all of them, once there are more than kInline
};

}  // namespace vorl
