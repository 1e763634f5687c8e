/*
 * Load and save each hold the store lock through a guard until they return. A load followed by a
 * save is therefore not one atomic step, and the save writes the whole record it is given.
 */
#include "changes/account.h"

#include "changes/scope.h"
#include "store/error.h"
#include "store/transaction.h"

namespace bx::changes {

Result<store::SyncMeta, DomainError> load_account(Scope& s) {
  auto guard = s.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  return std::move(meta).value();
}

Result<void, DomainError> save_account(Scope& s, const store::SyncMeta& meta) {
  auto guard = s.store->lock();
  if (auto saved = store::commit_statements(guard.conn(), store::write_sync_meta(meta)); !saved)
    return err(store::store_error_to_domain(saved.error()));
  return Ok{};
}

}  // namespace bx::changes
