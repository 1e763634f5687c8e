// The orderings of the domain's rows, as less-than predicates for stable
// sorts. Text keys compare bytewise over their UTF-8 bytes (a prefix
// first); a key that is absent or not a JSON string reads as the empty text,
// so rows without a position (or due date) come first.
#pragma once

#include "store/record.h"
#include "store/row.h"

namespace bx::domain {

// `position`, then `id` (the store's order of children).
using store::compare_position_id;

// A group or list of the home screen without a usable home position.
struct HomeFallbackItem {
  bool is_list = false;
  store::Row row;
};
// `position`; on equal positions a group before a list.
bool compare_position_group_first(const HomeFallbackItem& a, const HomeFallbackItem& b);

// A list whose `kind` is exactly "inbox" before one whose kind is not.
bool compare_inbox_first(const store::Row& a, const store::Row& b);

// Greater `completed_at` first; no tie-break.
bool compare_completed_newest_first(const store::Row& a, const store::Row& b);

// `due_date`, then `position`, then `id`.
bool compare_due_position_id(const store::Row& a, const store::Row& b);

// Lower entity_sort_rank of the entity name first.
bool compare_parents_first(const store::OpChange& a, const store::OpChange& b);

}  // namespace bx::domain
