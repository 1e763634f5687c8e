#include "engine/meta_watch.h"

#include "changes/meta_views.h"
#include "changes/outcome_builder.h"
#include "store/error.h"

namespace bx::engine {

Result<MetaWatch, DomainError> MetaWatch::start(changes::Scope& s) {
  auto guard = s.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  return MetaWatch(std::move(*meta));
}

Result<void, DomainError> MetaWatch::finish(changes::Scope& s) const {
  auto guard = s.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  if (*meta == before_) return Ok{};
  changes::push_changed_views(s.outcome, changes::sync_meta_views(guard.conn(), before_, *meta));
  return Ok{};
}

}  // namespace bx::engine
