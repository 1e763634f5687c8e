#include "read/snapshot_cache.h"

#include <sqlite3.h>

#include "store/transaction.h"

namespace bx::read {

store::StoreResult<SnapshotCache::Stamp> SnapshotCache::stamp_of(store::Connection& c, const QueryContext& ctx) {
  auto version = store::data_version(c);
  if (!version) return err(std::move(version).error());
  Stamp s;
  s.db = c.raw();
  s.changes = sqlite3_total_changes64(c.raw());
  s.data_version = *version;
  s.today = ctx.today;
  s.utc_offset_min = ctx.utc_offset_min;
  return s;
}

store::StoreResult<std::shared_ptr<const ScreenSnapshot>> SnapshotCache::get(store::Connection& c,
                                                                             const QueryContext& ctx) {
  auto stamp = stamp_of(c, ctx);
  if (!stamp) return err(std::move(stamp).error());
  if (snapshot_ && stamp_ == *stamp) return snapshot_;
  clear();
  auto loaded = store::in_read_transaction(c, [&] { return load_screen_snapshot(c, ctx); });
  if (!loaded) return err(std::move(loaded).error());
  snapshot_ = std::make_shared<const ScreenSnapshot>(std::move(*loaded));
  stamp_ = std::move(*stamp);
  return snapshot_;
}

void SnapshotCache::clear() {
  stamp_.reset();
  snapshot_.reset();
}

}  // namespace bx::read
