// Project: everything the older file-based versions of the application kept,
// gathered into one data set before it becomes the rows of a new store. A
// first start without older files builds the empty data set, so every new
// store gets its inbox list and its default settings and device values here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ids/id_source.h"
#include "json/value.h"

namespace bx::legacy {

struct LegacyList {
  std::optional<int64_t> created_at;
  std::string id;
  std::string title;
  std::string kind;  // "user", "decision" or "inbox"
  std::optional<std::string> group_id;
  double position = 0;  // the older numeric order
  bool operator==(const LegacyList&) const = default;
};

struct LegacyGroup {
  std::optional<int64_t> created_at;
  std::string id;
  std::string title;
  double position = 0;
  bool collapsed = false;
  bool operator==(const LegacyGroup&) const = default;
};

struct LegacyStep {
  std::string id;
  std::string title;
  double position = 0;
  bool done = false;
  bool operator==(const LegacyStep&) const = default;
};

struct LegacyLink {
  std::string id;
  std::string url;
  std::string title;
  std::string position;  // the older position text, possibly empty
  bool operator==(const LegacyLink&) const = default;
};

struct LegacyTask {
  std::optional<int64_t> completed_at;
  std::optional<int64_t> reminder_at;
  std::optional<int64_t> anchor_day;  // 1 to 31
  std::optional<int64_t> created_at;
  std::string id;
  std::string list_id;
  std::string title;
  std::string note;
  std::vector<LegacyStep> steps;
  std::vector<std::string> labels;  // label names, repeats allowed
  std::vector<LegacyLink> links;
  std::optional<std::string> due_date;  // DDDD-DD-DD
  std::optional<std::string> repeat;    // an RRULE text
  std::optional<std::string> next_id;
  std::optional<std::string> source_agent;
  std::optional<std::string> source_project;
  bool done = false;
  bool starred = false;
  bool operator==(const LegacyTask&) const = default;
};

struct TodayEntry {
  std::string task_id;
  std::string local_date;
  bool operator==(const TodayEntry&) const = default;
};

struct SortPref {
  std::string list_id;
  std::string by;  // "due", "today", "title", "created" or "importance"
  bool reverse = false;
  bool operator==(const SortPref&) const = default;
};

struct Project {
  std::vector<LegacyList> lists;  // always holds a list of kind "inbox"
  std::vector<LegacyGroup> groups;
  std::vector<LegacyTask> tasks;
  std::vector<TodayEntry> today;
  json::Value settings = json::Value::object();  // default_settings_values' keys
  std::vector<SortPref> sorts;
  json::Value device = json::Value::object();  // default_device_values' keys
  bool operator==(const Project&) const = default;
};

// The boolean settings kept in the settings table, in their fixed order.
struct BoolSetting {
  std::string_view key;
  bool default_value;
};
inline constexpr std::array<BoolSetting, 11> kBoolSettings = {{
    {"add_to_top", false},
    {"star_to_top", true},
    {"confirm_delete", true},
    {"show_important", true},
    {"show_planned", true},
    {"recognize_dates", true},
    {"strip_dates", false},
    {"show_all", false},
    {"reminders", true},
    {"feedback_shake", true},
    {"feedback_screenshot", true},
}};

// One inbox list with a new id, every setting and device value at its default.
Project empty_project(ids::IdSource& ids);

// {no created_at, id, "Inbox", "inbox", no group, position 0}.
LegacyList legacy_inbox_list(std::string id);

// "import_card_dismissed" false, "theme" "system", then the eleven booleans.
json::Value default_settings_values();

// "inbox_seen_at" null, "onboarding" built from nothing, "reminder_prompt_seen" false.
json::Value default_device_values();

// The onboarding record {"seen", "tasks_added", "sync_dismissed", "replay"}
// from the older files' "onboarding" value (null pointer: absent). Anything
// unusable falls back to its default; nothing fails.
json::Value read_onboarding_flags(const json::Value* value);

}  // namespace bx::legacy
