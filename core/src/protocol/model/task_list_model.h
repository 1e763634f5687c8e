// The task-list view model: one shape for Today, the smart lists, the inbox,
// user and decisions lists and labels. A header names what is shown; the
// open tasks come in sections, the completed ones after them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/fwd.h"
#include "protocol/model/calendar_day.h"
#include "protocol/model/list_blocks.h"
#include "protocol/model/member_item.h"
#include "protocol/model/view_task.h"

namespace bx::model {

struct ListHeader {
  ListKind kind = ListKind::Today;
  std::string id;  // the list, label or smart list shown
  std::optional<std::string> title;
  std::optional<std::string> list_id;
  std::optional<std::string> group_id;
  std::optional<std::string> theme;
  bool shared = false;
  std::optional<MemberRole> role;              // left out when unknown
  std::optional<int64_t> last_synced_at;       // left out when unknown
  std::vector<MemberItem> members;             // left out when empty
};

// What a section groups, in its declared order. Month and Day carry a text
// (year-month, or a day), null for the section of tasks without a date.
enum class SectionKind : uint8_t { Tasks, Earlier, Today, Tomorrow, Week, NextWeek, Later, Month, Day };

struct TaskSection {
  SectionKind kind = SectionKind::Tasks;
  std::optional<std::string> label;  // Month and Day only
  std::vector<ViewTask> tasks;
};

struct CompletedTasks {
  uint32_t count = 0;
  std::vector<ViewTask> tasks;
};

struct List {
  ListHeader list;
  std::string day;
  std::vector<TaskSection> sections;
  uint32_t open_count = 0;
  std::optional<CompletedTasks> completed;
  std::optional<ListSort> sort;
  bool empty = false;
  bool import_card = false;
  std::optional<AgentsSummary> agents;
  uint32_t suggestions = 0;
  std::optional<CalendarDay> today_date;
  bool plan_prompt = false;
  bool load_older = false;
};

// A list's live tasks in stored order, and whether that order is the one shown.
struct ListTaskOrder {
  std::vector<std::string> ids;
  bool manual = false;
};

// A list or label that does not exist.
struct Missing {};

// A section's kind is written {"type":...}, with "month" or "day" (the
// label, or null) for those two kinds.
const json::StructDef& json_def(ListHeader*);
const json::StructDef& json_def(TaskSection*);
const json::StructDef& json_def(CompletedTasks*);
const json::StructDef& json_def(List*);
const json::StructDef& json_def(ListTaskOrder*);

}  // namespace bx::model
