/*
 * Writes tasks as JSON objects with a fixed set of members, singly or as a keyed array.
 */
#include "protocol/task_item.h"

namespace bx {

// Writes no key, so it can stand as an array element, as in write_task_items, or after a key the
// caller has written.
void write_task_item(json::Writer& w, const TaskItem& t) {
  w.begin_object();
  w.string_member("id", t.id);
  w.string_member("list_id", t.list_id);
  w.string_member("title", t.title);
  w.key("is_done");
  w.boolean(t.is_done);
  w.key("is_starred");
  w.boolean(t.is_starred);
  w.string_or_null_member("due_date", t.due_date);
  w.key("steps_done");
  w.u64(t.steps_done);
  w.key("steps_total");
  w.u64(t.steps_total);
  w.key("in_today");
  w.boolean(t.in_today);
  w.end_object();
}

void write_task_items(json::Writer& w, std::string_view key, const std::vector<TaskItem>& items) {
  w.key(key);
  w.begin_array();
  for (const TaskItem& t : items) write_task_item(w, t);
  w.end_array();
}

}  // namespace bx
