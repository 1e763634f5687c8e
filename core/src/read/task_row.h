// TaskRow: the read side's record of one live task, with everything the
// views show joined in (list title, steps, labels, links, attachments, the
// Today plan, the question, reminder, planned day and due bucket) and the
// personal overlay of shared lists applied. Built once per snapshot; the
// list's id and title are the list record's own texts, shared by its rows.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "days/day.h"
#include "protocol/model/task_blocks.h"
#include "protocol/model/view_task.h"
#include "read/shared_text.h"

namespace bx::read {

using bx::AttachmentItem;
using bx::LinkItem;
using bx::StepItem;

struct TaskQuestion {
  // As stored; an open question expires with time, so views ask state_at.
  QuestionState stored = QuestionState::Open;
  std::optional<int64_t> expires_at;
  std::vector<std::string> options;
  std::optional<std::string> answer;
  std::optional<int64_t> answered_at;

  // Open turns into expired once now reaches the expiry.
  QuestionState state_at(int64_t now_ms) const {
    return stored == QuestionState::Open && expires_at && now_ms >= *expires_at ? QuestionState::Expired : stored;
  }
  bool operator==(const TaskQuestion&) const = default;
};

// A local day held as its day number; its text is made when it is shown.
class LocalDay {
 public:
  LocalDay() = default;
  static LocalDay of(int64_t day_number) {
    LocalDay d;
    d.n_ = int32_t(day_number);
    return d;
  }
  explicit operator bool() const { return n_ != kNone; }
  // "YYYY-MM-DD"; none when there is no day.
  std::optional<std::string> text() const {
    if (n_ == kNone) return std::nullopt;
    return days::format_day(n_);
  }
  bool operator==(std::string_view day) const { return text() == day; }

 private:
  static constexpr int32_t kNone = std::numeric_limits<int32_t>::min();
  int32_t n_ = kNone;
};

// The planned buckets, in display order; None when there is no planned day.
enum class DueBucket : uint8_t { Earlier = 0, Today = 1, Tomorrow = 2, Week = 3, NextWeek = 4, Later = 5, None = 255 };

struct TaskRow {
  std::string id;
  SharedText list_id;
  SharedText list_title;  // empty when the list is not live
  std::string title;
  std::string note;
  bool is_done = false;
  bool is_starred = false;
  std::optional<int64_t> reminder_at;
  std::optional<std::string> reminder_day;
  std::optional<std::string> due_date;
  std::optional<std::string> start_date;
  std::optional<std::string> planned_day;
  DueBucket due_bucket = DueBucket::None;
  bool overdue = false;
  std::optional<std::string> recurrence_rrule;
  std::optional<int64_t> created_at;
  std::optional<int64_t> completed_at;
  int64_t activity_time = 0;
  LocalDay completed_day;
  LocalDay created_day;
  LocalDay activity_day;
  bool in_today = false;
  std::optional<std::string> today_position;
  std::optional<std::string> last_today_day;
  std::vector<StepItem> steps;
  std::vector<std::string> label_names;
  std::vector<std::string> label_ids;
  std::vector<LinkItem> links;
  std::vector<AttachmentItem> attachments;
  std::optional<std::string> source_agent;
  std::optional<std::string> source_project;
  std::optional<std::string> assignee_user_id;
  std::optional<std::string> assignee_name;
  std::shared_ptr<const TaskQuestion> question;  // most tasks ask none
};

// Where a task row stands in task position order: by position (present
// first, bytewise), then by rowid, which is the store order.
struct TaskPlace {
  std::optional<std::string> position;
  int64_t rowid = 0;
};
inline bool place_less(const TaskPlace& a, const TaskPlace& b) {
  if (a.position != b.position) {
    if (!a.position) return false;
    if (!b.position) return true;
    return *a.position < *b.position;
  }
  return a.rowid < b.rowid;
}

}  // namespace bx::read
