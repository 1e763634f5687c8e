// Duplicating a task right below itself, or a list with copies of all its
// live tasks. A copy is made of new rows only (a task with its steps, labels
// and links; not its Today entries, attachments, assignee or question); the
// user's star and reminder travel with it. The handlers are the `handle`
// overloads of domain/handlers.h: duplicate_task makes an open copy between
// the task and the one after it; duplicate_list makes a user list titled
// "<title> <suffix>" right after the source (in its group, or on the home
// screen) with copies of the source's tasks in their order, done ones kept
// done, at the source's positions where those are valid and distinct and
// at new keys in their places otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// The children of a task that a copy takes along, each kind in storage order.
struct CopiedChildren {
  std::vector<store::Row> steps, labels, links;
};
// Records a copy of the task in the list at the position, with its
// children (read here unless given); gives the copy's id.
DomainResult<std::string> duplicate_task(DomainCtx& ctx, const store::Row& source, std::string_view list_id,
                                         std::string position, bool keep_done, DomainOutcome& outcome,
                                         std::optional<CopiedChildren> children = std::nullopt);

}  // namespace bx::domain
