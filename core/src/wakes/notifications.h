// What the host shows without being asked each time, read from the kept
// screen snapshot through its row indexes rather than from every task: the
// upcoming reminders and the dock badge's count.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/effect.h"
#include "read/snapshot.h"

namespace bx::wakes {

// The first `cap` reminders of open tasks that lie strictly after `now`,
// by instant, equal instants by task id.
std::vector<Reminder> upcoming_reminders(const read::ScreenSnapshot& s, int64_t now, uint32_t cap);

// The badge setting's count: "today" counts the open tasks of today's plan,
// "overdue_today" also those due today or earlier (each task once), "off"
// nothing.
uint32_t badge_count(const read::ScreenSnapshot& s);

}  // namespace bx::wakes
