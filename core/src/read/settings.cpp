/*
 * Reads settings out of stored JSON values into typed structs, one for the synced settings and one
 * for those of the device. Nothing here reports an error: a value that is missing or has the wrong
 * type gives its default, and a bad list element is skipped while the rest are kept. Several
 * tables are indexed by enum value, so their order has to follow the enums.
 */
#include "read/settings.h"

#include <algorithm>
#include <span>

#include "days/clock_ctx.h"
#include "read/text.h"

namespace bx::read {

namespace {

struct FlagInfo {
  std::string_view name;
  bool default_on;
};

// Entry i belongs to Flag(i): both flag_name and the loading loop rely on that.
constexpr FlagInfo kFlags[] = {
    {"add_to_top", false},     {"star_to_top", true},    {"confirm_delete", true},
    {"show_important", true},  {"show_planned", true},   {"recognize_dates", true},
    {"strip_dates", false},    {"show_all", false},      {"reminders", true},
    {"feedback_shake", true},  {"feedback_screenshot", true}, {"questions_from_assistants", true},
};
static_assert(std::size(kFlags) == kFlagCount);

// The position is the SortKey value, so reordering these texts would change what stored sorts
// mean.
constexpr std::string_view kSortTexts[] = {"importance", "due", "today", "title", "created", "completed"};

// In this table and the next four, entry 0 stands for the default and is never compared with the
// stored text.
constexpr std::string_view kThemes[] = {"", "light", "dark"};
constexpr std::string_view kDateFormats[] = {"", "dmy", "mdy", "ymd"};
constexpr std::string_view kTimeFormats[] = {"", "12h", "24h"};
constexpr std::string_view kWeekStarts[] = {"", "sunday", "monday", "saturday"};
constexpr std::string_view kBadges[] = {"", "today", "overdue_today"};
// Unlike the tables above, this one has a real name at 0, so it is searched from the start.
constexpr std::string_view kSteps[] = {"details", "today", "lists", "keys"};

// The index of the text among names[1..]; 0 (the default) for anything else.
template <class E>
E text_enum(const json::Value* v, std::span<const std::string_view> names) {
  if (v && v->is_string())
    for (size_t i = 1; i < names.size(); ++i)
      if (v->as_string() == names[i]) return E(i);
  return E(0);
}

// For settings that are off unless stored as a real true; the number 1 or the text "true" doesn't
// count.
bool true_only(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }
bool bool_or(const json::Value* v, bool fallback) { return v && v->is_bool() ? v->as_bool() : fallback; }

uint32_t tasks_added_of(const json::Value* v) {
  if (!v) return 0;
  // Clamped before narrowing: 5000000000 becomes 4294967295, where a plain cast would wrap to
  // 705032704.
  if (v->kind() == json::Kind::UInt) return uint32_t(std::min<uint64_t>(v->as_uint(), UINT32_MAX));
  return 0;  // negative integers, floats and other types
}

Onboarding read_onboarding(const json::Value* v) {
  Onboarding o;
  if (!v || !v->is_object()) return o;
  if (const json::Value* seen = v->find("seen"); seen && seen->is_array()) {
    for (const json::Value& e : seen->as_array()) {
      if (!e.is_string()) continue;
      const auto it = std::find(std::begin(kSteps), std::end(kSteps), e.as_string());
      if (it == std::end(kSteps)) continue;
      const auto step = OnboardingStep(it - std::begin(kSteps));
      // Keeps the first of any repeats, in stored order: "today", "lists", "today" gives today,
      // lists.
      if (std::find(o.seen.begin(), o.seen.end(), step) == o.seen.end()) o.seen.push_back(step);
    }
  }
  o.tasks_added = tasks_added_of(v->find("tasks_added"));
  o.sync_dismissed = true_only(v->find("sync_dismissed"));
  o.replay = true_only(v->find("replay"));
  return o;
}

std::vector<std::string> texts_of(const json::Value* v, size_t limit) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const json::Value& e : v->as_array()) {
    // The limit counts the texts kept, not the elements read, so skipped non-texts don't use it
    // up.
    if (out.size() == limit) break;
    if (e.is_string()) out.push_back(e.as_string());
  }
  return out;
}

}  // namespace

