#include "read/snapshot_cache.h"

#include <sqlite3.h>

#include "read/today_bounded.h"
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
  if (snapshot_ && stamp_ == *stamp) return std::shared_ptr<const ScreenSnapshot>(snapshot_);
  clear();
  SnapshotSources sources;
  auto loaded = store::in_read_transaction(c, [&] { return load_screen_snapshot(c, ctx, &sources); });
  if (!loaded) return err(std::move(loaded).error());
  snapshot_ = std::make_shared<ScreenSnapshot>(std::move(*loaded));
  stamp_ = std::move(*stamp);
  ctx_ = ctx;
  sources_ = std::move(sources);
  return std::shared_ptr<const ScreenSnapshot>(snapshot_);
}

store::StoreResult<std::shared_ptr<const ScreenSnapshot>> SnapshotCache::get_today(store::Connection& c,
                                                                                   const QueryContext& ctx) {
  auto stamp = stamp_of(c, ctx);
  if (!stamp) return err(std::move(stamp).error());
  if (snapshot_ && stamp_ == *stamp) return std::shared_ptr<const ScreenSnapshot>(snapshot_);
  if (today_ && today_stamp_ == *stamp) return today_;
  today_.reset();
  auto loaded = store::in_read_transaction(c, [&] { return load_today_snapshot(c, ctx); });
  if (!loaded) return err(std::move(loaded).error());
  today_ = std::make_shared<const ScreenSnapshot>(std::move(*loaded));
  today_stamp_ = std::move(*stamp);
  return today_;
}

bool SnapshotCache::stamp_holds(store::Connection& c) {
  if (!snapshot_ || !stamp_) return false;
  auto now = stamp_of(c, ctx_);
  return now && now->db == stamp_->db && now->changes == stamp_->changes && now->data_version == stamp_->data_version;
}

std::shared_ptr<const ScreenSnapshot> SnapshotCache::current(store::Connection& c) {
  if (!stamp_holds(c)) return nullptr;
  return snapshot_;
}

void SnapshotCache::before_write(store::Connection& c) { in_step_ = stamp_holds(c); }

void SnapshotCache::after_write(store::Connection& c, std::span<const store::RowChange> changes) {
  const bool in_step = std::exchange(in_step_, false);
  if (!in_step || !snapshot_) return;
  // A view model still holding the snapshot must see it unchanged.
  if (snapshot_.use_count() != 1) return clear();
  auto patched = store::in_read_transaction(
      c, [&] { return patch_snapshot(c, ctx_, *snapshot_, sources_, changes); });
  auto stamp = stamp_of(c, ctx_);
  if (!patched || *patched != Patch::Done || !stamp) return clear();
  stamp_ = std::move(*stamp);
}

void SnapshotCache::clear() {
  stamp_.reset();
  snapshot_.reset();
  today_stamp_.reset();
  today_.reset();
  sources_ = {};
  in_step_ = false;
}

}  // namespace bx::read
