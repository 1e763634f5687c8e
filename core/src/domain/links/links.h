// Links and note conflicts. A link is a web address with a title and a
// place among its task's links. A note conflict keeps the losing version of
// a task's note, written by synchronisation, until the user resolves it by
// keeping the current note or putting the losing one back. The label
// handler carries these commands out.
#pragma once

#include <string>
#include <string_view>

#include "command/command.h"
#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// A link after the task's last one; the same address may be linked twice.
Status add_link(DomainCtx& ctx, const cmd::AddLink& c, DomainOutcome& outcome);
Status edit_link(DomainCtx& ctx, const cmd::EditLink& c, DomainOutcome& outcome);
// Removes the link outright: a link has no undo of its own.
Status delete_link(DomainCtx& ctx, const cmd::DeleteLink& c, DomainOutcome& outcome);
// Marks the conflict resolved, restoring the losing note when asked, and
// tells the server with a `resolve` operation.
Status resolve_note_conflict(DomainCtx& ctx, const cmd::ResolveNoteConflict& c, DomainOutcome& outcome);

// The trimmed address, or Invalid "Only http and https links can be added.".
DomainResult<std::string> check_link_url(std::string_view url);
// The live link; NotFound "That link was removed.".
DomainResult<store::Row> load_link(DomainCtx& ctx, std::string_view link_id);

}  // namespace bx::domain
