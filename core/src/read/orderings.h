// The orderings of the read side, each defined once: positions, labels, home
// entries, and the task-row orders that the six sort keys, the Today and
// planned views, the completed list and decisions lists use. Every sort is
// stable; texts compare bytewise; rows are sorted by reference.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/model/list_blocks.h"
#include "read/task_row.h"

namespace bx::read {

using RowRefs = std::vector<const TaskRow*>;

template <class T, class Less>
void stable_sort_by(std::span<T> items, Less less) {
  std::stable_sort(items.begin(), items.end(), less);
}
template <class T, class Less>
void stable_sort_by(std::vector<T>& items, Less less) {
  std::stable_sort(items.begin(), items.end(), less);
}

// Present before absent; present ones bytewise ascending.
inline bool present_first_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a) return false;
  if (!b) return true;
  return *a < *b;
}

// Records with a `position` member, by it; those without one after all
// others, in their order.
template <class T>
void sort_rows_by_position(std::vector<T>& rows) {
  stable_sort_by(rows, [](const T& a, const T& b) { return present_first_less(a.position, b.position); });
}

// Home entries: by home position, then own position, each present first.
template <class T>
bool home_entry_less(const T& a, const T& b) {
  if (present_first_less(a.home_position, b.home_position)) return true;
  if (present_first_less(b.home_position, a.home_position)) return false;
  return present_first_less(a.own_position, b.own_position);
}

// Labels: lower-cased name, then id.
template <class T>
bool label_less(const T& a, const T& b) {
  if (a.sort_name != b.sort_name) return a.sort_name < b.sort_name;
  return a.id < b.id;
}

// Task rows. The flags put rows that have them first; times sort newest
// first with an absent time counting as 0; an absent due date counts as
// "9999-12-31" and an absent planned day as the empty text.
bool starred_first(const TaskRow* a, const TaskRow* b);
bool in_today_first(const TaskRow* a, const TaskRow* b);
bool due_date_order(const TaskRow* a, const TaskRow* b);
bool created_newest_first(const TaskRow* a, const TaskRow* b);
bool completed_newest_first(const TaskRow* a, const TaskRow* b);
bool today_position_order(const TaskRow* a, const TaskRow* b);
bool planned_date_order(const TaskRow* a, const TaskRow* b);
bool activity_newest_first(const TaskRow* a, const TaskRow* b);

// The ordering of a sort key; titles are lower-cased once per row.
void sort_task_rows(RowRefs& rows, SortKey key);

}  // namespace bx::read
