/*
 * Loads the sync metadata on first use; a failed load keeps nothing, so a later call tries again.
 */
#include "domain/context.h"

#include "domain/try.h"

namespace bx::domain {

Result<const store::SyncMeta*, DomainError> DomainCtx::sync_meta() {
  if (!meta_) {
    BX_LET(store::SyncMeta m, from_store(store::load_sync_meta(state.conn)));
    meta_ = std::move(m);
  }
  return &*meta_;
}

}  // namespace bx::domain
