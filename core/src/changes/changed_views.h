// The views a committed change touches: a table from entity kind and changed
// fields to view keys. Each key is listed once, in the order first added.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/request/view_key.h"
#include "store/connection.h"
#include "store/members_cache.h"
#include "store/rows.h"
#include "store/sync_meta.h"

namespace bx::changes {

// A task's list and whether it is assigned to someone.
struct TaskPlace {
  std::optional<std::string> list_id;
  bool assigned = false;
};
using TaskLookup = std::function<TaskPlace(std::string_view task_id)>;
// Whether a list has a sync stream of its own. There the user's personal
// rows decide a task's star and reminder, so any change of its tasks may
// move them in or out of Important and Planned.
using StreamLookup = std::function<bool(std::string_view list_id)>;

// The fields whose values differ between the two images ("*" alone when the
// row was created or removed; "*" added when the tombstone changed).
std::vector<std::string> changed_fields(const store::RowChange& change);

// The distinct text values of a field over the two images: before, then
// after when it differs.
std::vector<std::string> row_text_pair(const store::RowChange& change, std::string_view field);

std::vector<ViewKey> collect_changed_views(std::span<const store::RowChange> changes, const TaskLookup& task,
                                           const StreamLookup& stream);

// collect_changed_views with the lookups bound to the store and the change
// set: a task's place comes from the changes first, else from its stored row;
// the lists' streams from `streams` as the commit saw them, else from the
// stored sync metadata.
std::vector<ViewKey> changed_views(store::Connection& c, std::span<const store::RowChange> changes,
                                   const store::StreamMap<store::SyncStream>* streams = nullptr);

// The views a change of a list's cached members touches: the list's header
// shows them (its list view, and the inbox view for the inbox), and each
// live task of the list assigned to a member whose name the change gives,
// alters or takes away shows another assignee name, named as a change of
// that field of the task would be.
std::vector<ViewKey> members_views(store::Connection& c, std::string_view list_id,
                                   std::span<const store::ListMember> before,
                                   std::span<const store::ListMember> after);

}  // namespace bx::changes
