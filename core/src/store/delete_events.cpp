/*
 * Builds the statements that log a delete's operations under one event id with a hold time, and
 * the one that removes them again on undo. These only come back as values, so nothing changes
 * until the caller commits them. The two readers query the same oplog rows at once: one decides
 * whether an event can still be undone, the other finds when the next hold ends.
 */
#include "store/delete_events.h"

#include "store/column_error.h"

namespace bx::store {

std::vector<Statement> record_delete_event(std::span<const OpChange> changes, std::string_view event_id,
                                           int64_t until, ids::IdSource& ids, const AccessEpochSource& epochs) {
  std::vector<Statement> out;
  out.reserve(changes.size() * 2);
  for (const OpChange& c : changes) {
    const Op op = new_op_from_change(c, ids, false, epochs ? epochs(c) : std::nullopt);
    // The insert must come before the mark, which finds its row by the op_id just generated.
    out.push_back(insert_op(op));
    out.push_back({"UPDATE oplog SET delete_event = ?, hold_until = ? WHERE op_id = ?",
                   {SqlValue::text(std::string(event_id)), SqlValue::integer(until), SqlValue::text(op.op_id)}});
  }
  return out;
}

StoreResult<bool> delete_event_undoable(Connection& c, std::string_view event_id, int64_t until, int64_t now) {
  if (now >= until) return false;
  const SqlValue params[] = {SqlValue::text(std::string(event_id)), SqlValue::integer(now)};
  // A row that fails the CASE gives NULL, which count skips: with three operations and one already
  // tried, 3 = 2 is false. The count(*) > 0 part refuses an event without rows.
  auto q = c.query(
      "SELECT count(*) > 0 AND count(*) = count(CASE WHEN tries = 0 AND hold_until > ?2\n"
      "    AND (state = 'pending' OR (state = 'dead' AND error = 'held')) THEN 1 END)\n"
      "    FROM oplog WHERE delete_event = ?1",
      params);
  if (!q) return err(std::move(q).error());
  auto has = q->next();
  if (!has) return err(std::move(has).error());
  if (!*has) return false;
  if (const auto t = q->row().column_type(0); t != SqlValue::Type::Integer) return err(column_type_error(t, 0));
  return q->row().column_int64(0) != 0;
}

Statement drop_delete_event_ops(std::string event_id) {
  return {"DELETE FROM oplog WHERE delete_event = ?", {SqlValue::text(std::move(event_id))}};
}

StoreResult<std::optional<int64_t>> next_hold_expiry(Connection& c) {
  auto q = c.query(
      "SELECT min(hold_until) FROM oplog WHERE state = 'pending' AND hold_until IS NOT NULL\n"
      "    AND EXISTS (SELECT 1 FROM sync_meta WHERE id = 1 AND account_state IN ('uploading', "
      "'bootstrapping', 'synced'))");
  if (!q) return err(std::move(q).error());
  auto has = q->next();
  if (!has) return err(std::move(has).error());
  if (!*has) return std::optional<int64_t>();
  const auto t = q->row().column_type(0);
  // min over no matching rows still returns one row, holding NULL.
  if (t == SqlValue::Type::Null) return std::optional<int64_t>();
  if (t != SqlValue::Type::Integer) return err(column_type_error(t, 0));
  return std::optional<int64_t>(q->row().column_int64(0));
}

}  // namespace bx::store
