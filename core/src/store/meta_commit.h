// The commit that ends every write of the sync engine, the account
// transitions and the access-loss purge: the caller's statements, then the
// statements that store its SyncMeta, then a bump of write_rev, in one
// transaction. The store and the sync state therefore never disagree after
// a commit.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "store/connection.h"
#include "store/statement.h"
#include "store/sync_meta.h"

namespace bx::store {

// A failure of the sync store's operations: the display text of a
// StoreError ("sqlite: {}", ...) or an SQLite message alone.
template <class T>
using TextResult = Result<T, std::string>;

// Consumes the statements. On failure nothing is stored and the result is
// the StoreError's display text. Neither local_rev nor hlc_last is written
// here: a caller that moved the clock queues its own hlc_last update.
TextResult<void> commit_with_meta(Connection& c, const SyncMeta& meta, std::vector<Statement> statements);

}  // namespace bx::store
