// The commit of one data command: the rows of its change set, their
// operation-log entries, the outcome's further statements, the revisions,
// the request's receipt and the purge of old tombstones, in one store
// transaction.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/oplog.h"
#include "store/record.h"
#include "store/statement.h"
#include "store/sync_meta.h"

namespace bx::domain {

// Whether commits record operations in this account state: from
// `uploading` on; never while `anonymous` or in `confirm`.
bool logs_operations(store::AccountState state);

Status commit_changes(DomainCtx& ctx, DomainOutcome& outcome, std::string_view request_id, int64_t now);

// The statements that write one command's outcome: its rows, its further
// statements and, while the account logs operations, their operation-log
// entries, computed against the store as it is before they run.
DomainResult<std::vector<store::Statement>> outcome_statements(DomainCtx& ctx, const DomainOutcome& outcome);
// The statements that close a commit or a batch: the revisions, the
// request's receipt, the expiry of old receipts, the purge of old tombstones.
DomainResult<std::vector<store::Statement>> closing_statements(DomainCtx& ctx, std::string_view request_id,
                                                             const std::optional<std::string>& created, int64_t now);

// The statements that log the commit's changes: all under the outcome's
// delete event when it has one (held until its end), else folded into the
// waiting entries `ops` where the log's rules allow.
DomainResult<std::vector<store::Statement>> record_local_ops(DomainCtx& ctx, const DomainOutcome& outcome,
                                                            std::span<const store::OpChange> changes,
                                                            std::vector<store::Op>& ops, const store::SyncMeta& meta);

// A stored answer of a request: the id it created, if any.
struct Receipt {
  std::optional<std::string> created;
};
// The receipt of the request id while it lasts.
DomainResult<std::optional<Receipt>> lookup_request_receipt(store::StoreState& store, std::string_view request_id,
                                                            int64_t now);
// {"created":"<id>"} or {"created":null}.
std::string receipt_result_text(const std::optional<std::string>& created);

}  // namespace bx::domain
