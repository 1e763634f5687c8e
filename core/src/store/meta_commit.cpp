/*
 * Commits the caller's statements, followed by the sync metadata's writes and a revision bump, in
 * one commit_statements call; a store error comes back as text.
 */
#include "store/meta_commit.h"

#include <iterator>

#include "store/transaction.h"

namespace bx::store {

TextResult<void> commit_with_meta(Connection& c, const SyncMeta& meta, std::vector<Statement> statements) {
  append_statements(statements, write_sync_meta(meta));
  statements.push_back(bump_revisions(false, ""));
  const StoreStatus st = commit_statements(c, std::move(statements));
  if (!st) return err(fmt_store_error(st.error()));
  return Ok{};
}

}  // namespace bx::store
