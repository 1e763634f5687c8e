// The device values: what this machine keeps for itself in the `device`
// table (store/key_values.h), never synced. One row per key says who writes
// it, which views a command's write of it marks (the views that show it, in
// the order they are marked), and whether a wipe of the local data (sign-out,
// reset) keeps it. Code names a key through device_key("..."), which does not
// compile for a key without a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "protocol/request/view_key.h"

namespace bx::store {

// The part of the engine that writes the value.
enum class DeviceKeyOwner : uint8_t {
  Preference,  // set_device_setting, from the settings screen
  Settings,    // the other settings and search commands
  Lists,
  Tasks,
  Wakes,
  Sync,
  Import,
  Account,
};

enum class OnWipe : uint8_t { Drops, Keeps };

// Up to three views.
class DeviceKeyViews {
 public:
  constexpr DeviceKeyViews() = default;
  constexpr DeviceKeyViews(std::initializer_list<ViewKind> kinds) {
    for (ViewKind k : kinds) kinds_[count_++] = k;
  }
  constexpr std::span<const ViewKind> kinds() const { return {kinds_, count_}; }

 private:
  ViewKind kinds_[3]{};
  size_t count_ = 0;
};

struct DeviceKeyRow {
  std::string_view key;
  DeviceKeyOwner owner;
  DeviceKeyViews views;
  OnWipe wipe = OnWipe::Drops;
};

inline constexpr auto kDeviceKeys = [] {
  using O = DeviceKeyOwner;
  using K = ViewKind;
  return std::to_array<DeviceKeyRow>({
      {"theme",                       O::Preference, {K::Settings}, OnWipe::Keeps},
      {"badge",                       O::Preference, {K::Settings}},
      {"week_start",                  O::Preference, {K::Settings, K::Planned}},
      {"date_format",                 O::Preference, {K::Settings}},
      {"time_format",                 O::Preference, {K::Settings}},
      {"due_summary",                 O::Preference, {K::Settings}},
      {"due_summary_time",            O::Preference, {K::Settings}},
      {"completion_sound",            O::Preference, {K::Settings}},
      {"reminder_prompt_seen",        O::Preference, {K::Settings}, OnWipe::Keeps},
      {"smart_completed",             O::Preference, {K::Settings, K::Home}},
      {"auto_hide_empty_smart_lists", O::Preference, {K::Settings, K::Home}},
      {"plan_day_prompt",             O::Preference, {K::Settings, K::Today}},
      // The inbox is also a list by its id.
      {"inbox_seen_at",               O::Preference, {K::Inbox, K::AnyList}},
      {"sync.settings",               O::Settings,   {}},
      {"recent_searches",             O::Settings,   {K::Settings, K::Search}},
      {"plan_prompt_dismissed_day",   O::Settings,   {K::Today}},
      {"collapsed",                   O::Lists,      {K::Home}},
      {"onboarding",                  O::Tasks,      {K::FirstRun, K::Settings}, OnWipe::Keeps},
      {"due_summary_sent_day",        O::Wakes,      {}},
      {"sync.engine",                 O::Sync,       {K::Sync, K::Inbox, K::AnyList}},
      {"sync.gone",                   O::Sync,       {}},
      {"sync.kept",                   O::Sync,       {}},
      {"import",                      O::Import,     {}},
      {"import_cancels",              O::Import,     {}},
      {"pending_sign_in",             O::Account,    {}},
  });
}();

// The row of the key; none for a key the table does not hold.
constexpr const DeviceKeyRow* find_device_key(std::string_view key) {
  for (const DeviceKeyRow& r : kDeviceKeys)
    if (r.key == key) return &r;
  return nullptr;
}

namespace device_keys_detail {
// Never defined: reached only when device_key is given a key without a row,
// which then fails to compile.
void key_has_no_row_in_kDeviceKeys();

consteval bool keys_are_unique() {
  for (size_t i = 0; i < std::size(kDeviceKeys); ++i)
    for (size_t j = i + 1; j < std::size(kDeviceKeys); ++j)
      if (kDeviceKeys[i].key == kDeviceKeys[j].key) return false;
  return true;
}
static_assert(keys_are_unique(), "a device key has two rows");
}  // namespace device_keys_detail

// The key, checked at compile time against the table.
consteval std::string_view device_key(std::string_view key) {
  if (!find_device_key(key)) device_keys_detail::key_has_no_row_in_kDeviceKeys();
  return key;
}

}  // namespace bx::store
