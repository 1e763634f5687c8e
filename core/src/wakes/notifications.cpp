/*
 * Answers both questions from a loaded screen snapshot by following its row indexes into its
 * tasks. Nothing is read from the store or changed.
 */
#include "wakes/notifications.h"

#include <algorithm>

namespace bx::wakes {

std::vector<Reminder> upcoming_reminders(const read::ScreenSnapshot& s, int64_t now, uint32_t cap) {
  const std::vector<uint32_t>& rows = s.index.reminders;
  // The binary search needs the index ordered by instant, with a host_reminder on every task it
  // names. A reminder exactly at `now` is passed over.
  auto first = std::partition_point(rows.begin(), rows.end(),
                                    [&](uint32_t i) { return s.tasks[i].host_reminder->instant <= now; });
  std::vector<Reminder> out;
  for (; first != rows.end() && out.size() < cap; ++first) {
    const read::TaskRow& t = s.tasks[*first];
    out.push_back({t.id, t.host_reminder->at, t.title});
  }
  return out;
}

uint32_t badge_count(const read::ScreenSnapshot& s) {
  if (s.device.badge == read::Badge::Off) return 0;
  uint64_t count = 0;
  for (uint32_t i : s.index.today) {
    const read::TaskRow& t = s.tasks[i];
    // An overdue task is counted with the due ones below.
    const bool due = s.device.badge == read::Badge::OverdueToday && t.due_date && *t.due_date <= s.today;
    // The whole due index is added below, so counting a due task here too would count it twice.
    if (!t.is_done && !due) ++count;
  }
  if (s.device.badge == read::Badge::OverdueToday) count += s.index.due_by_today.size();
  return uint32_t(std::min<uint64_t>(count, UINT32_MAX));
}

}  // namespace bx::wakes
