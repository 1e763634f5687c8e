// ViewTask: one task as the list-like view models show it. Its texts are
// views into records that the enclosing model keeps alive (ViewModel::keep),
// so a view of many tasks is written without copying them first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "days/rel_day.h"
#include "json/fwd.h"

namespace bx {

// The state of an assistant's question on a task, in its declared order;
// written as a bare string.
enum class QuestionState : uint8_t { Open, Answered, Cancelled, Expired };

// "open", "answered", "cancelled", "expired".
std::span<const std::string_view> plain_enum_names(QuestionState*);

struct TaskReminder {
  int64_t at = 0;        // ms since the epoch
  std::string_view day;  // its local day text
  days::RelDay rel;
};

struct TaskSource {
  std::string_view agent;
  std::optional<std::string_view> project;
};

struct ViewTask {
  std::string_view id;
  std::string_view list_id;
  std::string_view title;
  bool done = false;
  bool starred = false;
  bool in_today = false;
  std::optional<std::string_view> list_title;
  std::optional<days::RelDay> due;
  std::optional<std::string_view> start_date;
  bool overdue = false;
  std::optional<TaskReminder> reminder;
  bool repeats = false;
  uint32_t steps_done = 0;
  uint32_t steps_total = 0;
  bool has_attachments = false;
  std::span<const std::string> labels;
  std::optional<TaskSource> source;
  // Written only when present.
  std::optional<std::string_view> assignee_user_id;
  std::optional<std::string_view> assignee_name;
  std::optional<QuestionState> question_state;
  std::optional<int64_t> question_answered_at;
};

// Members up to "source" always written (null when none); the four after it
// only when present.
const json::StructDef& json_def(ViewTask*);
const json::StructDef& json_def(TaskReminder*);
const json::StructDef& json_def(TaskSource*);

}  // namespace bx
