/*
 * Writes the members of the task list models into an object the caller has already opened. The
 * List model goes out as its header, then its sections with their tasks, then the counts, sort and
 * flags that follow them. Helpers called without a key before them, such as write_header, write
 * their own.
 */
#include "protocol/task_list_model.h"

#include "json/read.h"

namespace bx::model {

namespace {

// Indexed by SectionKind, so the order must match that enum.
constexpr std::string_view kSectionKinds[] = {"tasks", "earlier", "today", "tomorrow", "week",
                                              "next_week", "later", "month", "day"};

void write_header(json::Writer& w, const ListHeader& h) {
  w.key("list");
  w.begin_object();
  write_list_kind(w, h.kind);
  w.string_member("id", h.id);
  w.string_or_null_member("title", h.title);
  w.string_or_null_member("list_id", h.list_id);
  w.string_or_null_member("group_id", h.group_id);
  w.string_or_null_member("theme", h.theme);
  w.key("shared");
  w.boolean(h.shared);
  write_member_role(w, h.role);
  // Left out when unset, as are empty members below, while title, list_id, group_id and theme are
  // written as null.
  if (h.last_synced_at) {
    w.key("last_synced_at");
    w.i64(*h.last_synced_at);
  }
  // The bx:: prefix selects the outer write_members rather than the model overloads of the same
  // name in this namespace.
  if (!h.members.empty()) bx::write_members(w, h.members);
  w.end_object();
}

void write_section_kind(json::Writer& w, const TaskSection& s) {
  w.key("kind");
  w.begin_object();
  w.string_member("type", kSectionKinds[size_t(s.kind)]);
  // Just these two kinds carry a label, under a member named like the type: a month section gives
  // {"type":"month","month":label}.
  if (s.kind == SectionKind::Month || s.kind == SectionKind::Day)
    w.string_or_null_member(s.kind == SectionKind::Month ? "month" : "day", s.label);
  w.end_object();
}

}  // namespace

void write_members(json::Writer& w, const List& m) {
  write_header(w, m.list);
  w.string_member("day", m.day);
  w.key("sections");
  w.begin_array();
  for (const TaskSection& s : m.sections) {
    w.begin_object();
    write_section_kind(w, s);
    w.key("tasks");
    json::write(w, s.tasks);
    w.end_object();
  }
  w.end_array();
  w.key("open_count");
  w.u64(m.open_count);
  w.key("completed");
  // The key is already written, so both branches must write exactly one value: an object, or null
  // when unset. The same holds for `sort`.
  if (m.completed) {
    w.begin_object();
    w.key("count");
    w.u64(m.completed->count);
    w.key("tasks");
    json::write(w, m.completed->tasks);
    w.end_object();
  } else {
    w.null();
  }
  w.key("sort");
  if (m.sort) {
    w.begin_object();
    write_sort_key(w, m.sort->by);
    w.key("reverse");
    w.boolean(m.sort->reverse);
    w.end_object();
  } else {
    w.null();
  }
  w.key("empty");
  w.boolean(m.empty);
  w.key("import_card");
  w.boolean(m.import_card);
  write_agents_summary(w, m.agents);
  w.key("suggestions");
  w.u64(m.suggestions);
  write_today_date(w, m.today_date);
  w.key("plan_prompt");
  w.boolean(m.plan_prompt);
  w.key("load_older");
  w.boolean(m.load_older);
}

// Needs an open object too; the order of `ids` is written as it stands.
void write_members(json::Writer& w, const ListTaskOrder& m) {
  w.key("ids");
  json::write(w, m.ids);
  w.key("manual");
  w.boolean(m.manual);
}

}  // namespace bx::model
