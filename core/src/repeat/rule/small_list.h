// SmallList: a list of trivially copyable items that keeps its first N items
// inline and moves to the heap only beyond that. Rule texts are read on every
// next-occurrence call, and real rules list a handful of weekdays or
// positions, so reading one costs no allocation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace bx::repeat {

template <class T, size_t N>
class SmallList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void push_back(const T& v) {
    if (size_ < N) {
      inline_[size_++] = v;
      return;
    }
    if (size_ == N) heap_.assign(inline_, inline_ + N);
    heap_.push_back(v);
    ++size_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return size_ > N ? heap_.data() : inline_; }
  const T* end() const { return begin() + size_; }
  const T& operator[](size_t i) const { return begin()[i]; }

  friend bool operator==(const SmallList& a, const SmallList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T inline_[N] = {};
  size_t size_ = 0;
  std::vector<T> heap_;  // all items once there are more than N
};

}  // namespace bx::repeat
