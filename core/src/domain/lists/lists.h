// Lists and groups. A list holds tasks; the inbox (kind "inbox") is the one
// list the user cannot rename, delete, group or move. Groups only arrange
// lists on the home screen, and a list is in at most one group. Where a list
// stands is the user's own (domain/placement); renaming, deleting and
// re-theming a shared list are left to its owner. The handlers are the
// `handle` overloads of domain/handlers.h: add_list puts a user list at the
// end of the user lists and of the home order; delete_list tombstones the
// list with its tasks and their children at one time and sets its entry of
// the "sorts" setting aside for a restore; ungroup puts the group's lists in
// its place on the home screen and removes the group row;
// set_group_collapsed keeps this device's "collapsed" record.
#pragma once

#include <string_view>

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// The live list, the inbox excepted; NotFound "That list was deleted.".
DomainResult<store::Row> load_list(DomainCtx& ctx, std::string_view list_id);
// The live group; NotFound "That group was removed.".
DomainResult<store::Row> load_group(DomainCtx& ctx, std::string_view group_id);

// The twelve list themes.
bool is_list_theme(std::string_view theme);

}  // namespace bx::domain
