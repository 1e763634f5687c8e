/*
 * Builds the export from two sources: the snapshot decides which lists, labels and tasks appear
 * and in what order, while live store rows supply groups, position texts, today dates and the
 * records that hang off tasks. Lists held as editor or viewer are gathered into an exclusion set,
 * tasks are filtered by it, and the ids of the tasks that remain then filter steps, links and
 * attachments. The sections therefore have to be built in that order. A store load that fails ends
 * the build with its error, and no partial document is returned.
 */
#include "read/export_view.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "read/orderings.h"
#include "store/attachment.h"
#include "store/live_rows.h"
#include "store/rows.h"

namespace bx::read {

namespace {

using store::EntityKind;
using store::Row;

store::StoreResult<std::vector<Row>> live(store::Connection& c, EntityKind kind) {
  return store::load_live_rows(c, kind);
}

// Stable by position text, rows without one last.
void sort_by_position(std::vector<Row>& rows) {
  // The sort moves pairs of key and pointer, so each position is read once per row. The pointers
  // stay valid because rows is not touched until the result replaces it.
  std::vector<std::pair<std::optional<std::string>, Row*>> keyed;
  keyed.reserve(rows.size());
  for (Row& r : rows) keyed.emplace_back(store::json_str(r, "position"), &r);
  stable_sort_by(keyed, [](const auto& a, const auto& b) { return present_first_less(a.first, b.first); });
  std::vector<Row> out;
  out.reserve(rows.size());
  for (auto& [_, r] : keyed) out.push_back(std::move(*r));
  rows = std::move(out);
}

// A row without a position gets no entry, which the export later shows as a null position.
std::unordered_map<std::string, std::string> positions(const std::vector<Row>& rows) {
  std::unordered_map<std::string, std::string> m;
  for (const Row& r : rows)
    if (auto p = store::json_str(r, "position")) m.emplace(r.id, std::move(*p));
  return m;
}

// Moves the text out and erases the entry, so a second call for the same id returns nothing. Ask
// for each id once.
std::optional<std::string> take(std::unordered_map<std::string, std::string>& m, const std::string& id) {
  const auto it = m.find(id);
  if (it == m.end()) return std::nullopt;
  std::optional<std::string> v = std::move(it->second);
  m.erase(it);
  return v;
}

std::string_view kind_text(SnapListKind k) {
  switch (k) {
    case SnapListKind::Inbox: return "inbox";
    case SnapListKind::Decisions: return "decisions";
    case SnapListKind::User: break;
  }
  // Covers User and also a value outside the enumerators.
  return "user";
}

}  // namespace

store::StoreResult<model::Export> build_export(store::Connection& c, const ScreenSnapshot& s, int64_t now_ms) {
  model::Export v;
  v.exported_at = now_ms;

  auto groups = live(c, EntityKind::Group);
  if (!groups) return err(std::move(groups).error());
  // Groups come from the store rows, not the snapshot. A row with no title is exported with an
  // empty one.
  sort_by_position(*groups);
  for (const Row& g : *groups)
    v.groups.push_back({g.id, store::json_str(g, "title").value_or(std::string()), store::json_str(g, "position")});

  auto lists = live(c, EntityKind::List);
  if (!lists) return err(std::move(lists).error());
  auto list_positions = positions(*lists);
  // Holds views into the ids of s.lists, so the snapshot must stay unchanged during the build. A
  // list with any other role is kept.
  std::unordered_set<std::string_view> excluded;
  for (const SnapList& l : s.lists)
    if (l.role == MemberRole::Editor || l.role == MemberRole::Viewer) excluded.insert(l.id);
  for (const SnapList* l : lists_in_sidebar_order(s))
    if (!excluded.contains(l->id))
      v.lists.push_back({l->id, l->title, std::string(kind_text(l->kind)), l->group_id, l->theme,
                         take(list_positions, l->id)});

  for (const SnapLabel& l : s.labels) v.labels.push_back({l.id, l.name, l.color});

  auto tasks = live(c, EntityKind::Task);
  if (!tasks) return err(std::move(tasks).error());
  auto task_positions = positions(*tasks);
  // Only the positions were needed and the map owns its texts, so the rows can go before more are
  // loaded.
  tasks->clear();

  auto today = live(c, EntityKind::TodayEntry);
  if (!today) return err(std::move(today).error());
  std::unordered_map<std::string, std::vector<std::string>> today_dates;
  for (const Row& r : *today) {
    auto task = store::json_str(r, "task_id");
    auto date = store::json_str(r, "local_date");
    if (!task || !date) continue;
    std::vector<std::string>& dates = today_dates[*task];
    // Keeps one copy of each date: entries for the 10th, the 8th and the 10th again leave two
    // dates, which are sorted once the task is built.
    if (std::find(dates.begin(), dates.end(), *date) == dates.end()) dates.push_back(std::move(*date));
  }

  std::unordered_set<std::string_view> exported;
  for (const TaskRow& r : s.tasks) {
    if (excluded.contains(r.list_id)) continue;
    model::ExportTask t;
    t.id = r.id;
    t.list_id = r.list_id;
    t.title = r.title;
    t.note = r.note;
    t.done = r.is_done;
    t.completed_at = r.completed_at;
    t.starred = r.is_starred;
    t.in_today = r.in_today;
    if (auto d = today_dates.find(r.id); d != today_dates.end()) {
      t.today_dates = std::move(d->second);
      std::sort(t.today_dates.begin(), t.today_dates.end());
      today_dates.erase(d);
    }
    if (r.due_date) t.due_date = *r.due_date;
    if (r.start_date) t.start_date = *r.start_date;
    t.reminder_at = r.reminder_at;
    if (r.recurrence_rrule) t.repeat = *r.recurrence_rrule;
    t.label_ids = r.label_ids;
    t.labels = r.label_names;
    t.position = take(task_positions, r.id);
    t.created_at = r.created_at;
    // The view must point at the snapshot's id, not at t.id, because t is moved away on the next
    // line.
    exported.insert(r.id);
    v.tasks.push_back(std::move(t));
  }
  // Gives the parent task's id when that task was exported, otherwise nothing. This drops rows of
  // excluded lists as well as rows whose task is not in the snapshot.
  auto of_exported = [&](const Row& r) -> std::optional<std::string> {
    auto task = store::json_str(r, "task_id");
    if (!task || !exported.contains(*task)) return std::nullopt;
    return task;
  };

  auto steps = live(c, EntityKind::Step);
  if (!steps) return err(std::move(steps).error());
  // Sorts the steps of all tasks together, so steps of different tasks can alternate in the
  // output. A reader gets one task's order by filtering on task_id.
  sort_by_position(*steps);
  for (const Row& r : *steps)
    if (auto task = of_exported(r))
      v.steps.push_back({r.id, std::move(*task), store::json_str(r, "title").value_or(std::string()),
                         store::json_bool(r, "is_done"), store::json_str(r, "position")});

  auto links = live(c, EntityKind::Link);
  if (!links) return err(std::move(links).error());
  sort_by_position(*links);
  for (const Row& r : *links)
    if (auto task = of_exported(r))
      v.links.push_back({r.id, std::move(*task), store::json_str(r, "url").value_or(std::string()),
                         store::json_str(r, "title").value_or(std::string()), store::json_str(r, "position")});

  auto attachments = live(c, EntityKind::Attachment);
  if (!attachments) return err(std::move(attachments).error());
  sort_by_position(*attachments);
  for (const Row& r : *attachments) {
    store::AttachmentRecord a = store::read_attachment(r);
    if (!exported.contains(a.task_id)) continue;
    v.attachments.push_back({std::move(a.id), std::move(a.task_id), std::move(a.name), std::move(a.content_type), a.size,
                             std::move(a.sha256), std::move(a.created_at)});
  }
  return v;
}

}  // namespace bx::read
