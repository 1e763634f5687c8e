// Links and note conflicts. A link is a web address with a title and a
// place among its task's links. A note conflict keeps the losing version of
// a task's note, written by synchronisation, until the user resolves it by
// keeping the current note or putting the losing one back, which a
// `resolve` operation tells the server. The handlers are the `handle`
// overloads of domain/handlers.h; a link is added after the task's last,
// the same address possibly twice, and deleted outright (a link has no undo
// of its own).
#pragma once

#include <string>
#include <string_view>

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// The trimmed address, or Invalid "Only http and https links can be added.".
DomainResult<std::string> check_link_url(std::string_view url);
// The live link; NotFound "That link was removed.".
DomainResult<store::Row> load_link(DomainCtx& ctx, std::string_view link_id);

}  // namespace bx::domain
