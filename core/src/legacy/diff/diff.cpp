/*
 * Compares the rows built from a local data set with the stored copy of the server's rows and
 * queues the operations that turn the second into the first. diff_legacy_project settles the inbox
 * id first, since the built rows carry it, then sends the local rows through compare_row, parents
 * first, and handles the server rows that are gone itself, children first. One Emitter gathers
 * both runs, so operation ids follow the outbox order. The old shadow is read by both and replaced
 * only after them.
 */
#include "legacy/diff/diff.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "store/codec.h"
#include "store/entity_kinds.h"
#include "store/rows.h"

namespace bx::legacy {

namespace {

// Rows of these kinds stand for a pair, a task with a label or with a day, so they are sent as add
// and remove where other kinds use create, set and delete.
bool is_natural_kind(std::string_view entity) {
  return entity == "task_label" || entity == "today_entry";
}

bool is_inbox_list(const ShadowRow& r) {
  if (r.entity != "list") return false;
  const json::Value* kind = r.fields.find("kind");
  return kind && kind->is_string() && kind->as_string() == "inbox";
}

json::Value field_or_null(const store::FieldMap& f, std::string_view key) {
  const json::Value* v = f.find(key);
  return v ? *v : json::Value();
}

// The kind's default fields with the row's own laid over them.
store::FieldMap with_defaults(std::string_view entity, std::string_view zone, const store::FieldMap& own) {
  store::FieldMap out = store::entity_extra_defaults(entity, zone);
  for (const json::Member& m : own) out.set(m.key, m.value);
  return out;
}

class Emitter {
 public:
  explicit Emitter(ids::IdSource& ids) : ids_(ids) {}
  void emit(std::string_view entity, std::string_view id, std::string_view kind, store::FieldMap fields,
            store::BaseVersions base = {}) {
    ops_.push_back(LegacyOutboxOp{ids_.new_entity_id(), std::string(entity), std::string(id),
                                  std::string(kind), std::move(fields), std::move(base)});
  }
  std::vector<LegacyOutboxOp>& ops() { return ops_; }

 private:
  ids::IdSource& ids_;
  std::vector<LegacyOutboxOp> ops_;
};

// Step 4 for one built row.
void compare_row(const LegacySyncState& state, const ProjectedRow& row, std::string_view zone,
                 Emitter& out) {
  const std::string_view entity = store::entity_kind_name(row.kind);
  const std::string key = store::entity_key(entity, row.id);
  const bool natural = is_natural_kind(entity);
  const ShadowRow* shadow = state.shadow.find(key);
  if (!shadow) {
    out.emit(entity, row.id, natural ? "add" : "create", with_defaults(entity, zone, row.fields));
    return;
  }
  store::FieldMap changed;
  // Only fields of the local row are looked at: one that the shadow alone has causes no operation.
  for (const json::Member& m : row.fields)
    if (!store::json_opt_eq(&m.value, shadow->fields.find(m.key))) changed.set(m.key, m.value);
  if (changed.empty()) return;
  // A pair has no partial update: one differing field sends the whole row again, without the
  // defaults a new row gets.
  if (natural) {
    out.emit(entity, row.id, "add", row.fields);
    return;
  }
  // A set never carries the kind. A list that differs from its shadow in kind alone sends nothing,
  // though the new shadow takes the local kind.
  changed.erase("kind");
  if (changed.empty()) return;
  store::BaseVersions base;
  // Versions are given just for fields that are sent and known: with title at 4 and kind at 2
  // stored, a title change carries title=4 alone.
  if (const store::RemoteVersions* known = state.versions.find(key))
    for (const json::Member& m : changed)
      if (const auto it = known->find(m.key); it != known->end()) base.emplace(m.key, it->second);
  out.emit(entity, row.id, "set", std::move(changed), std::move(base));
}

}  // namespace

std::function<std::string(const std::string&)> id_replacer(std::string old_id, std::string new_id) {
  return [old_id = std::move(old_id), new_id = std::move(new_id)](const std::string& text) {
    return text == old_id ? new_id : text;
  };
}

// The replacer sees each id and each reference separately, so it must give the same answer for the
// same text, or tasks would lose their list.
void rename_project_id(Project& p, const std::function<std::string(const std::string&)>& replace) {
  for (LegacyList& l : p.lists) {
    l.id = replace(l.id);
    if (l.group_id) l.group_id = replace(*l.group_id);
  }
  for (LegacyGroup& g : p.groups) g.id = replace(g.id);
  for (LegacyTask& t : p.tasks) {
    t.id = replace(t.id);
    t.list_id = replace(t.list_id);
    if (t.next_id) t.next_id = replace(*t.next_id);
    for (LegacyStep& s : t.steps) s.id = replace(s.id);
  }
  for (TodayEntry& e : p.today) e.task_id = replace(e.task_id);
  for (SortPref& s : p.sorts) s.list_id = replace(s.list_id);
}

void adopt_server_inbox_id(const LegacySyncState& state, Project& p) {
  const ShadowRow* server = nullptr;
  for (const auto& [key, row] : state.shadow)
    if (is_inbox_list(row)) {
      server = &row;
      break;
    }
  const auto local = std::find_if(p.lists.begin(), p.lists.end(),
                                  [](const LegacyList& l) { return l.kind == "inbox"; });
  if (!server || local == p.lists.end() || local->id == server->id) return;
  // Renaming here would leave two lists with one id, and their tasks could no longer be told
  // apart.
  if (std::any_of(p.lists.begin(), p.lists.end(), [&](const LegacyList& l) { return l.id == server->id; }))
    return;
  // id_replacer holds its own copies of both ids, which matters because the renaming overwrites
  // local->id on its way through the lists.
  rename_project_id(p, id_replacer(local->id, server->id));
}

EntityPositionLookup shadow_position_lookup(OrderedMap<ShadowRow> shadow) {
  // Copying a std::function copies what it holds; through the shared pointer the copies of the
  // lookup read one map, which does not depend on state.shadow.
  auto rows = std::make_shared<const OrderedMap<ShadowRow>>(std::move(shadow));
  return [rows](std::string_view entity, std::string_view id) -> std::optional<std::string> {
    const ShadowRow* r = rows->find(store::entity_key(entity, id));
    if (!r) return std::nullopt;
    const json::Value* p = r->fields.find("position");
    if (!p || !p->is_string()) return std::nullopt;
    return p->as_string();
  };
}

store::StoreResult<size_t> diff_legacy_project(LegacySyncState& state, Project& project, ids::IdSource& ids,
                                               std::string_view zone) {
  adopt_server_inbox_id(state, project);

  ProjectContext ctx;
  // The builder works on copies of the two maps, so a failure leaves the state as it was; the
  // project may already have the server's inbox id by then.
  ctx.label_names = state.label_names;
  ctx.member_ids = state.member_ids;
  ctx.position_lookup = shadow_position_lookup(state.shadow);
  auto built = build_legacy_project(project, ctx, ids);
  if (!built) return err(store::StoreError::position(std::move(built).error()));
  state.label_names = std::move(ctx.label_names);
  state.member_ids = std::move(ctx.member_ids);

  // Parents first; rows of one kind keep the builder's order.
  std::vector<const ProjectedRow*> rows;
  rows.reserve(built->size());
  for (const auto& [key, row] : *built) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [](const ProjectedRow* a, const ProjectedRow* b) {
    return store::entity_order(store::entity_kind_name(a->kind)) <
           store::entity_order(store::entity_kind_name(b->kind));
  });
  Emitter out(ids);
  for (const ProjectedRow* row : rows) compare_row(state, *row, zone, out);

