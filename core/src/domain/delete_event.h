// DeleteEvent: the undo record of one user delete of a task, a list or an
// attachment. Its JSON form, LocalDelete, goes under "~local_delete" into
// every row the delete tombstoned; while the account syncs, the delete's
// operations are held back under the event's id until `until`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.h"

namespace bx::domain {

inline constexpr std::string_view kLocalDeleteKey = "~local_delete";
inline constexpr std::string_view kDeletedSortKey = "~deleted_sort";
inline constexpr int64_t kUndoWindowMs = 10000;

struct DeleteEvent {
  std::string id;    // a new entity id
  std::string root;  // entity key of the deleted item: "task:<id>", ...
  int64_t until = 0; // end of the undo window, ms
  bool queued = false;  // its operations were logged
  bool operator==(const DeleteEvent&) const = default;
};

// {"id", "root", "until", "queued"}, in this order.
json::Value local_delete_value(const DeleteEvent& e);
// From that object or a four-element array in the same order; none when a
// field is missing or of another type.
std::optional<DeleteEvent> read_local_delete(const json::Value& v);

}  // namespace bx::domain
