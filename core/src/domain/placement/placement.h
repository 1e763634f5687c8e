// The home order and the placement of lists. The home screen shows the
// groups and the lists in no group, in the order of their `home_order`
// rows; the lists of a group follow their own positions. A list's group and
// position live in its own row, or, for a list shared with the user, in the
// user's `list_personal` row, so that arranging a shared list changes it
// for that user alone. Every operation looks into the command's change set
// before the store and records what it changes there.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/rows.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

struct Placement {
  std::optional<store::Row> before;  // as stored; none for a row not yet stored
  store::Row after;                  // as the command has it so far
};

// The row that holds the list's group and position for this user.
DomainResult<Placement> load_placement_row(DomainCtx& ctx, const ChangeSet& changes, const store::Row& list);
// The placement row's `group_id` when it is a JSON string (the empty text
// included); none when the list is in no group.
DomainResult<std::optional<std::string>> effective_group_id(DomainCtx& ctx, const ChangeSet& changes,
                                                            const store::Row& list);

struct GroupChange {
  enum class Kind : uint8_t { Keep, Set, Clear };
  Kind kind = Kind::Keep;
  std::string group_id;  // Set
};
// Writes the placement row: its group as changed and, when given, its position.
Status set_list_placement(DomainCtx& ctx, ChangeSet& changes, const store::Row& list, const GroupChange& group,
                          std::optional<std::string> position);

// The live lists placed in the group, each with its placement position,
// ordered by compare_position_id.
DomainResult<std::vector<store::Row>> load_group_lists(DomainCtx& ctx, const ChangeSet& changes,
                                                       std::string_view group_id);
// The MoveSibling of group members (rows of load_group_lists): each moved
// list's placement row takes the new key.
MoveSibling move_list_placements(DomainCtx& ctx, ChangeSet& changes, std::span<const store::Row> members);
// The home-order rows of the home items, in home order. An item without a
// usable home position is given a row at the end, recorded in the change set.
DomainResult<std::vector<store::Row>> load_home_items(DomainCtx& ctx, ChangeSet& changes);
// The id of the home item after the group or list, or none.
DomainResult<std::optional<std::string>> home_item_after(DomainCtx& ctx, ChangeSet& changes, std::string_view id);
// Moves a group or ungrouped list just before `before_id` in the home order,
// or to its end; marks `lists`.
Status place_in_home_order(DomainCtx& ctx, DomainOutcome& outcome, std::string_view id, std::string_view kind,
                           std::optional<std::string_view> before_id);

}  // namespace bx::domain
