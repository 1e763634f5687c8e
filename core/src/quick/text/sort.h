// Stable sorting of the short lists a line of text gives (a handful of
// matches or readings): insertion sort, which needs no buffer, and the
// library's stable sort once a list is long.
#pragma once

#include <algorithm>
#include <iterator>
#include <utility>

namespace bx::quick {

template <class It, class Less>
void stable_sort_few(It first, It last, Less less) {
  if (last - first > 16) {
    std::stable_sort(first, last, less);
    return;
  }
  for (It i = first; i != last; ++i) {
    auto v = std::move(*i);
    It j = i;
    for (; j != first && less(v, *std::prev(j)); --j) *j = std::move(*std::prev(j));
    *j = std::move(v);
  }
}

}  // namespace bx::quick