std::string_view flag_name(Flag f) { return kFlags[size_t(f)].name; }

std::optional<SortKey> parse_sort_by(std::string_view text) {
  // A second accepted name for the same key, besides "completed" in the table.
  if (text == "completed_at") return SortKey::Completed;
  for (size_t i = 0; i < std::size(kSortTexts); ++i)
    if (text == kSortTexts[i]) return SortKey(i);
  return std::nullopt;
}

std::optional<SortEntry> read_sort_entry(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* list_id = v.find("list_id");
  const json::Value* by = v.find("by");
  // An entry needs both a list and a known key; lacking either, it is dropped whole. Only reverse
  // may be missing, which means not reversed.
  if (!list_id || !list_id->is_string() || !by || !by->is_string()) return std::nullopt;
  const auto key = parse_sort_by(by->as_string());
  if (!key) return std::nullopt;
  return SortEntry{list_id->as_string(), *key, true_only(v.find("reverse"))};
}

bool bool_setting_default(std::string_view name) {
  for (const FlagInfo& f : kFlags)
    if (f.name == name) return f.default_on;
  // A name outside the table counts as off.
  return false;
}

SyncedSettings load_synced_settings(const store::KeyValues& settings) {
  SyncedSettings s;
  for (size_t i = 0; i < kFlagCount; ++i) s.flags[i] = bool_or(settings.find(kFlags[i].name), kFlags[i].default_on);
  // Entries keep their stored order, and two for the same list both stay.
  if (const json::Value* sorts = settings.find("sorts"); sorts && sorts->is_array())
    for (const json::Value& e : sorts->as_array())
      if (auto entry = read_sort_entry(e)) s.sorts.push_back(std::move(*entry));
  s.import_card_dismissed = bool_or(settings.find("import_card_dismissed"), false);
  return s;
}

DeviceSettings load_device_settings(const store::KeyValues& device) {
  DeviceSettings d;
  d.theme = text_enum<Theme>(device.find("theme"), kThemes);
  d.onboarding = read_onboarding(device.find("onboarding"));
  // Goes through the number reader instead of a type check here, so its result decides what a
  // value of another type gives.
  if (const json::Value* v = device.find("inbox_seen_at")) d.inbox_seen_at = number_as_i64(*v);
  d.reminder_prompt_seen = true_only(device.find("reminder_prompt_seen"));
  d.collapsed = texts_of(device.find("collapsed"), SIZE_MAX);
  d.smart_completed = true_only(device.find("smart_completed"));
  d.auto_hide_empty_smart_lists = true_only(device.find("auto_hide_empty_smart_lists"));
  d.plan_day_prompt = bool_or(device.find("plan_day_prompt"), true);
  if (const json::Value* v = device.find("plan_prompt_dismissed_day"); v && v->is_string())
    d.plan_prompt_dismissed_day = v->as_string();
  d.date_format = text_enum<DateFormat>(device.find("date_format"), kDateFormats);
  d.time_format = text_enum<TimeFormat>(device.find("time_format"), kTimeFormats);
  d.week_start = text_enum<WeekStart>(device.find("week_start"), kWeekStarts);
  d.completion_sound = bool_or(device.find("completion_sound"), true);
  d.badge = text_enum<Badge>(device.find("badge"), kBadges);
  d.due_summary = true_only(device.find("due_summary"));
  // A text the clock parser rejects is ignored, and the field keeps its initial value.
  if (const json::Value* v = device.find("due_summary_time"); v && v->is_string() && days::clock_text_minutes(v->as_string()))
    d.due_summary_time = v->as_string();
  // Keeps the first ten texts; later ones are dropped.
  d.recent_searches = texts_of(device.find("recent_searches"), 10);
  return d;
}

}  // namespace bx::read
