#include "read/task_slots.h"

#include <new>
#include <utility>

namespace bx::read {

TaskSlots::TaskSlots(TaskSlots&& other) noexcept
    : order_(std::move(other.order_)), free_(std::move(other.free_)), chunks_(std::move(other.chunks_)) {
  other.order_.clear();
  other.free_.clear();
  other.chunks_.clear();
}

TaskSlots& TaskSlots::operator=(TaskSlots&& other) noexcept {
  if (this != &other) {
    clear();
    order_ = std::exchange(other.order_, {});
    free_ = std::exchange(other.free_, {});
    chunks_ = std::exchange(other.chunks_, {});
  }
  return *this;
}

TaskSlots::~TaskSlots() { clear(); }

void TaskSlots::clear() {
  // Every constructed slot is in the order; free slots hold nothing.
  for (Slot* s : order_) s->~Slot();
  order_.clear();
  free_.clear();
  chunks_.clear();
}

TaskSlots::Slot* TaskSlots::take_slot() {
  if (free_.empty()) {
    chunks_.push_back(std::unique_ptr<Chunk>(new Chunk));  // left unset: slots are built when taken
    Chunk& c = *chunks_.back();
    free_.reserve(free_.size() + kChunk);
    // Taken from the back: the chunk's slots are used front to back.
    for (size_t i = kChunk; i-- > 0;) free_.push_back(c.at(i));
  }
  Slot* s = free_.back();
  free_.pop_back();
  return s;
}

void TaskSlots::make_room() {
  // Grown here, before a slot is built, so that no row is left outside the order.
  if (order_.size() == order_.capacity()) order_.reserve(std::max<size_t>(64, order_.size() * 2));
}

TaskRow& TaskSlots::push_back(TaskRow&& row, TaskPlace&& place) {
  make_room();
  Slot* s = new (take_slot()) Slot{std::move(row), std::move(place)};
  order_.push_back(s);
  return s->row;
}

void TaskSlots::insert(size_t i, TaskRow&& row, TaskPlace&& place) {
  make_room();
  Slot* s = new (take_slot()) Slot{std::move(row), std::move(place)};
  order_.insert(order_.begin() + std::ptrdiff_t(i), s);
}

void TaskSlots::erase(size_t i) {
  Slot* s = order_[i];
  order_.erase(order_.begin() + std::ptrdiff_t(i));
  s->~Slot();
  free_.push_back(s);
}

size_t TaskSlots::lower_bound(const TaskPlace& place) const {
  const auto it = std::lower_bound(order_.begin(), order_.end(), place,
                                   [](const Slot* s, const TaskPlace& p) { return place_less(s->place, p); });
  return size_t(it - order_.begin());
}

}  // namespace bx::read
