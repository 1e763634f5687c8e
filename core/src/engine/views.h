// The read requests: view models by query, views by key, and the account.
#pragma once

#include "base/result.h"
#include "base/error.h"
#include "engine/engine.h"
#include "protocol/account_reply.h"
#include "protocol/query.h"
#include "protocol/view.h"
#include "protocol/view_key.h"
#include "protocol/view_model.h"

namespace bx::engine {

Result<ViewModel, DomainError> handle_query(Engine& engine, const Query& query);
Result<View, DomainError> handle_view(Engine& engine, const ViewKey& key);
Result<AccountReply, DomainError> account_reply(Engine& engine);

}  // namespace bx::engine
