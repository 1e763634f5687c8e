/*
 * Finds labels by lower-cased name before creating them, and ties them to tasks through tag rows.
 * Nothing is written here: inserts, edits and deletes are added to the outcome as pairs of before
 * and after, with no before for an insert and no after for a delete. Such changes are not in the
 * store yet, so find_or_create_label and tag_task_with_label also look through the outcome before
 * adding a row.
 */
#include "domain/labels/labels.h"

#include "command/command.h"
#include "domain/rows.h"
#include "domain/text.h"
#include "quick/text/words.h"
#include "store/live_rows.h"
#include "store/number_text.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// The id is given before anything is written, so a tag in the same command can already point at
// the label. A null color means that none was chosen.
Row new_label(DomainCtx& ctx, std::string name, json::Value color) {
  Row r;
  r.kind = EntityKind::Label;
  r.id = ctx.ids().new_entity_id();
  r.fields.set(Field::name, json::Value(std::move(name)));
  r.fields.set(Field::color, std::move(color));
  return r;
}

DomainResult<Row> load_label(DomainCtx& ctx, std::string_view label_id) {
  auto label = load_row_by_id(ctx, EntityKind::Label, label_id);
  if (!label) return err(DomainError::not_found("That label was deleted."));
  return std::move(*label);
}

}  // namespace

// Returns the trimmed name, which callers store and compare in place of the raw one. The length is
// measured after trimming, so outer spaces do not use up the limit, and a name of exactly
// kLabelNameMax passes.
DomainResult<std::string> check_label_name(std::string_view name) {
  const std::string_view trimmed = store::trim_unicode_space(name);
  if (trimmed.empty()) return err(DomainError::invalid("Name the label first."));
  if (scalar_count(trimmed) > kLabelNameMax) return err(DomainError::invalid("That label name is too long."));
  return std::string(trimmed);
}

// Reads the live labels and takes the first whose lower-cased name matches, so "Home" finds
// "home". The name must come trimmed, as it is not trimmed here. Labels still waiting in an
// outcome are not seen. skip_id leaves out the label being renamed, which would otherwise match
// itself when only its case changes.
DomainResult<std::optional<Row>> find_label_by_name(DomainCtx& ctx, std::string_view name,
                                                    std::optional<std::string_view> skip_id) {
  const std::string wanted = quick::lower_case(name);
  BX_LET(std::vector<Row> labels,
         from_store(store::load_live_rows(ctx.conn(), EntityKind::Label)));
  for (Row& l : labels) {
    if (skip_id && l.id == *skip_id) continue;
    const json::Value* n = l.fields.find(Field::name);
    // A label without a text name is passed over and does not fail the search.
    if (!n || !n->is_string()) continue;
    if (quick::lower_case(n->as_string()) == wanted) return std::optional<Row>(std::move(l));
  }
  return std::optional<Row>();
}

DomainResult<std::vector<Row>> load_tags_of_label(DomainCtx& ctx, std::string_view label_id) {
  return from_store(store::load_live_children(ctx.conn(), EntityKind::TaskLabel, {ParentColumn::LabelId, label_id}));
}

// Leaves the task with the label without adding a second tag for it. The views are marked even
// when the tag was already there.
Status tag_task_with_label(DomainCtx& ctx, DomainOutcome& outcome, std::string_view task_id,
                           std::string_view label_id) {
  BX_LET(const std::vector<Row> tags, load_task_children(ctx, EntityKind::TaskLabel, task_id));
  bool carries = false;
  for (const Row& t : tags) carries = carries || store::json_str(t, Field::label_id) == label_id;
  // Tags added earlier in this command are not among the stored ones, so without this look the
  // same label asked for twice would give two rows.
  if (!carries)
    for (const store::RowChange& c : outcome.changes.entries())
      if (c.after && c.after->kind == EntityKind::TaskLabel && store::json_str(*c.after, Field::task_id) == task_id &&
          store::json_str(*c.after, Field::label_id) == label_id) {
        carries = true;
        break;
      }
  if (!carries) {
    Row tag;
    tag.kind = EntityKind::TaskLabel;
    tag.id = ctx.ids().new_entity_id();
    tag.fields.set(Field::task_id, json::Value(task_id));
    tag.fields.set(Field::label_id, json::Value(label_id));
    record_change(outcome.changes, std::nullopt, std::move(tag));
  }
  outcome.mark(ViewKind::Task, std::string(task_id));
  outcome.mark(ViewKind::Today);
  return Ok{};
}

// Looks among the pending changes, then in the store, and creates the label only when neither has
// it. With no such label stored, "Home" and then "home" in one command give one label and one tag:
// the second call finds the label recorded by the first.
Status find_or_create_label(DomainCtx& ctx, DomainOutcome& outcome, std::string_view task_id, std::string_view name) {
  BX_LET(const std::string trimmed, check_label_name(name));
  const std::string lower = quick::lower_case(trimmed);
  std::optional<std::string> label_id;
  for (const store::RowChange& c : outcome.changes.entries()) {
    // A delete has no after row, so a label removed by this command cannot match here.
    if (!c.after || c.after->kind != EntityKind::Label) continue;
    const json::Value* n = c.after->fields.find(Field::name);
    if (n && n->is_string() && quick::lower_case(n->as_string()) == lower) {
      label_id = c.after->id;
      break;
    }
  }
  if (!label_id) {
    BX_LET(const std::optional<Row> found, find_label_by_name(ctx, trimmed, std::nullopt));
    if (found) label_id = found->id;
  }
  if (!label_id) {
    Row label = new_label(ctx, trimmed, json::Value());
    label_id = label.id;
    record_change(outcome.changes, std::nullopt, std::move(label));
  }
  return tag_task_with_label(ctx, outcome, task_id, *label_id);
}

