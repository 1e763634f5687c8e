/*
 * Reads the summary's settings from device values and builds the summary in one pass over the live
 * tasks. The pass keeps open, shown tasks with a valid day up to today. These are sorted before
 * the count so that the first titles taken are the earliest ones. Nothing is kept between calls.
 */
#include "wakes/due_summary.h"

#include <algorithm>
#include <vector>

#include "days/clock_ctx.h"
#include "days/day.h"
#include "read/columns.h"
#include "read/task_rows.h"
#include "store/key_values.h"
#include "store/live_rows.h"

namespace bx::wakes {

namespace {

constexpr size_t kTitles = 3;

// The device value, or none when absent or unreadable.
std::optional<json::Value> device_value(store::Connection& c, std::string_view key) {
  auto v = store::get_device_value(c, key);
  if (!v) return std::nullopt;
  return std::move(*v);
}

struct DueTask {
  std::string id;
  std::string title;
  std::string due_date;
  std::string position;
  // The view points into due_date, so it holds only while this task stays unchanged and in place.
  // A text shorter than ten characters comes back whole.
  std::string_view day() const { return std::string_view(due_date).substr(0, 10); }
};

}  // namespace

DueSummarySettings read_due_summary_settings(store::Connection& c) {
  DueSummarySettings s;
  if (auto on = device_value(c, store::device_key("due_summary"))) s.enabled = on->is_bool() && on->as_bool();
  // "07:30" gives 7 * 60 + 30 = 450. A text that is no clock time falls back to 480, and a value
  // that is no string leaves the default, also 480.
  if (auto time = device_value(c, store::device_key("due_summary_time")); time && time->is_string())
    s.minutes = days::clock_text_minutes(time->as_string()).value_or(480);
  if (auto day = device_value(c, kDueSummarySentDayKey); day && day->is_string()) s.sent_day = day->as_string();
  return s;
}

store::StoreResult<DueSummary> collect_due_summary(store::Connection& c, const std::string& today) {
  // The callback reads these columns by position, so a change of their order must be made there
  // too.
  static const store::LiveProjection kTasks(store::EntityKind::Task, "id, title, due_date, position, is_done, list_id",
                                            store::LiveProjection::Order::Storage);
  // A task waiting unseen in a list held deleted is not due anywhere.
  auto unshown = read::unshown_lists(c);
  if (!unshown) return err(std::move(unshown).error());
  std::vector<DueTask> due;
  auto st = store::for_each_live(c, kTasks, [&](const store::ResultRow& r) {
    // Open as every view shows it: a task whose is_done is unset is not done.
    if (read::bool_column(r, 4).value_or(false)) return;
    if (read::is_unshown(*unshown, read::text_column(r, 5))) return;
    DueTask t{read::id_column(r, 0), read::text_column(r, 1).value_or(std::string()),
              read::text_column(r, 2).value_or(std::string()), read::text_column(r, 3).value_or(std::string())};
    // Valid days have a fixed width with the year first, so comparing the texts compares the
    // dates. "2026-06-09T10:00:00Z" counts as the day "2026-06-09".
    if (days::is_valid_day(t.day()) && t.day() <= today) due.push_back(std::move(t));
  });
  if (!st) return err(std::move(st).error());
  // The whole due text is compared, not just its day: "2026-06-09" goes before
  // "2026-06-09T10:00:00Z". The id settles remaining ties, so the titles don't depend on storage
  // order.
  std::stable_sort(due.begin(), due.end(), [](const DueTask& a, const DueTask& b) {
    if (a.due_date != b.due_date) return a.due_date < b.due_date;
    if (a.position != b.position) return a.position < b.position;
    return a.id < b.id;
  });
  DueSummary s;
  s.day = today;
  // Later days were dropped above, so a day other than today is overdue. An untitled task still
  // takes one of the title places.
  for (const DueTask& t : due) {
    if (t.day() == today) {
      ++s.due_today;
    } else {
      ++s.overdue;
    }
    if (s.titles.size() < kTitles) s.titles.push_back(t.title);
  }
  s.total = s.overdue + s.due_today;
  return s;
}

}  // namespace bx::wakes
