/*
 * Copies tasks and lists by recording new rows in the outcome's changes. duplicate_task is the
 * shared core: it records the task row first, then its steps, labels and links under the new id.
 * The task handler lets it read those children itself, while the list handler loads them for the
 * whole list and hands over each task's share. Both handlers check access before they record
 * anything and settle the copy's place before its row, and both end by marking the changed views
 * and reporting the new id as created.
 */
#include "domain/duplicate/duplicate.h"

#include <algorithm>
#include <unordered_map>

#include "command/command.h"
#include "domain/access.h"
#include "domain/orderings.h"
#include "domain/placement/placement.h"
#include "domain/rows.h"
#include "domain/tasks/tasks.h"
#include "domain/text.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

std::string text_or_empty(const Row& r, std::string_view field) { return store::json_str(r, field).value_or(""); }

// A field's value from the fields, else from the extras, unless absent or
// null.
const json::Value* field_or_extra(const Row& r, std::string_view field) {
  // A null in the fields counts as found: the extras are then not consulted and the result is
  // nullptr.
  const json::Value* v = r.fields.find(field);
  if (!v) v = r.extra.find(field);
  return v && !v->is_null() ? v : nullptr;
}

// The id after `id` among the siblings, if any.
std::optional<std::string> id_after(std::span<const Sibling> siblings, std::string_view id) {
  // Comparing i + 1 with the size avoids the unsigned wrap of size() - 1 on an empty span. With
  // ids a, b, c, asking after b gives c, and after c gives none.
  for (size_t i = 0; i + 1 < siblings.size(); ++i)
    if (siblings[i].id == id) return siblings[i + 1].id;
  return std::nullopt;
}

}  // namespace

DomainResult<std::string> duplicate_task(DomainCtx& ctx, const Row& source, std::string_view list_id,
                                         std::string position, bool keep_done, DomainOutcome& outcome,
                                         std::optional<CopiedChildren> children) {
  const int64_t now = ctx.clock.now;
  Row copy = new_task_row(ctx.ids().new_entity_id(), std::string(list_id), text_or_empty(source, Field::title),
                          std::move(position), now);
  // Without keep_done, a done source gives an open copy with a null completed_at. The steps keep
  // their own done marks either way.
  const bool done = keep_done && store::json_bool(source, Field::is_done);
  copy.fields.set(Field::note, json::Value(text_or_empty(source, Field::note)));
  copy.fields.set(Field::is_starred, json::Value(store::json_bool(source, Field::is_starred)));
  copy.fields.set(Field::is_done, json::Value(done));
  copy.fields.set(Field::completed_at, done ? store::row_field(source, Field::completed_at) : json::Value());
  for (std::string_view f : {Field::due_date, Field::reminder_at}) copy.fields.set(f, store::row_field(source, f));
  copy.fields.set(Field::reminder_on, json::Value(store::json_bool(source, Field::reminder_on)));
  copy.fields.set(Field::recurrence_rrule, store::row_field(source, Field::recurrence_rrule));
  // Set just when present, so that a source without a start date adds no null field. A value found
  // in the source's extras ends up in the copy's fields.
  if (const json::Value* start = field_or_extra(source, Field::start_date)) copy.fields.set(Field::start_date, *start);
  if (const json::Value* anchor = source.local.find(Field::anchor_day); anchor && !anchor->is_null())
    copy.local.set(Field::anchor_day, *anchor);
  // Taken now because the row is moved away below, and the children need the id.
  const std::string id = copy.id;

  // The user's own fields are read for the source and written for the copy in two steps, since the
  // two lists may differ in sharing: a star kept apart from a shared task goes into the task row
  // of a copy in a personal list. The write takes the whole row, so nothing else here records it.
  BX_LET(const PersonalFields personal, read_personal_fields(ctx, outcome.changes, source));
  BX_TRY(write_personal_fields(ctx, outcome.changes, std::move(copy), personal));

  // Empty vectors passed by the caller still count as given and cause no read.
  if (!children) {
    children.emplace();
    BX_LET(children->steps, load_task_children(ctx, EntityKind::Step, source.id));
    BX_LET(children->labels, load_task_children(ctx, EntityKind::TaskLabel, source.id));
    BX_LET(children->links, load_task_children(ctx, EntityKind::Link, source.id));
  }
  // The sort must come before the keys are made, because step_keys[i] is paired with steps[i].
  std::stable_sort(children->steps.begin(), children->steps.end(), compare_position_id);
  BX_LET(const std::vector<std::string> step_keys, keys_for_copies(children->steps));
  for (size_t i = 0; i < children->steps.size(); ++i) {
    const Row& s = children->steps[i];
    record_new_row(ctx, outcome.changes, EntityKind::Step,
                   {{Field::task_id, json::Value(id)}, {Field::title, json::Value(text_or_empty(s, Field::title))},
                    {Field::is_done, json::Value(store::json_bool(s, Field::is_done))},
                    {Field::position, json::Value(step_keys[i])}});
  }
  // A label row without a label id is skipped, as there is nothing for its copy to refer to.
  for (const Row& l : children->labels)
    if (const auto label = store::json_str(l, Field::label_id))
      record_new_row(ctx, outcome.changes, EntityKind::TaskLabel,
                     {{Field::task_id, json::Value(id)}, {Field::label_id, json::Value(*label)}});
  std::stable_sort(children->links.begin(), children->links.end(), compare_position_id);
  BX_LET(const std::vector<std::string> link_keys, keys_for_copies(children->links));
  for (size_t i = 0; i < children->links.size(); ++i) {
    const Row& l = children->links[i];
    record_new_row(ctx, outcome.changes, EntityKind::Link,
                   {{Field::task_id, json::Value(id)}, {Field::url, json::Value(text_or_empty(l, Field::url))},
                    {Field::title, json::Value(text_or_empty(l, Field::title))},
                    {Field::position, json::Value(link_keys[i])}});
  }
  return id;
}