Status handle(DomainCtx& ctx, const cmd::AddLabel& c, DomainOutcome& outcome) {
  BX_LET(const std::string name, check_label_name(c.name));
  BX_LET(const std::optional<Row> found, find_label_by_name(ctx, name, std::nullopt));
  // Adding a name that exists succeeds with the existing label's id and records no change; a color
  // given with the command is not applied to it.
  if (found) {
    outcome.created = found->id;
    return Ok{};
  }
  Row label = new_label(ctx, name, c.color ? json::Value(*c.color) : json::Value());
  outcome.created = label.id;
  record_change(outcome.changes, std::nullopt, std::move(label));
  return Ok{};
}

// Edits the label in place, unless the new name belongs to another label: then the two are merged
// into that other one. Either way, created holds the id of the label that remains.
Status handle(DomainCtx& ctx, const cmd::EditLabel& c, DomainOutcome& outcome) {
  BX_LET(const Row label, load_label(ctx, c.label_id));
  std::optional<std::string> name;
  std::optional<Row> other;
  if (c.name) {
    BX_LET(name, check_label_name(*c.name));
    BX_LET(other, find_label_by_name(ctx, *name, std::string_view(label.id)));
  }
  // In a merge the other label keeps its own name and color, so the color in the command is not
  // used.
  if (other) {
    BX_LET(const std::vector<Row> tags, load_tags_of_label(ctx, label.id));
    // A task carrying both labels keeps the tag it has for the other one. If tasks 1 and 2 carry
    // "shop" and task 2 also "buy", renaming "shop" to "buy" removes two tags and adds one, for
    // task 1.
    for (const Row& tag : tags) {
      record_change(outcome.changes, tag, std::nullopt);
      BX_TRY(tag_task_with_label(ctx, outcome, store::json_str(tag, Field::task_id).value_or(""), other->id));
    }
    record_change(outcome.changes, label, std::nullopt);
    outcome.created = other->id;
  } else {
    Row after = clone_row_base(label);
    if (name) after.fields.set(Field::name, json::Value(*name));
    // No color in the command leaves the stored one alone, while an empty color clears it to null.
    if (c.color) after.fields.set(Field::color, c.color->empty() ? json::Value() : json::Value(*c.color));
    record_change(outcome.changes, label, std::move(after));
    outcome.created = c.label_id;
  }
  outcome.mark(ViewKind::Lists);
  outcome.mark(ViewKind::Today);
  return Ok{};
}

// The tags are deleted along with the label, so that none of them is left pointing at a label that
// is gone.
Status handle(DomainCtx& ctx, const cmd::DeleteLabel& c, DomainOutcome& outcome) {
  BX_LET(const Row label, load_label(ctx, c.label_id));
  BX_LET(const std::vector<Row> tags, load_tags_of_label(ctx, label.id));
  for (const Row& tag : tags) {
    // The tag is what names the task, so the views to refresh are gathered from the tags while
    // they are removed.
    outcome.mark(ViewKind::Task, store::json_str(tag, Field::task_id).value_or(""));
    record_change(outcome.changes, tag, std::nullopt);
  }
  record_change(outcome.changes, label, std::nullopt);
  outcome.mark(ViewKind::Lists);
  outcome.mark(ViewKind::Today);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::TagTask& c, DomainOutcome& outcome) {
  // Loaded first, so that a task that cannot be loaded ends the command before a label is recorded
  // for it.
  BX_LET(const Row task, load_row_by_id(ctx, EntityKind::Task, c.task_id));
  BX_LET(const std::string name, check_label_name(c.name));
  BX_LET(const std::optional<Row> found, find_label_by_name(ctx, name, std::nullopt));
  std::string label_id;
  if (found) {
    label_id = found->id;
  } else {
    Row label = new_label(ctx, name, json::Value());
    label_id = label.id;
    record_change(outcome.changes, std::nullopt, std::move(label));
  }
  BX_TRY(tag_task_with_label(ctx, outcome, task.id, label_id));
  // Moved only now, because the tagging call above still reads the id.
  outcome.created = std::move(label_id);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::UntagTask& c, DomainOutcome& outcome) {
  // Loading the task makes a missing one an error. A label the task does not carry is no error:
  // the loop then records nothing.
  BX_LET(const Row task, load_row_by_id(ctx, EntityKind::Task, c.task_id));
  BX_LET(const std::vector<Row> tags, load_task_children(ctx, EntityKind::TaskLabel, c.task_id));
  // Does not stop at the first match, so duplicate tags of the same label go together.
  for (const Row& tag : tags)
    if (store::json_str(tag, Field::label_id) == c.label_id) record_change(outcome.changes, tag, std::nullopt);
  outcome.mark(ViewKind::Task, c.task_id);
  outcome.mark(ViewKind::Today);
  return Ok{};
}

}  // namespace bx::domain
