// View: the answer to a `view` request for one of the small views the reply
// writer writes itself, tagged by "type".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/fwd.h"
#include "protocol/reply/task_item.h"
#include "protocol/reply/today_view.h"

namespace bx {

namespace view {

using Today = TodayView;

struct ListEntry {
  std::string id;
  std::string title;
  std::string kind;
  uint32_t open_count = 0;
  bool operator==(const ListEntry&) const = default;
};
struct Lists {
  std::vector<ListEntry> lists;
  bool operator==(const Lists&) const = default;
};

struct List {
  std::string id;
  std::string title;
  std::string kind;
  std::vector<TaskItem> open;
  std::vector<TaskItem> completed;
  bool operator==(const List&) const = default;
};

// Written as [id, title, done].
struct Step {
  std::string id;
  std::string title;
  bool done = false;
  bool operator==(const Step&) const = default;
};
struct Task {
  std::optional<TaskItem> task;
  std::string note;
  std::vector<Step> steps;
  bool operator==(const Task&) const = default;
};

struct Settings {
  std::vector<std::pair<std::string, bool>> values;  // each written as [key, value]
  bool operator==(const Settings&) const = default;
};

struct Sync {
  std::string account_state;
  uint64_t pending = 0;  // written as decimal text
  uint64_t dead = 0;     // written as decimal text
  std::optional<std::string> error;
  std::optional<int64_t> last_sync_at;
  bool upgrade_required = false;
  std::map<std::string, int64_t> list_last_synced;  // ordered by id bytes
  bool operator==(const Sync&) const = default;
};

}  // namespace view

using View = std::variant<view::Today, view::Lists, view::List, view::Task, view::Settings, view::Sync>;

// {"type":...} followed by the view's members.
void write_view(json::Writer& w, const View& v);

}  // namespace bx

namespace bx::view {

const json::StructDef& json_def(ListEntry*);
const json::StructDef& json_def(Step*);
// Declared beside the alternatives, where argument-dependent lookup finds it.
const json::UnionDef& json_def(View*);

}  // namespace bx::view
