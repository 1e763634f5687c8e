// TaskSlots: the snapshot's task rows in task position order. Each row lives
// in a slot that stays where it is for as long as the row does (slots are
// taken from chunks allocated once and reused as rows come and go), and the
// order is an array of slot references: putting a row in place or taking
// one out moves references, never rows, and a row's address holds until it
// is erased. Reads like a vector of rows: size(), operator[] and iteration
// in order. Each row's place (TaskPlace) is kept beside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include "read/task_row.h"

namespace bx::read {

class TaskSlots {
  struct Slot {
    TaskRow row;
    TaskPlace place;
  };

 public:
  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TaskRow;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const TaskRow*, TaskRow*>;
    using reference = std::conditional_t<Const, const TaskRow&, TaskRow&>;

    Iter() = default;
    explicit Iter(Slot* const* at) : at_(at) {}
    operator Iter<true>() const { return Iter<true>(at_); }

    reference operator*() const { return (*at_)->row; }
    pointer operator->() const { return &(*at_)->row; }
    reference operator[](difference_type n) const { return at_[n]->row; }
    Iter& operator++() { return ++at_, *this; }
    Iter operator++(int) { return Iter(at_++); }
    Iter& operator--() { return --at_, *this; }
    Iter operator--(int) { return Iter(at_--); }
    Iter& operator+=(difference_type n) { return at_ += n, *this; }
    Iter& operator-=(difference_type n) { return at_ -= n, *this; }
    friend Iter operator+(Iter i, difference_type n) { return i += n; }
    friend Iter operator+(difference_type n, Iter i) { return i += n; }
    friend Iter operator-(Iter i, difference_type n) { return i -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) { return a.at_ - b.at_; }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.at_ <=> b.at_; }

   private:
    Slot* const* at_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  TaskSlots() = default;
  TaskSlots(TaskSlots&& other) noexcept;
  TaskSlots& operator=(TaskSlots&& other) noexcept;
  TaskSlots(const TaskSlots&) = delete;
  TaskSlots& operator=(const TaskSlots&) = delete;
  ~TaskSlots();

  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  TaskRow& operator[](size_t i) { return order_[i]->row; }
  const TaskRow& operator[](size_t i) const { return order_[i]->row; }
  const TaskPlace& place(size_t i) const { return order_[i]->place; }

  iterator begin() { return iterator(order_.data()); }
  iterator end() { return iterator(order_.data() + order_.size()); }
  const_iterator begin() const { return const_iterator(order_.data()); }
  const_iterator end() const { return const_iterator(order_.data() + order_.size()); }

  // Room in the order for this many rows.
  void reserve(size_t n) { order_.reserve(n); }
  // Appends a row after the last; returns it.
  TaskRow& push_back(TaskRow&& row, TaskPlace&& place);
  // Puts a row at order index i (the rows from i on move one up).
  void insert(size_t i, TaskRow&& row, TaskPlace&& place);
  // Takes the row at order index i out; its slot is reused.
  void erase(size_t i);
  // The first order index whose place is not before `place`, for an order
  // sorted by place_less.
  size_t lower_bound(const TaskPlace& place) const;
  // Reorders the rows by their places; a stable sort.
  template <class Less>
  void stable_sort_by_place(Less&& less) {
    std::stable_sort(order_.begin(), order_.end(), [&](const Slot* a, const Slot* b) { return less(a->place, b->place); });
  }

 private:
  // About 50 KB a chunk: below the allocator's threshold for mapping
  // memory of its own, so a whole rebuild reuses the heap it freed.
  static constexpr size_t kChunk = 64;
  // Raw room for kChunk slots; a slot is built when a row takes it and
  // destroyed when the row is erased.
  struct Chunk {
    alignas(Slot) std::byte bytes[sizeof(Slot) * kChunk];
    Slot* at(size_t i) { return reinterpret_cast<Slot*>(bytes + i * sizeof(Slot)); }
  };

  Slot* take_slot();
  void make_room();
  void clear();

  std::vector<Slot*> order_;
  std::vector<Slot*> free_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
};

}  // namespace bx::read
