/*
 * Keeps a loaded snapshot in memory and hands it out while a stamp of the store and the local day,
 * taken again on each request, equals the one kept with it. The whole snapshot and the bounded one
 * are not held together, since loading either drops the other. Around a commit, before_write notes
 * whether the kept one is current, and after_write then patches it and stamps it anew, or drops
 * it. Callers share the snapshots, so one is patched in place only while the cache is its sole
 * holder.
 */
#include "read/snapshot_cache.h"

#include <sqlite3.h>

#include "store/transaction.h"

namespace bx::read {

store::StoreResult<SnapshotCache::Stamp> SnapshotCache::stamp_of(store::Connection& c, const QueryContext& ctx) {
  auto version = store::data_version(c);
  if (!version) return err(std::move(version).error());
  Stamp s;
  s.db = c.raw();
  // This count moves only with the connection's own writes and data_version only with other
  // connections' commits, so neither alone would notice both.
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
  // Cleared first, so a failed load leaves nothing kept. The stamp is older than the load: a
  // commit by another connection in between makes the next comparison fail, and the snapshot is
  // loaded again.
  clear();
  SnapshotSources sources;
  auto loaded = store::in_read_transaction(c, [&] { return load_screen_snapshot(c, ctx, &sources); });
  if (!loaded) return err(std::move(loaded).error());
  snapshot_ = std::make_shared<ScreenSnapshot>(std::move(*loaded));
  bounded_over_ = true;
  stamp_ = std::move(*stamp);
  ctx_ = ctx;
  sources_ = std::move(sources);
  return std::shared_ptr<const ScreenSnapshot>(snapshot_);
}

store::StoreResult<std::shared_ptr<const ScreenSnapshot>> SnapshotCache::get_bounded(store::Connection& c,
                                                                                     const QueryContext& ctx,
                                                                                     const SnapshotBound& bound) {
  auto stamp = stamp_of(c, ctx);
  if (!stamp) return err(std::move(stamp).error());
  if (snapshot_ && stamp_ == *stamp) return std::shared_ptr<const ScreenSnapshot>(snapshot_);
  if (bounded_ && bounded_stamp_ == *stamp && bound_ == bound) return std::shared_ptr<const ScreenSnapshot>(bounded_);
  // A new bound with an equal stamp leaves the flag alone, so Today and then a list can each have
  // a small load.
  if (bounded_stamp_ && bounded_stamp_ != *stamp) bounded_over_ = true;
  // Home counts the tasks without keeping their rows, which costs less
  // than loading them all; a whole snapshot, once another view loaded one,
  // serves it instead.
  const bool home = bound.kind == SnapshotBound::Kind::Home;
  if (bounded_over_ && !home) return get(c, ctx);
  drop_bounded();
  // A whole snapshot that no longer shows the store is of no further use.
  snapshot_.reset();
  stamp_.reset();
  sources_ = {};
  std::optional<SidebarSources> sidebar;
  // Only home gets sources; without them sidebar_holds says no, and after_write leaves the bounded
  // snapshot unpatched.
  if (home) sidebar.emplace();
  auto loaded = store::in_read_transaction(
      c, [&] { return load_bounded_snapshot(c, ctx, bound, sidebar ? &*sidebar : nullptr); });
  if (!loaded) return err(std::move(loaded).error());
  bounded_ = std::make_shared<ScreenSnapshot>(std::move(*loaded));
  bounded_stamp_ = std::move(*stamp);
  bound_ = bound;
  bounded_ctx_ = ctx;
  sidebar_ = std::move(sidebar);
  return std::shared_ptr<const ScreenSnapshot>(bounded_);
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

bool SnapshotCache::sidebar_holds(store::Connection& c) {
  if (!bounded_ || !sidebar_ || !bounded_stamp_) return false;
  auto now = stamp_of(c, bounded_ctx_);
  return now && *now == *bounded_stamp_;
}

void SnapshotCache::drop_bounded() {
  bounded_stamp_.reset();
  bounded_.reset();
  sidebar_.reset();
  sidebar_in_step_ = false;
}

void SnapshotCache::before_write(store::Connection& c) {
  in_step_ = stamp_holds(c);
  sidebar_in_step_ = sidebar_holds(c);
}

void SnapshotCache::after_write(store::Connection& c, std::span<const store::RowChange> changes) {
  // The store moved on from what the first views after the open found.
  if (bounded_) bounded_over_ = true;
  // The exchange spends the flag, so an after_write without its own before_write patches nothing.
  if (std::exchange(sidebar_in_step_, false) && bounded_ && sidebar_) {
    // A view model still holding the snapshot must see it unchanged.
    store::StoreResult<Patch> patched = Patch::Broad;
    if (bounded_.use_count() == 1)
      patched = store::in_read_transaction(
          c, [&] { return patch_sidebar(c, bounded_ctx_, *bounded_, *sidebar_, changes); });
    auto stamp = stamp_of(c, bounded_ctx_);
    // Broad still stands when someone else holds the snapshot, so that case ends in the drop, as a
    // failed patch or stamp does.
    if (patched && *patched == Patch::Done && stamp) {
      bounded_stamp_ = std::move(*stamp);
    } else {
      drop_bounded();
    }
  }
  const bool in_step = std::exchange(in_step_, false);
  if (!in_step || !snapshot_) return;
  // A view model still holding the snapshot must see it unchanged.
  if (snapshot_.use_count() != 1) return clear();
  auto patched = store::in_read_transaction(
      c, [&] { return patch_snapshot(c, ctx_, *snapshot_, sources_, changes); });
  // Stamped after the patch, as the commit raised the change count: under the old stamp the next
  // get would load everything again.
  auto stamp = stamp_of(c, ctx_);
  if (!patched || *patched != Patch::Done || !stamp) return clear();
  stamp_ = std::move(*stamp);
}

void SnapshotCache::clear() {
  stamp_.reset();
  snapshot_.reset();
  drop_bounded();
  sources_ = {};
  in_step_ = false;
}

}  // namespace bx::read
