// The view models that show the engine's state rather than tasks: the
// settings screen, the sync screen with its refused changes and note
// conflicts, and the first-run model with its tips and offers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.h"
#include "protocol/model/list_blocks.h"
#include "protocol/model/task_blocks.h"

namespace bx {

// Device setting enumerations, in their declared order; each written
// {"type":...}.
enum class Theme : uint8_t { System, Light, Dark };
enum class DateFormat : uint8_t { System, Dmy, Mdy, Ymd };
enum class TimeFormat : uint8_t { System, H12, H24 };
enum class WeekStart : uint8_t { System, Sunday, Monday, Saturday };
enum class Badge : uint8_t { Off, Today, OverdueToday };
// A first-run tip ("details", "today", "lists", "keys").
enum class Tip : uint8_t { Details, Today, Lists, Keys };
inline constexpr size_t kTipCount = 4;

// One entry of the "sorts" setting: a list key with its sort.
struct SortEntry {
  std::string list_id;
  SortKey by = SortKey::Importance;
  bool reverse = false;
  bool operator==(const SortEntry&) const = default;
};

// The account phase, in its declared order; {"type":...} in view models.
// Sync runs only while uploading, bootstrapping or synced.
enum class AccountState : uint8_t {
  Anonymous = 0,       // no account (default)
  Confirm = 1,         // signed in; the user decides what happens to the local data
  Uploading = 2,       // local rows are being uploaded to the account
  Bootstrapping = 3,   // the account's data is being downloaded as a snapshot
  Synced = 4,          // steady sync
  ReauthRequired = 5,  // the sign-in expired
};

// The account and its sync state, as settings and the sync view show it.
struct AccountStatus {
  AccountState state = AccountState::Anonymous;
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<int64_t> last_sync_at;
  uint32_t pending = 0;
  bool operator==(const AccountStatus&) const = default;
};

// Every enumeration here is written {"type":...}; the account status writes
// its e-mail and last sync as null when absent.
const json::UnionDef& json_def(Theme*);
const json::UnionDef& json_def(DateFormat*);
const json::UnionDef& json_def(TimeFormat*);
const json::UnionDef& json_def(WeekStart*);
const json::UnionDef& json_def(Badge*);
const json::UnionDef& json_def(Tip*);
const json::UnionDef& json_def(AccountState*);
const json::StructDef& json_def(SortEntry*);
const json::StructDef& json_def(AccountStatus*);

}  // namespace bx

namespace bx::model {

struct SyncedSettingsView {
  bool add_to_top = false;
  bool star_to_top = false;
  bool confirm_delete = false;
  bool show_important = false;
  bool show_planned = false;
  bool show_all = false;
  std::vector<SortEntry> sorts;
  bool questions_from_assistants = false;
};

struct DeviceSettingsView {
  Theme theme = Theme::System;
  bool recognize_dates = false;
  bool strip_dates = false;
  bool reminders = false;
  bool feedback_shake = false;
  bool feedback_screenshot = false;
  bool reminder_prompt_seen = false;
  bool smart_completed = false;
  bool auto_hide_empty_smart_lists = false;
  bool plan_day_prompt = false;
  DateFormat date_format = DateFormat::System;
  TimeFormat time_format = TimeFormat::System;
  WeekStart week_start = WeekStart::System;
  bool completion_sound = false;
  Badge badge = Badge::Off;
  bool due_summary = false;
  std::string due_summary_time;
  std::vector<std::string> recent_searches;
};

struct Settings {
  SyncedSettingsView synced;
  DeviceSettingsView device;
  AccountStatus account;
  bool import_on = false;
  bool import_card_dismissed = false;
  bool sync_offer = false;
};

// Why the server refused a change, and which change it was; {"type":...}.
enum class DeadReason : uint8_t { Gone, Superseded, Expired, LostAccess, Refused };
enum class DeadChange : uint8_t { Title, Due, Reminder, Repeat, Star, Done, List, Note, Order, Delete };

// One refused change, with what can be done about it.
struct DeadItem {
  std::string op_id;
  std::string text;
  DeadReason reason = DeadReason::Refused;
  bool copy = false;
  std::optional<DeadChange> what;
  bool restore = false;
  std::string current;
  bool changed = false;
  bool operator==(const DeadItem&) const = default;
};

struct Sync {
  AccountStatus account;
  std::vector<DeadItem> dead;
  std::vector<NoteConflictItem> conflicts;
  bool offline = false;
  std::optional<std::string> error;
  bool older = false;
  std::vector<std::string> history_done;
  bool upgrade_required = false;
  std::map<std::string, int64_t, std::less<>> list_last_synced;
};

struct TipsState {
  std::vector<Tip> seen;
  std::vector<Tip> unseen;
  uint32_t tasks_added = 0;
  bool replay = false;
  bool active = false;
  bool operator==(const TipsState&) const = default;
};

struct FirstRun {
  bool today_empty = false;
  bool no_tasks = false;
  bool import_card = false;
  TipsState tips;
  std::optional<Tip> offer;
  bool sync_offer = false;
};

// A refused change's reason and kind are written {"type":...}, the kind as
// null when none; the sync view's error as null when none.
const json::UnionDef& json_def(DeadReason*);
const json::UnionDef& json_def(DeadChange*);
const json::StructDef& json_def(SyncedSettingsView*);
const json::StructDef& json_def(DeviceSettingsView*);
const json::StructDef& json_def(Settings*);
const json::StructDef& json_def(DeadItem*);
const json::StructDef& json_def(Sync*);
const json::StructDef& json_def(TipsState*);
const json::StructDef& json_def(FirstRun*);

}  // namespace bx::model
