/*
 * Looks up stored note conflicts by their own id and builds the statement that closes one. The two
 * readers differ in scope: the subject lookup also finds resolved conflicts, while the loader sees
 * open ones only. Both report a missing row as an empty optional and keep the error for failed
 * queries.
 */
#include "store/note_conflicts.h"

namespace bx::store {

StoreResult<std::optional<ConflictSubject>> note_conflict_subject(Connection& c, std::string_view id) {
  const SqlValue params[] = {SqlValue::text(std::string(id))};
  auto q = c.query("SELECT entity, entity_id FROM note_conflicts WHERE id = ?1", params);
  if (!q) return err(std::move(q).error());
  auto has = q->next();
  if (!has) return err(std::move(has).error());
  if (!*has) return std::optional<ConflictSubject>();
  const ResultRow r = q->row();
  // A row with a wrongly typed column counts as not found here, whereas the loader below turns it
  // into empty text.
  if (r.column_type(0) != SqlValue::Type::Text || r.column_type(1) != SqlValue::Type::Text)
    return std::optional<ConflictSubject>();
  return std::optional<ConflictSubject>(ConflictSubject{std::string(r.column_bytes(0)), std::string(r.column_bytes(1))});
}

StoreResult<std::optional<NoteConflict>> load_open_note_conflict(Connection& c, std::string_view id) {
  const SqlValue params[] = {SqlValue::text(std::string(id))};
  auto q = c.query("SELECT entity, entity_id, loser FROM note_conflicts WHERE id = ?1 AND resolved = 0", params);
  if (!q) return err(std::move(q).error());
  auto has = q->next();
  if (!has) return err(std::move(has).error());
  if (!*has) return std::optional<NoteConflict>();
  const ResultRow r = q->row();
  auto text = [&](int i) {
    return r.column_type(i) == SqlValue::Type::Text ? std::string(r.column_bytes(i)) : std::string();
  };
  NoteConflict n{text(0), text(1), std::nullopt};
  // NULL leaves loser unset, which stays distinct from a losing note that was an empty text.
  if (r.column_type(2) == SqlValue::Type::Text)
    n.loser = std::string(r.column_bytes(2));
  else if (r.column_type(2) != SqlValue::Type::Null)
    return err(StoreError::bad_format("note conflict loser is not text"));
  return std::optional<NoteConflict>(std::move(n));
}

// The row is kept, so note_conflict_subject still finds it afterwards. An unknown id changes
// nothing and is no error.
Statement mark_note_conflict_resolved(std::string_view id) {
  return {"UPDATE note_conflicts SET resolved = 1 WHERE id = ?", {SqlValue::text(std::string(id))}};
}

}  // namespace bx::store
