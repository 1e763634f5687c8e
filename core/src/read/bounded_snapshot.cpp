#include "read/bounded_snapshot.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "days/civil.h"
#include "days/day.h"
#include "days/day_arith.h"
#include "read/columns.h"
#include "read/membership.h"
#include "read/task_rows.h"
#include "read/text.h"
#include "store/live_rows.h"

namespace bx::read {

namespace {

using store::EntityKind;
using store::LiveProjection;
using store::SqlValue;

constexpr int64_t kDayMs = 86400000;

// The tasks planned for a day, through the entries' index by day.
const LiveProjection& planned_on_day() {
  static const LiveProjection p(EntityKind::TodayEntry, "task_id", store::RowColumn::LocalDate,
                                LiveProjection::Order::None);
  return p;
}

// The tasks of a list, through the tasks' index by list.
const LiveProjection& tasks_of_list() {
  static const LiveProjection p(EntityKind::Task, "id", store::RowColumn::ListId, LiveProjection::Order::None);
  return p;
}

// The tasks without a list, which a snapshot holds under the empty list id
// (the inbox's when there is none).
const LiveProjection& tasks_without_list() {
  static const LiveProjection p(EntityKind::Task, "id", store::Condition("list_id IS NULL OR list_id = ''"),
                                LiveProjection::Order::None);
  return p;
}

// The entries of days before ?1 (and those without a day, which a whole
// load counts as earlier too).
const LiveProjection& earlier_entries() {
  static const LiveProjection p(EntityKind::TodayEntry, "task_id, local_date",
                                store::Condition("local_date < ?1 OR local_date IS NULL"),
                                LiveProjection::Order::None);
  return p;
}

// The tasks that may be suggested, read in one pass over the tasks (no
// index serves these columns): not stored as done, and dated on or before
// ?1, or from an assistant and made at or after ?2, or planned on an
// earlier day. A superset: text and other odd values pass, and the exact
// rule is applied to what comes back.
const LiveProjection& suggestion_candidates() {
  static const LiveProjection p(
      EntityKind::Task, "id, is_done, due_date, source_agent, created_at, list_id",
      store::Condition("NOT (typeof(is_done) = 'integer' AND is_done <> 0) AND (substr(due_date, 1, 10) <= ?1 OR "
                       "(source_agent IS NOT NULL AND created_at >= ?2) OR "
                       "id IN (SELECT task_id FROM today_entries WHERE local_date < ?1 OR local_date IS NULL))"),
      LiveProjection::Order::None);
  return p;
}

// The fields of a candidate's row that the suggestion rule reads, decoded
// as its task row decodes them.
TaskRow candidate_row(const store::ResultRow& r, const QueryContext& ctx) {
  TaskRow t;
  t.is_done = bool_column(r, 1).value_or(false);
  if (const auto due = text_column(r, 2)) {
    const std::string_view day = prefix_chars(*due, 10);
    if (days::is_valid_day(day)) t.due_date = std::string(day);
  }
  t.overdue = t.due_date && !t.is_done && days::is_valid_day(ctx.today) && days::days_between(ctx.today, *t.due_date) < 0;
  if (auto agent = text_column(r, 3); agent && !is_blank(*agent)) t.source_agent = std::move(agent);
  if (const auto created = number_as_i64(column(r, 4, store::ColumnType::Integer)))
    t.created_day = LocalDay::of(days::local_day_number(*created, ctx.utc_offset_min));
  return t;
}

// The number of rows the suggestions would show (RowIndex::suggestion_count),
// given the ids of today's rows, ascending.
store::StoreResult<uint32_t> count_suggestions(store::Connection& c, const QueryContext& ctx,
                                               const std::vector<std::string>& planned_today) {
  // Each task's latest earlier day, as a whole load finds it.
  std::unordered_map<std::string, std::string> latest;
  const SqlValue today[] = {SqlValue::text(ctx.today)};
  auto st = store::for_each_live(c, earlier_entries(), today, [&](const store::ResultRow& r) {
    std::string day = text_column(r, 1).value_or(std::string());
    if (!(day < ctx.today)) return;
    auto [it, added] = latest.try_emplace(text_column(r, 0).value_or(std::string()), day);
    if (!added && it->second < day) it->second = std::move(day);
  });
  if (!st) return err(std::move(st).error());

  const std::string yesterday = days::add_days(ctx.today, -1);
  // Made at or after the start of yesterday, two days to spare.
  const int64_t made_since = (days::parse_day(yesterday).value_or(0) - 2) * kDayMs - int64_t(ctx.utc_offset_min) * 60000;
  const SqlValue params[] = {SqlValue::text(ctx.today), SqlValue::integer(made_since)};
  uint32_t count = 0;
  auto unshown = unshown_lists(c);
  if (!unshown) return err(std::move(unshown).error());
  st = store::for_each_live(c, suggestion_candidates(), params, [&](const store::ResultRow& r) {
    if (!unshown->empty() && is_unshown(*unshown, text_column(r, 5))) return;
    const std::string id = id_column(r, 0);
    TaskRow t = candidate_row(r, ctx);
    t.in_today = std::binary_search(planned_today.begin(), planned_today.end(), id);
    if (const auto it = latest.find(id); it != latest.end()) t.last_today_day = it->second;
    if (suggestion_section(t, ctx.today, yesterday)) ++count;
  });
  if (!st) return err(std::move(st).error());
  return count;
}

}  // namespace

store::StoreResult<ScreenSnapshot> load_bounded_snapshot(store::Connection& c, const QueryContext& ctx,
                                                         const SnapshotBound& bound, SidebarSources* kept) {
  SnapshotSources own;
  SnapshotSources& sources = kept && bound.kind == SnapshotBound::Kind::Home ? kept->sources : own;
  auto s = load_snapshot_surroundings(c, ctx, sources);
  if (!s) return s;

  std::vector<std::string> ids;
  auto add_id = [&](const store::ResultRow& r) { ids.push_back(text_column(r, 0).value_or(std::string())); };
  const bool planned = bound.kind == SnapshotBound::Kind::Today || bound.kind == SnapshotBound::Kind::Home;
  const std::string& list_id = bound.kind == SnapshotBound::Kind::Inbox ? s->inbox_id : bound.list_id;
  auto st = planned           ? store::for_each_live(c, planned_on_day(), ctx.today, add_id)
            : list_id.empty() ? store::for_each_live(c, tasks_without_list(), add_id)
                              : store::for_each_live(c, tasks_of_list(), list_id, add_id);
  if (!st) return err(std::move(st).error());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (bound.kind == SnapshotBound::Kind::Home) {
    st = for_each_counted_task_row(c, ctx, s->lists, s->labels, s->device.week_start, sources.overlays, ids,
                                   [&](const TaskRow& r) {
                                     if (!kept) return count_task_row(*s, r, true);
                                     kept->counts.add_read(*s, r);
                                   });
    if (!st) return err(std::move(st).error());
    if (kept) kept->counts.finish_read(*s);
    return s;
  }
  auto rows = build_task_rows_of(c, ctx, ids, s->lists, s->labels, s->device.week_start, sources.overlays);
  if (!rows) return err(std::move(rows).error());

  // The rows in task position order, as a whole snapshot holds them.
  rows->stable_sort_by_place(place_less);
  s->tasks = std::move(*rows);
  const std::string yesterday = days::add_days(ctx.today, -1);
  for (uint32_t i = 0; i < s->tasks.size(); ++i) index_task_row(*s, i, true, yesterday);
  if (bound.kind != SnapshotBound::Kind::Today) return s;

  ids.clear();
  for (const TaskRow& r : s->tasks) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  auto suggested = count_suggestions(c, ctx, ids);
  if (!suggested) return err(std::move(suggested).error());
  s->index.suggestion_count = *suggested;
  return s;
}

}  // namespace bx::read
