// The home view model: the sidebar's smart lists with their counts, groups
// and lists in sidebar order, labels with their counts, and the inbox id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.h"
#include "protocol/sharing/sharing_enums.h"

namespace bx::model {

// The smart lists of the sidebar, in their declared order; {"type":...}.
enum class SmartList : uint8_t { Today, Important, Planned, Assigned, All, Completed, Inbox };
inline constexpr size_t kSmartListCount = 7;

struct SmartEntry {
  SmartList list = SmartList::Today;
  uint32_t count = 0;
  bool operator==(const SmartEntry&) const = default;
};

// One sidebar row: a group, or a list (user or decisions; never the inbox).
struct HomeRow {
  enum class Kind : uint8_t { List, Group };  // {"type":"list"|"group"}
  Kind kind = Kind::List;
  std::string id;
  std::string title;
  std::optional<std::string> group_id;  // lists only
  bool collapsed = false;  // a group's own flag; for a list, its group's
  bool shown = true;
  uint32_t count = 0;  // a list's open tasks; a group's lists other than the inbox
  bool empty_group = false;
  bool log = false;  // a decisions list
  std::optional<std::string> theme;
  uint32_t index = 0;  // counted apart for groups and for lists
  bool shared = false;
  std::optional<MemberRole> role;  // left out when unknown
  bool operator==(const HomeRow&) const = default;
};

struct HomeLabel {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  uint32_t count = 0;
  bool operator==(const HomeLabel&) const = default;
};

struct Home {
  std::vector<SmartEntry> smart;
  std::vector<HomeRow> rows;
  std::vector<HomeLabel> labels;
  std::string inbox_id;  // empty without an inbox
};

// The smart list and the row kind are written {"type":...}; a list row's
// group and theme and a label's colour as null when absent, a role left out.
const json::UnionDef& json_def(SmartList*);
const json::UnionDef& json_def(HomeRow::Kind*);
const json::StructDef& json_def(SmartEntry*);
const json::StructDef& json_def(HomeRow*);
const json::StructDef& json_def(HomeLabel*);
const json::StructDef& json_def(Home*);

}  // namespace bx::model
