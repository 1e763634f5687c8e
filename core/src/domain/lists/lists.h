// Lists and groups. A list holds tasks; the inbox (kind "inbox") is the one
// list the user cannot rename, delete, group or move. Groups only arrange
// lists on the home screen, and a list is in at most one group. Where a list
// stands is the user's own (domain/placement); renaming, deleting and
// re-theming a shared list are left to its owner.
#pragma once

#include "command/command.h"
#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// rename_list, delete_list, set_list_theme, move_list_to_group, add_group,
// rename_group, ungroup, set_group_collapsed, move_home_item.
HandlerResult handle_list_command(DomainCtx& ctx, const Command& command, DomainOutcome& outcome);

// A user list at the end of the user lists and of the home order.
Status add_list(DomainCtx& ctx, const cmd::AddList& c, DomainOutcome& outcome);

Status rename_list(DomainCtx& ctx, const cmd::RenameList& c, DomainOutcome& outcome);
// Tombstones the list with its tasks and their children at one time, and
// sets its entry of the "sorts" setting aside under "~deleted_sort" for a
// restore; the undo record follows in the entry.
Status delete_list(DomainCtx& ctx, const cmd::DeleteList& c, DomainOutcome& outcome);
Status set_list_theme(DomainCtx& ctx, const cmd::SetListTheme& c, DomainOutcome& outcome);
Status move_list_to_group(DomainCtx& ctx, const cmd::MoveListToGroup& c, DomainOutcome& outcome);
Status add_group(DomainCtx& ctx, const cmd::AddGroup& c, DomainOutcome& outcome);
Status rename_group(DomainCtx& ctx, const cmd::RenameGroup& c, DomainOutcome& outcome);
// Dissolves the group: its lists take its place on the home screen, in their
// order inside it, and the group row is removed.
Status ungroup(DomainCtx& ctx, const cmd::Ungroup& c, DomainOutcome& outcome);
// This device's "collapsed" record; no row changes.
Status set_group_collapsed(DomainCtx& ctx, const cmd::SetGroupCollapsed& c, DomainOutcome& outcome);
// Reorders the home screen, or a list inside its group.
Status move_home_item(DomainCtx& ctx, const cmd::MoveHomeItem& c, DomainOutcome& outcome);

// The live list, the inbox excepted; NotFound "That list was deleted.".
DomainResult<store::Row> load_list(DomainCtx& ctx, std::string_view list_id);
// The live group; NotFound "That group was removed.".
DomainResult<store::Row> load_group(DomainCtx& ctx, std::string_view group_id);

// The twelve list themes.
bool is_list_theme(std::string_view theme);

}  // namespace bx::domain
