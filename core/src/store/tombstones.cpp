#include "store/tombstones.h"

#include <algorithm>
#include <array>

#include "base/checked.h"
#include "hlc/iso_time.h"
#include "store/catalogue.h"
#include "store/result_columns.h"

namespace bx::store {

namespace {

struct KindTexts {
  std::string purge;
  std::string purge_one;  // the same for one row, ?3 its id
  std::string scan;
  std::string held_test;  // "EXISTS (...)": a live operation holds the row, ?1 the kind's name
  std::string tombstone;  // the condition of a tombstone the purge may take
};

// Tombstones of a kind that are never purged, as a condition to add. An
// inbox is deleted here only when it was given up for the account's older
// one; the server keeps it, so a task may still arrive in it at any time,
// and its tombstone is what sends that task to the kept inbox.
std::string_view kept_tombstones(EntityKind k) {
  return k == EntityKind::List ? " AND kind IS NOT 'inbox'" : "";
}

// A list held deleted that a live task still waits in, on an operation of
// its own (a create or move not answered yet, or refused and not resolved
// by the user), as an "EXISTS (...)" condition; none for other kinds. Such
// a task shows nowhere while its list is held deleted, and would show
// again, in no list, once the list's tombstone went: the tombstone stays
// until nothing of the task waits.
std::string waiting_task_test(EntityKind k) {
  if (k != EntityKind::List) return {};
  const std::string lists(entity_table(EntityKind::List)), tasks(entity_table(EntityKind::Task));
  return "EXISTS (SELECT 1 FROM " + tasks + " WHERE " + tasks + ".list_id = " + lists + ".id AND " + tasks +
         ".deleted_at IS NULL AND EXISTS (SELECT 1 FROM oplog WHERE entity = 'task' AND entity_id = " + tasks +
         ".id))";
}

size_t kind_index(EntityKind k) {
  for (size_t i = 0; i < std::size(kPurgedKinds); ++i)
    if (kPurgedKinds[i] == k) return i;
  return 0;
}

// The SQL texts of one purged kind, made once from the catalogue.
const std::array<KindTexts, std::size(kPurgedKinds)>& kind_texts() {
  static const auto texts = [] {
    std::array<KindTexts, std::size(kPurgedKinds)> t;
    for (size_t i = 0; i < t.size(); ++i) {
      const std::string table(entity_table(kPurgedKinds[i]));
      auto live_op = [&](std::string_view kind_param) {
        return "(SELECT 1 FROM oplog WHERE entity = " + std::string(kind_param) + " AND entity_id = " + table +
               ".id AND state != 'dead')";
      };
      const std::string tombstone = "deleted_at IS NOT NULL" + std::string(kept_tombstones(kPurgedKinds[i]));
      const std::string waiting = waiting_task_test(kPurgedKinds[i]);
      const std::string condition = tombstone + " AND deleted_at < ?1 AND NOT EXISTS " + live_op("?2") +
                                    (waiting.empty() ? "" : " AND NOT " + waiting);
      t[i].purge = "DELETE FROM " + table + " WHERE " + condition;
      t[i].purge_one = "DELETE FROM " + table + " WHERE id = ?3 AND " + condition;
      t[i].held_test = waiting.empty() ? "EXISTS " + live_op("?1") : "(EXISTS " + live_op("?1") + " OR " + waiting + ")";
      t[i].scan = "SELECT deleted_at, id, " + t[i].held_test + " FROM " + table + " WHERE " + tombstone;
      t[i].tombstone = tombstone;
    }
    return t;
  }();
  return texts;
}

// The scan with a rider: the same three columns for each tombstone (the
// operation test only there), the rider's columns after them, and beside
// the tombstones the rows its filter keeps; those whose deleted_at is NULL
// are the rider's.
std::string ridden_scan(size_t i, const RescanRider& rider) {
  const std::string table(entity_table(kPurgedKinds[i]));
  return "SELECT deleted_at, id, CASE WHEN deleted_at IS NOT NULL THEN " + kind_texts()[i].held_test + " END, " +
         std::string(rider.columns.text()) + " FROM " + table + " WHERE (" + kind_texts()[i].tombstone + ") OR (" +
         std::string(rider.filter.text()) + ")";
}

// A stored deleted_at as the purge's comparison sees it: a text as it is; a
// number (which sorts before every text) as the empty text; a blob (which
// sorts after every text, so never goes) as none.
std::optional<std::string> comparable_deleted_at(const ResultRow& row, int index) {
  switch (row.column_type(index)) {
    case SqlValue::Type::Text: return std::string(row.column_bytes(index));
    case SqlValue::Type::Integer:
    case SqlValue::Type::Real: return std::string();
    default: return std::nullopt;
  }
}

}  // namespace

std::string tombstone_cutoff(int64_t now_ms) {
  return hlc::format_iso_time_ms(sat_sub(now_ms, kTombstoneAgeMs));
}

std::vector<Statement> purge_tombstones(int64_t now_ms) {
  const std::string cutoff = tombstone_cutoff(now_ms);
  std::vector<Statement> out;
  out.reserve(std::size(kPurgedKinds));
  for (size_t i = 0; i < std::size(kPurgedKinds); ++i)
    out.push_back({SqlText::persistent(kind_texts()[i].purge),
                   {SqlValue::text(cutoff), SqlValue::text(std::string(entity_kind_name(kPurgedKinds[i])))}});
  return out;
}

void TombstoneWatch::lower(std::string_view deleted_at) {
  if (!earliest_free_ || deleted_at < *earliest_free_) earliest_free_ = std::string(deleted_at);
}

void TombstoneWatch::note_tombstone(std::string_view deleted_at) { lower(deleted_at); }

void TombstoneWatch::note_row(const Row& row) {
  // Both candidates count: noting one too many costs at most one purge that
  // deletes nothing.
  if (const json::Value* f = row.fields.find(Field::deleted_at); f && f->is_string()) lower(f->as_string());
  if (row.deleted_at) lower(*row.deleted_at);
}

StoreStatus TombstoneWatch::rescan(Connection& c, RescanRider* rider) {
  // Notes taken since the last read stay: their commit may not have run yet.
  std::optional<std::string> earliest = std::move(earliest_free_);
  std::vector<Held> held;
  for (size_t i = 0; i < std::size(kPurgedKinds); ++i) {
    const SqlValue params[] = {SqlValue::text(std::string(entity_kind_name(kPurgedKinds[i])))};
    const bool ridden = rider && rider->kind == kPurgedKinds[i];
    const std::string sql = ridden ? ridden_scan(i, *rider) : std::string();
    BX_TRY(for_each_row(c, ridden ? sql : kind_texts()[i].scan, params, [&](const ResultRow& row) -> StoreStatus {
      if (ridden && row.column_type(0) == SqlValue::Type::Null) {
        rider->row(row, 3);
        return Ok{};
      }
      auto deleted_at = comparable_deleted_at(row, 0);
      if (!deleted_at) return Ok{};
      if (row.column_int64(2) == 0) {
        if (!earliest || *deleted_at < *earliest) earliest = std::move(*deleted_at);
        return Ok{};
      }
      auto id = column_text(row, 1);
      if (!id) return err(std::move(id).error());
      held.push_back({kPurgedKinds[i], std::move(*id), std::move(*deleted_at)});
      return Ok{};
    }));
  }
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.deleted_at < b.deleted_at; });
  earliest_free_ = std::move(earliest);
  held_ = std::move(held);
  current_ = true;
  return Ok{};
}

StoreResult<std::vector<Statement>> TombstoneWatch::due_purge(Connection& c, int64_t now_ms, RescanRider* rider) {
  if (!current_) {
    BX_TRY(rescan(c, rider));
    if (rider) rider->served = true;
  }
  const std::string cutoff = tombstone_cutoff(now_ms);
  if (earliest_free_ && *earliest_free_ < cutoff) {
    current_ = false;
    earliest_free_.reset();
    return purge_tombstones(now_ms);
  }
  // Only held tombstones can be old enough. Each goes by its key, inside the
  // caller's transaction, if its last live operation is settled or dead by
  // then (possibly by that very transaction).
  std::vector<Statement> out;
  for (size_t i = 0; i < held_.size() && held_[i].deleted_at < cutoff; ++i)
    out.push_back({SqlText::persistent(kind_texts()[kind_index(held_[i].kind)].purge_one),
                   {SqlValue::text(cutoff), SqlValue::text(std::string(entity_kind_name(held_[i].kind))),
                    SqlValue::text(held_[i].id)}});
  return out;
}

}  // namespace bx::store
