/*
 * Creates a user list in one command: the row is recorded at the end of the user lists, then given
 * a place at the end of the home order.
 */
#include "command/command.h"
#include "domain/lists/lists.h"
#include "domain/placement/placement.h"
#include "domain/rows.h"
#include "domain/text.h"

namespace bx::domain {

Status handle(DomainCtx& ctx, const cmd::AddList& c, DomainOutcome& outcome) {
  std::string title = trimmed(c.title);
  if (title.empty()) return err(DomainError::invalid("Name the list first."));
  store::Row list;
  list.kind = store::EntityKind::List;
  list.id = ctx.ids().new_entity_id();
  // Siblings are the rows of kind "user", so the inbox has no part in the position.
  BX_LET(std::string position, position_at_edge(ctx, outcome.changes, store::EntityKind::List, ParentColumn::Kind, "user", false));
  list.fields = {{Field::title, json::Value(std::move(title))},
                 {Field::kind, json::Value("user")},
                 {Field::group_id, json::Value()},
                 {Field::position, json::Value(std::move(position))}};
  list.local = {{Field::created_at, json::Value(ctx.clock.now)}};
  // Copied now because the row is moved away on the next line, while the id is needed twice more.
  const std::string id = list.id;
  record_change(outcome.changes, std::nullopt, std::move(list));
  BX_TRY(place_in_home_order(ctx, outcome, id, "list", std::nullopt));
  outcome.mark(ViewKind::Lists);
  outcome.created = id;
  return Ok{};
}

}  // namespace bx::domain