  // Server rows that are no longer here, children first.
  std::vector<std::pair<const std::string*, const ShadowRow*>> gone;
  // These pointers lead into state.shadow, so it must not be changed before the loop below is
  // done.
  for (const auto& [key, row] : state.shadow)
    if (!built->contains(key)) gone.emplace_back(&key, &row);
  std::stable_sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) {
    return store::entity_order(a.second->entity) > store::entity_order(b.second->entity);
  });
  std::vector<std::pair<std::string, ShadowRow>> kept;
  std::unordered_set<std::string> dropped_members;
  for (const auto& [key, row] : gone) {
    if (row->entity == "label" || is_inbox_list(*row)) {
      kept.emplace_back(*key, *row);  // the server keeps its labels and its inbox
      continue;
    }
    if (is_natural_kind(row->entity)) {
      const std::string_view second = row->entity == "task_label" ? "label_id" : "local_date";
      json::Value task_id = field_or_null(row->fields, "task_id");
      json::Value other = field_or_null(row->fields, second);
      // Built in the form of the member_ids keys so that the entry can be dropped below. An absent
      // field reads as null: task T2 without a label gives task_label:T2|null.
      dropped_members.insert(row->entity + ":" + store::js_string_of(task_id) + "|" + store::js_string_of(other));
      store::FieldMap fields;
      fields.set("task_id", std::move(task_id));
      fields.set(second, std::move(other));
      out.emit(row->entity, row->id, "remove", std::move(fields));
      continue;
    }
    out.emit(row->entity, row->id, "delete", {});
  }

  if (!dropped_members.empty())
    state.member_ids.retain(
        [&](const std::string& key, const std::string&) { return !dropped_members.contains(key); });

  OrderedMap<ShadowRow> shadow;
  for (const auto& [key, row] : *built)
    shadow.insert(key, ShadowRow{std::string(store::entity_kind_name(row.kind)), row.id, row.fields});
  for (auto& [key, row] : kept) shadow.insert(std::move(key), std::move(row));
  state.shadow = std::move(shadow);

  std::vector<LegacyOutboxOp>& ops = out.ops();
  const size_t n = ops.size();
  // Appended behind operations that were already waiting, which the returned count leaves out.
  state.outbox.insert(state.outbox.end(), std::make_move_iterator(ops.begin()), std::make_move_iterator(ops.end()));
  return n;
}

}  // namespace bx::legacy
