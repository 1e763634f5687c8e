// TodayWatch: what the widget and the badge read of the store, today's plan
// (read/today_plan.h) and the badge's setting, read once and then kept in
// step with each commit it is shown (a command's, or a sync session's
// commit it is told of), so that planning them after a command that leaves
// today's plan alone reads nothing. A write it was not shown (through the
// connection, or any commit by another connection), a new local day, or a
// failure to follow reads them again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "read/today_plan.h"
#include "store/connection.h"
#include "store/device_keys.h"
#include "store/error.h"
#include "store/rows.h"

namespace bx::wakes {

// The badge's setting: "off", "today" or "overdue_today".
inline constexpr std::string_view kBadgeKey = store::device_key("badge");

class TodayWatch {
 public:
  // The day's plan, kept or read again; valid until the next call.
  store::StoreResult<const read::TodayPlan*> plan(store::Connection& c, std::string_view day);
  // The day's plan as kept, when it shows the store as it now is; null
  // otherwise. Reads nothing and drops nothing.
  const read::TodayPlan* kept_plan(store::Connection& c, std::string_view day) const;
  // Moves whenever the plan `plan` gives may differ from the one before.
  uint64_t generation() const { return generation_; }
  // The device value kBadgeKey, kept or read again.
  store::StoreResult<std::optional<json::Value>> badge_setting(store::Connection& c);

  // Around a commit through the connection: before it, whether what is kept
  // shows the store; after it (and nothing else since), its change set is
  // put in, or everything is dropped. A command names the device values it
  // wrote; a sync session's commit may have written any.
  void before_commit(store::Connection& c);
  void follow(store::Connection& c, std::span<const store::RowChange> changes,
              std::span<const std::string> device_keys);
  void after_sync_commit(store::Connection& c, std::span<const store::RowChange> rows);
  void commit_failed() { in_step_ = false; }
  void clear();

 private:
  struct Stamp {
    const void* db = nullptr;
    int64_t changes = 0;       // rows written through the connection
    int64_t data_version = 0;  // commits by other connections
    bool operator==(const Stamp&) const = default;
  };
  static store::StoreResult<Stamp> stamp_of(store::Connection& c);
  // Drops what no longer shows the store.
  store::StoreStatus check(store::Connection& c);
  void take(store::Connection& c, std::span<const store::RowChange> changes, bool setting_changed);

  std::optional<Stamp> stamp_;  // the store as what is kept shows it
  std::optional<read::TodayPlan> plan_;
  std::optional<std::optional<json::Value>> badge_;
  uint64_t generation_ = 0;
  bool in_step_ = false;
};

}  // namespace bx::wakes
