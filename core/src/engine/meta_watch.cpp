/*
 * Brackets a request to find out which metadata views it changed. `start` brings the caller's kept
 * copy up to date, and `finish` compares the store's write stamp with the copy's, rereads on a
 * difference and pushes the views that differ to the outcome. Both take the store lock themselves,
 * and `seen` must outlive the watch, which holds only a pointer to it.
 */
#include "engine/meta_watch.h"

#include "changes/meta_views.h"
#include "changes/outcome_builder.h"
#include "store/error.h"

namespace bx::engine {

namespace {

Result<store::WriteStamp, DomainError> stamp_of(store::Connection& c) {
  auto stamp = store::write_stamp(c);
  if (!stamp) return err(store::store_error_to_domain(stamp.error()));
  return *stamp;
}

// The metadata now, read again only when something was written since `seen`.
Result<void, DomainError> refresh(store::Connection& c, std::optional<SeenMeta>& seen, const store::WriteStamp& now) {
  if (seen && seen->stamp == now) return Ok{};
  auto meta = store::load_sync_meta(c);
  if (!meta) {
    // When `finish` calls, the old metadata has already been moved out, so the emptied copy must
    // not stay behind.
    seen.reset();
    return err(store::store_error_to_domain(meta.error()));
  }
  seen = SeenMeta{now, std::move(*meta)};
  return Ok{};
}

}  // namespace

Result<MetaWatch, DomainError> MetaWatch::start(changes::Scope& s, std::optional<SeenMeta>& seen) {
  auto guard = s.store->lock();
  BX_LET(const store::WriteStamp now, stamp_of(guard.conn()));
  BX_TRY(refresh(guard.conn(), seen, now));
  return MetaWatch(seen);
}

Result<void, DomainError> MetaWatch::finish(changes::Scope& s) {
  auto guard = s.store->lock();
  BX_LET(const store::WriteStamp now, stamp_of(guard.conn()));
  std::optional<SeenMeta>& seen = *seen_;
  if (!seen || seen->stamp == now) return Ok{};
  store::SyncMeta before = std::move(seen->meta);
  BX_TRY(refresh(guard.conn(), seen, now));
  if (seen->meta == before) return Ok{};
  changes::push_changed_views(s.outcome, changes::sync_meta_views(guard.conn(), before, seen->meta));
  return Ok{};
}

}  // namespace bx::engine
