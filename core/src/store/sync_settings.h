// The synced settings: four switches, the visibility of three smart lists
// and each list's sort order travel with the account. Locally they live in
// the settings table under their own ids; on the server each is one
// "setting" row whose "key" names the synced setting and whose "value"
// carries it. The device value "sync.settings" bridges the two: for every
// synced key, the server row that stands for it, the version and stamp of
// its value last taken, and a server value held back while a local change
// of the same row is still pending.
//
//   synced key              local settings
//   "add_to_top", "star_to_top", "confirm_delete",
//   "questions_from_assistants"      the setting of the same name (a boolean)
//   "smart_lists"           "show_important", "show_planned", "show_all"
//                           from the members "important", "planned", "all"
//   "sort/{list id}"        that list's item of "sorts" ({"list_id", "by",
//                           "reverse"}), from {"by", "reverse"}
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "store/device_keys.h"
#include "store/field_map.h"
#include "store/remote_change.h"
#include "store/working_set.h"

namespace bx::store {

inline constexpr std::string_view kSyncSettingsKey = device_key("sync.settings");

// Merges incoming "setting" rows into the set's "sync.settings" and its
// settings, in order. A row names its key by its "key" field, else by the
// entry whose "id" is the row's id; deletes are ignored (a synced setting is
// never removed). Of two rows of one key the older (smaller id) stands: a
// row with a smaller id than the entry's is taken, one with a greater id is
// not, unless the entry's row never reached the server and never will (no
// version taken, no live operation). For the entry's own row: while a live
// operation of it is waiting, a newer remote version is held under the
// entry's "held" and the local value stays; otherwise the row is taken when
// its version is newer or either side has no version. True when anything
// changed; the device value is written back only then.
bool merge_sync_settings(WorkingSet& set, std::span<const RemoteChange> rows);

// What the local settings currently say, as (synced key, value) pairs in
// the order: the four switches (when booleans), "smart_lists" (when any of
// its booleans is set), then one "sort/{list id}" per item of "sorts" with a
// text "list_id".
std::vector<std::pair<std::string, json::Value>> write_sync_settings(const FieldMap& settings);

// {"list_id", "by", "reverse"} from a stored sort value; none when its "by"
// is no text. "reverse" is true only for the boolean true.
std::optional<json::Value> sort_fields_from_value(std::string_view list_id, const json::Value& value);

// One step over `items` from `pos`: a copy of the next item whose "list_id"
// is not the list id (items without a text "list_id" included), or none at
// the end.
std::optional<json::Value> next_item_of_other_list(const json::Array& items, size_t& pos, std::string_view list_id);

}  // namespace bx::store
