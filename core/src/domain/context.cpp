#include "domain/context.h"

namespace bx::domain {

Result<const store::SyncMeta*, DomainError> DomainCtx::sync_meta() {
  if (!meta_) {
    auto m = store::load_sync_meta(state.conn);
    if (!m) return err(store::store_error_to_domain(m.error()));
    meta_ = std::move(*m);
  }
  return &*meta_;
}

}  // namespace bx::domain