Status handle(DomainCtx& ctx, const cmd::DuplicateTask& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.id));
  const std::string list = text_or_empty(task, Field::list_id);
  BX_LET(const std::vector<Sibling> tasks, load_child_positions(ctx, EntityKind::Task, ParentColumn::ListId, list));
  const std::optional<std::string> next = id_after(tasks, task.id);
  // next is none when the task is the last of its list; the copy then goes to the end.
  BX_LET(std::string position, position_before_row(ctx, tasks, next, move_rows(ctx, outcome.changes, EntityKind::Task)));
  BX_LET(const std::string id, duplicate_task(ctx, task, list, std::move(position), false, outcome));
  outcome.mark(ViewKind::List, list);
  outcome.mark(ViewKind::Task, id);
  outcome.created = id;
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::DuplicateList& c, DomainOutcome& outcome) {
  BX_LET(const Row list, load_row_by_id(ctx, EntityKind::List, c.id));
  BX_TRY(require_list_owner(ctx, list.id));
  // "  (2) " becomes "(2)"; a missing or blank suffix falls back to "copy".
  std::string suffix = c.copy_suffix ? trimmed(*c.copy_suffix) : std::string();
  if (suffix.empty()) suffix = "copy";
  const bool inbox = store::json_str(list, Field::kind) == "inbox";
  std::optional<std::string> group;
  // The inbox is treated as ungrouped, so its copy becomes an ordinary list on the home screen.
  if (!inbox) {
    BX_LET(group, effective_group_id(ctx, outcome.changes, list));
  }

  Row copy;
  copy.kind = EntityKind::List;
  copy.id = ctx.ids().new_entity_id();
  std::string position;
  if (group) {
    BX_LET(const std::vector<Row> members, load_group_lists(ctx, outcome.changes, *group));
    const std::vector<Sibling> siblings = siblings_of(members);
    BX_LET(position, position_before_row(ctx, siblings, id_after(siblings, list.id),
                                             move_list_placements(ctx, outcome.changes, members)));
  } else {
    BX_LET(position, position_at_edge(ctx, outcome.changes, EntityKind::List, ParentColumn::Kind, "user", false));
  }
  // " Groceries " with the suffix "copy" gives "Groceries copy"; a null title gives " copy", with
  // the space kept.
  copy.fields = {{Field::title, json::Value(trimmed(text_or_empty(list, Field::title)) + " " + suffix)},
                 {Field::kind, json::Value("user")},
                 {Field::group_id, group ? json::Value(*group) : json::Value()},
                 {Field::position, json::Value(std::move(position))}};
  if (const json::Value* theme = field_or_extra(list, Field::theme)) copy.fields.set(Field::theme, *theme);
  copy.local = {{Field::created_at, json::Value(ctx.clock.now)}};
  const std::string id = copy.id;
  record_change(outcome.changes, std::nullopt, std::move(copy));

  if (!group) {
    // For the inbox next stays none, which puts the copy at the end of the home screen.
    std::optional<std::string> next;
    if (!inbox) {
      BX_LET(next, home_item_after(ctx, outcome.changes, list.id));
    }
    BX_TRY(place_in_home_order(ctx, outcome, id, "list", next));
  }

  BX_LET(const std::vector<Row> tasks, load_child_rows(ctx, EntityKind::Task, ParentColumn::ListId, list.id));
  if (!tasks.empty()) {
    BX_LET(std::vector<std::string> positions, keys_for_copies(tasks));
    // One read per kind covers the whole list, in place of three reads per task; take then splits
    // the rows by task, and passing them on keeps duplicate_task from reading again.
    BX_LET(RowsByTask steps, load_list_task_children(ctx, EntityKind::Step, list.id));
    BX_LET(RowsByTask labels, load_list_task_children(ctx, EntityKind::TaskLabel, list.id));
    BX_LET(RowsByTask links, load_list_task_children(ctx, EntityKind::Link, list.id));
    for (size_t i = 0; i < tasks.size(); ++i) {
      CopiedChildren children{steps.take(tasks[i].id), labels.take(tasks[i].id), links.take(tasks[i].id)};
      BX_TRY(duplicate_task(ctx, tasks[i], id, std::move(positions[i]), true, outcome, std::move(children)));
    }
  }
  outcome.mark(ViewKind::Home);
  outcome.mark(ViewKind::Lists);
  outcome.mark(ViewKind::List, id);
  outcome.created = id;
  return Ok{};
}

}  // namespace bx::domain
