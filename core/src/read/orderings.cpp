/*
 * Compares task rows by one property at a time and sorts row pointers by a chosen key. The
 * comparisons are strict, so rows with equal values tie and the stable sort keeps the order they
 * came in; a caller can therefore set up the tie order beforehand.
 */
#include "read/orderings.h"

#include <cstdint>
#include <string_view>

#include "read/text.h"

namespace bx::read {

namespace {

using Less = bool (*)(const TaskRow*, const TaskRow*);

// By SortKey; the title order needs its keys computed first, so it has none.
constexpr Less kSortKeyOrders[] = {starred_first, due_date_order,       in_today_first,
                                   nullptr,       created_newest_first, completed_newest_first};
// Catches a key added without an entry, but not entries in the wrong order, which would sort by
// another property.
static_assert(std::size(kSortKeyOrders) == kSortKeyCount);

// Year-first day texts with fixed widths sort by bytes in date order. The view points into the
// row.
std::string_view due_key(const TaskRow* r) { return r->due_date ? std::string_view(*r->due_date) : "9999-12-31"; }
std::string_view planned_key(const TaskRow* r) { return r->planned_day ? std::string_view(*r->planned_day) : ""; }

void sort_by_lowered_title(RowRefs& rows) {
  struct Keyed {
    std::string title;
    const TaskRow* row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (const TaskRow* r : rows) keyed.push_back({lower_case(r->title), r});
  stable_sort_by(keyed, [](const Keyed& a, const Keyed& b) { return a.title < b.title; });
  // Overwriting rows is possible here because keyed holds its own copy of every pointer.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].row;
}

}  // namespace

bool starred_first(const TaskRow* a, const TaskRow* b) { return a->is_starred && !b->is_starred; }
bool in_today_first(const TaskRow* a, const TaskRow* b) { return a->in_today && !b->in_today; }
bool due_date_order(const TaskRow* a, const TaskRow* b) { return due_key(a) < due_key(b); }
bool created_newest_first(const TaskRow* a, const TaskRow* b) {
  return a->created_at.value_or(0) > b->created_at.value_or(0);
}
bool completed_newest_first(const TaskRow* a, const TaskRow* b) {
  return a->completed_at.value_or(0) > b->completed_at.value_or(0);
}
bool today_position_order(const TaskRow* a, const TaskRow* b) {
  return present_first_less(a->today_position, b->today_position);
}
bool planned_date_order(const TaskRow* a, const TaskRow* b) {
  return planned_key(a) < planned_key(b);
}
bool activity_newest_first(const TaskRow* a, const TaskRow* b) { return a->activity_time > b->activity_time; }

void sort_task_rows(RowRefs& rows, SortKey key) {
  // A value outside the enum leaves the rows as they are.
  if (size_t(key) >= kSortKeyCount) return;
  // Must come before the table lookup, where the title entry is a null function pointer.
  if (key == SortKey::Title) return sort_by_lowered_title(rows);
  stable_sort_by(rows, kSortKeyOrders[size_t(key)]);
}

}  // namespace bx::read
