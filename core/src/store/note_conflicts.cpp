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
  if (r.column_type(0) != SqlValue::Type::Text || r.column_type(1) != SqlValue::Type::Text)
    return std::optional<ConflictSubject>();
  return std::optional<ConflictSubject>(ConflictSubject{std::string(r.column_bytes(0)), std::string(r.column_bytes(1))});
}

}  // namespace bx::store
