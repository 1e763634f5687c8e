// The read requests: view models by query, views by key, and the account.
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
