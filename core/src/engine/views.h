// The read requests: view models by query, views by key, and the account.
// Models come from the read side (read/build_view.h) with what the services
// hold added: the import card takes the import poll's sign-in need and
// refresh counters, and the assistants, a list's sharing (while the sharing
// service has an entry for it) and the join preview are put together from
// the account and sharing services' state. Of the views by key, the engine
// reads the sync view; the read side answers or refuses the others
// (read/key_views.h).
#pragma once

#include "base/result.h"
#include "base/error.h"
#include "engine/engine.h"
#include "protocol/model/view_model.h"
#include "protocol/reply/account_reply.h"
#include "protocol/reply/view.h"
#include "protocol/request/query.h"
#include "protocol/request/view_key.h"

namespace bx::engine {

Result<ViewModel, DomainError> handle_query(Engine& engine, const Query& query);
Result<View, DomainError> handle_view(Engine& engine, const ViewKey& key);
Result<AccountReply, DomainError> account_reply(Engine& engine);

}  // namespace bx::engine
