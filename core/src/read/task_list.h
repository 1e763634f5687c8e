// The task-list view: Today, the smart lists, the inbox, a list, a label and
// a decisions list, each built from the snapshot into the one `list` model:
// a header, the open tasks in sections, the completed tasks, counts, the
// sort in force and the Today extras.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/model/list_blocks.h"
#include "protocol/model/task_list_model.h"
#include "protocol/model/view_task.h"
#include "read/query_context.h"
#include "read/snapshot.h"

namespace bx::read {

// Which flavour of the list view: the list kind its header shows.
using Flavour = ListKind;

// The inbox query's arguments; a list of kind inbox is shown with none of
// them set, every other view without any.
struct InboxArgs {
  std::optional<int64_t> since;
  bool only_new = false;
};

// Whether older history can still be loaded, and the keys whose history
// download is done (the inbox's id is followed by "inbox").
struct OlderAndHistory {
  bool older = false;
  std::vector<std::string> history_done;
};

// How a task shows its list: unless it belongs to the key, never, or always.
struct ListContext {
  enum class Kind : uint8_t { Key, None, Always };
  Kind kind = Kind::Key;
  std::string_view key;

  static ListContext of_key(std::string_view k) { return {Kind::Key, k}; }
  static ListContext always() { return {Kind::Always, {}}; }
  static ListContext none() { return {Kind::None, {}}; }
};

OlderAndHistory older_and_history(const store::SyncMeta& meta, const ScreenSnapshot& s);

// The task as a view shows it; `now_ms` decides whether an open question
// has expired.
ViewTask view_task_for_row(const ScreenSnapshot& s, const TaskRow& row, ListContext context, int64_t now_ms);

model::List build_task_list(const ScreenSnapshot& s, const QueryContext& ctx, Flavour flavour, std::string_view key,
                            const std::optional<InboxArgs>& inbox, const OlderAndHistory& history);

}  // namespace bx::read
