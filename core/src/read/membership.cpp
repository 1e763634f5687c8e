/*
 * Picks and orders the task rows of a snapshot for a view. The snapshot's index narrows the rows
 * for a key or label, each candidate is tested against the done flag and the membership rule, and
 * the matches are sorted for display. The results are pointers into the snapshot's tasks, so the
 * snapshot must outlive them and stay unchanged. Buckets and suggestions are worked out from the
 * days passed in or held by the snapshot, not from a clock.
 */
#include "read/membership.h"

#include <algorithm>

#include "days/day.h"
#include "days/day_arith.h"

namespace bx::read {

namespace {

const std::vector<uint32_t>* by_key(const std::unordered_map<std::string, std::vector<uint32_t>>& m,
                                    std::string_view key) {
  const auto it = m.find(std::string(key));
  return it == m.end() ? nullptr : &it->second;
}

// The rows a key can hold, in snapshot order; null means every row.
const std::vector<uint32_t>* candidates(const ScreenSnapshot& s, std::string_view key) {
  // An unknown list must give an empty vector, since null would mean every row. It is static so
  // that the returned pointer stays valid.
  static const std::vector<uint32_t> kEmpty;
  const RowIndex& x = s.index;
  if (key == "all") return nullptr;
  if (key == "today") return &x.today;
  if (key == "planned") return &x.planned;
  if (key == "important") return &x.starred;
  if (key == "assigned") return &x.assigned;
  const auto* rows = by_key(x.by_list, key == "inbox" ? std::string_view(s.inbox_id) : key);
  return rows ? rows : &kEmpty;
}

template <class Keep>
RowRefs collect(const ScreenSnapshot& s, const std::vector<uint32_t>* from, Keep&& keep) {
  RowRefs out;
  if (!from) {
    for (const TaskRow& r : s.tasks)
      if (keep(r)) out.push_back(&r);
    return out;
  }
  out.reserve(from->size());
  for (uint32_t i : *from)
    if (keep(s.tasks[i])) out.push_back(&s.tasks[i]);
  return out;
}

// Added to a weekday counted from Sunday as 0, this gives the days since the week began, modulo 7.
// For a Monday start, Monday gives (1 + 6) % 7 = 0. System counts as Monday.
unsigned week_offset(WeekStart w) {
  switch (w) {
    case WeekStart::Sunday: return 7;
    case WeekStart::Saturday: return 1;
    case WeekStart::System:
    case WeekStart::Monday: return 6;
  }
  return 6;
}

}  // namespace

bool row_matches_list_key(const TaskRow& row, std::string_view key, std::string_view inbox_id) {
  if (key == "all") return true;
  if (key == "today") return row.in_today;
  if (key == "inbox") return row.list_id == inbox_id;
  if (key == "planned") return row.due_bucket != DueBucket::None;
  if (key == "important") return row.is_starred;
  // Other keys are taken as list ids. "assigned" would land here too, so it has to go through
  // row_in_view.
  return row.list_id == key;
}

bool row_in_view(const ScreenSnapshot& s, const TaskRow& row, std::string_view key) {
  if (key != "assigned") return row_matches_list_key(row, key, s.inbox_id);
  if (!s.user_id || !row.assignee_user_id || *row.assignee_user_id != *s.user_id) return false;
  const SnapList* list = find_list(s, row.list_id);
  return list && list->shared;
}

RowRefs rows_for_list_key(const ScreenSnapshot& s, std::string_view key, bool done) {
  const auto* from = candidates(s, key);
  RowRefs rows = collect(s, from, [&](const TaskRow& r) { return r.is_done == done && row_in_view(s, r, key); });
  order_view_rows(s, rows, key);
  return rows;
}

RowRefs rows_with_label(const ScreenSnapshot& s, std::string_view label_id, bool done) {
  static const std::vector<uint32_t> kEmpty;
  const auto* from = by_key(s.index.by_label, label_id);
  RowRefs rows = collect(s, from ? from : &kEmpty, [&](const TaskRow& r) {
    return r.is_done == done &&
           std::find(r.label_ids.begin(), r.label_ids.end(), label_id) != r.label_ids.end();
  });
  // The label id serves as the sort key, so an entry of the "sorts" setting under that id applies.
  order_view_rows(s, rows, label_id);
  return rows;
}

DueBucket due_bucket(std::string_view day, std::string_view today, WeekStart week_start) {
  if (!days::is_valid_day(day) || !days::is_valid_day(today)) return DueBucket::None;
  const int64_t d = days::days_between(today, day);
  if (d < 0) return DueBucket::Earlier;
  if (d == 0) return DueBucket::Today;
  if (d == 1) return DueBucket::Tomorrow;
  // c is how far today is into its week, 0 to 6. On a Wednesday with a Monday start c = (3 + 6) %
  // 7 = 2, so up to 4 days ahead, the Sunday, is Week, and 5 to 11 is NextWeek. Tomorrow is
  // settled above, even when it begins a new week.
  const int64_t c = (days::weekday_of_day(today) + week_offset(week_start)) % 7;
  if (d <= 6 - c) return DueBucket::Week;
  if (d <= 13 - c) return DueBucket::NextWeek;
  return DueBucket::Later;
}

void order_view_rows(const ScreenSnapshot& s, RowRefs& rows, std::string_view key) {
  if (key == "planned") {
    stable_sort_by(rows, planned_date_order);
  } else {
    if (key == "today") stable_sort_by(rows, today_position_order);
    if (const auto sort = list_sort_for(s, key)) {
      sort_task_rows(rows, sort->by);
      if (sort->reverse) std::reverse(rows.begin(), rows.end());
    }
  }
  // Runs last and is stable, so stars outrank the orders above, which still hold within the
  // starred rows and within the rest. Planned rows get this too.
  if (s.synced.flag(Flag::StarToTop)) stable_sort_by(rows, starred_first);
}

std::optional<ListSort> list_sort_for(const ScreenSnapshot& s, std::string_view key) {
  if (key == "completed" || key == "planned") return std::nullopt;
  // An own sort that does not parse falls through to the setting, where the first entry for the
  // key wins.
  if (const SnapList* list = find_list(s, key); list && list->sort_by)
    if (const auto by = parse_sort_by(*list->sort_by)) return ListSort{*by, list->sort_dir == "desc"};
  for (const SortEntry& e : s.synced.sorts)
    if (e.list_id == key) return ListSort{e.by, e.reverse};
  return std::nullopt;
}

std::optional<SuggestionSection> suggestion_section(const TaskRow& row, std::string_view today,
                                                    std::string_view yesterday) {
  using S = SuggestionSection;
  // The first match below decides: a task planned yesterday that is also overdue goes to
  // Yesterday.
  if (row.is_done || row.in_today) return std::nullopt;
  if (row.last_today_day == yesterday) return S::Yesterday;
  if (row.overdue) return S::Overdue;
  if (row.due_date == today) return S::Due;
  // Day texts with the year first compare as dates, so this takes assistant tasks created
  // yesterday or later.
  if (row.source_agent && row.created_day && std::string_view(*row.created_day.text()) >= yesterday) return S::Agents;
  if (row.last_today_day) return S::Earlier;
  return std::nullopt;
}

std::vector<std::pair<const TaskRow*, SuggestionSection>> collect_suggestions(const ScreenSnapshot& s) {
  const std::string yesterday = days::add_days(s.today, -1);
  std::vector<std::pair<const TaskRow*, SuggestionSection>> out;
  for (const TaskRow& r : s.tasks)
    if (const auto section = suggestion_section(r, s.today, yesterday)) out.emplace_back(&r, *section);
  stable_sort_by(out, [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

void retain_new_agent_rows(RowRefs& rows, std::optional<int64_t> since, const ScreenSnapshot& s) {
  if (!since) return;
  std::erase_if(rows, [&](const TaskRow* r) {
    // A row without a creation time counts as 0, and one created exactly at since is dropped.
    return !(r->list_id == s.inbox_id && r->source_agent && !r->is_done && r->created_at.value_or(0) > *since);
  });
}

}  // namespace bx::read
