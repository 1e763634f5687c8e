// The user's preferences as the views read them: the synced `settings` table
// and this machine's `device` table, typed, with fixed defaults. A value of
// the wrong JSON type counts as absent, so reading never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "protocol/model/list_blocks.h"
#include "store/key_values.h"

namespace bx::read {

// The boolean synced settings, in their fixed order.
enum class Flag : uint8_t {
  AddToTop, StarToTop, ConfirmDelete, ShowImportant, ShowPlanned, RecognizeDates,
  StripDates, ShowAll, Reminders, FeedbackShake, FeedbackScreenshot, QuestionsFromAssistants,
};
inline constexpr size_t kFlagCount = 12;

// "add_to_top", ..., "questions_from_assistants".
std::string_view flag_name(Flag f);

// One entry of the "sorts" setting: a list key with its sort.
struct SortEntry {
  std::string list_id;
  SortKey by = SortKey::Importance;
  bool reverse = false;
  bool operator==(const SortEntry&) const = default;
};

struct SyncedSettings {
  std::array<bool, kFlagCount> flags{};  // by Flag; every flag always present
  std::vector<SortEntry> sorts;
  bool import_card_dismissed = false;

  bool flag(Flag f) const { return flags[size_t(f)]; }
};

enum class Theme : uint8_t { System, Light, Dark };
enum class DateFormat : uint8_t { System, Dmy, Mdy, Ymd };
enum class TimeFormat : uint8_t { System, H12, H24 };
enum class WeekStart : uint8_t { System, Sunday, Monday, Saturday };
enum class Badge : uint8_t { Off, Today, OverdueToday };
enum class OnboardingStep : uint8_t { Details, Today, Lists, Keys };

struct Onboarding {
  std::vector<OnboardingStep> seen;  // each once, in first-seen order
  uint32_t tasks_added = 0;
  bool sync_dismissed = false;
  bool replay = false;
};

struct DeviceSettings {
  Theme theme = Theme::System;
  Onboarding onboarding;
  std::optional<int64_t> inbox_seen_at;  // ms
  bool reminder_prompt_seen = false;
  std::vector<std::string> collapsed;  // group ids
  bool smart_completed = false;
  bool auto_hide_empty_smart_lists = false;
  bool plan_day_prompt = true;
  std::optional<std::string> plan_prompt_dismissed_day;
  DateFormat date_format = DateFormat::System;
  TimeFormat time_format = TimeFormat::System;
  WeekStart week_start = WeekStart::System;
  bool completion_sound = true;
  Badge badge = Badge::Off;
  bool due_summary = false;
  std::string due_summary_time = "08:00";
  std::vector<std::string> recent_searches;  // at most ten
};

SyncedSettings load_synced_settings(const store::KeyValues& settings);
DeviceSettings load_device_settings(const store::KeyValues& device);

// The default of a boolean setting that is not stored; false for any name
// that is not a default-on flag.
bool bool_setting_default(std::string_view name);

// {list_id, by, reverse} from an object with a text "list_id" and a "by"
// that parse_sort_by takes; none otherwise.
std::optional<SortEntry> read_sort_entry(const json::Value& v);

// "importance", "due", "today", "title", "created", and "completed" or
// "completed_at"; exact and case-sensitive.
std::optional<SortKey> parse_sort_by(std::string_view text);

}  // namespace bx::read
