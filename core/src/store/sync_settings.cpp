/*
 * Moves synced settings between server rows and the local settings table. Incoming rows are
 * checked one by one against a record kept per synced key; a row is skipped, held back while a
 * local change is pending, or taken and written into the settings. The opposite direction lists
 * the current settings as key and value pairs and leaves the record alone. Rows are merged in the
 * given order, and each sees the entries left by those before it.
 */
#include "store/sync_settings.h"

#include <algorithm>

namespace bx::store {

namespace {

constexpr std::string_view kSwitches[] = {"add_to_top", "star_to_top", "confirm_delete",
                                          "questions_from_assistants"};
// Member of "smart_lists" and the local setting it stands for.
constexpr std::pair<std::string_view, std::string_view> kSmartLists[] = {
    {"important", "show_important"}, {"planned", "show_planned"}, {"all", "show_all"}};
constexpr std::string_view kSortPrefix = "sort/";

// Gives null for a null pointer, a non-object, a missing member or a member that is not text, so a
// non-null result also proves that v is an object. The text belongs to v and must not be used once
// v has changed.
const std::string* text_member(const json::Value* v, std::string_view key) {
  const json::Value* m = v && v->is_object() ? v->find(key) : nullptr;
  return m ? m->get_string() : nullptr;
}

std::optional<int64_t> version_of(const RemoteChange& row) {
  const auto it = row.field_versions.find("value");
  return it == row.field_versions.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

std::string stamp_of(const RemoteChange& row) {
  const auto it = row.field_hlc.find("value");
  return it == row.field_hlc.end() ? std::string() : it->second;
}

// Only live operations count; a finished or refused one no longer protects the local value.
bool setting_row_pending(const WorkingSet& set, std::string_view row_id) {
  return std::any_of(set.ops.begin(), set.ops.end(), [&](const Op& op) {
    return is_live(op) && op.entity == "setting" && op.entity_id == row_id;
  });
}

// Writes a taken value into the local settings by its synced key.
void write_local(FieldMap& settings, std::string_view key, const json::Value& value) {
  // A value of the wrong type leaves the local setting as it was.
  if (std::find(std::begin(kSwitches), std::end(kSwitches), key) != std::end(kSwitches)) {
    if (value.is_bool()) settings.set(key, value);
    return;
  }
  if (key == "smart_lists") {
    if (!value.is_object()) return;
    // Members are applied one at a time, so a value naming only "planned" leaves the other two
    // settings alone.
    for (const auto& [member, setting] : kSmartLists)
      if (const json::Value* b = value.find(member); b && b->is_bool()) settings.set(setting, *b);
    return;
  }
  if (!key.starts_with(kSortPrefix)) return;
  const std::string_view list_id = key.substr(kSortPrefix.size());
  const json::Value* stored = settings.find("sorts");
  const json::Array none;
  const json::Array& items = stored && stored->is_array() ? stored->as_array() : none;
  json::Array sorts;
  // Rebuilds the list without this list's items and puts the new one last: A, B, C with a new
  // order for B becomes A, C, B. If the value has no text "by", nothing is appended and the list
  // loses its stored order.
  size_t pos = 0;
  while (auto item = next_item_of_other_list(items, pos, list_id)) sorts.push_back(std::move(*item));
  if (auto entry = sort_fields_from_value(list_id, value)) sorts.push_back(std::move(*entry));
  settings.set("sorts", json::Value(std::move(sorts)));
}

}  // namespace

bool merge_sync_settings(WorkingSet& set, std::span<const RemoteChange> rows) {
  const json::Value* stored = set.device.find(kSyncSettingsKey);
  // Changes go into a copy, and a stored value that is not an object counts as an empty record.
  json::Value record = stored && stored->is_object() ? *stored : json::Value::object();
  if (rows.empty()) return false;
  bool changed = false;
  for (const RemoteChange& row : rows) {
    std::string key;
    if (const json::Value* k = row.fields.find("key"); k && k->is_string()) {
      key = k->as_string();
    } else {
      // Without a key, only an entry that already carries the row's id can say which setting is
      // meant, so an unknown id is skipped.
      const auto& entries = record.as_object();
      const auto it = std::find_if(entries.begin(), entries.end(), [&](const json::Member& m) {
        const std::string* id = text_member(&m.value, "id");
        return id && *id == row.entity_id;
      });
      if (it == entries.end()) continue;
      key = it->key;
    }
    if (change_is_delete(row)) continue;

    json::Value* existing = record.find(key);
    const std::string* existing_id = text_member(existing, "id");
    const std::optional<int64_t> v = version_of(row);
    const json::Value* value = row.fields.find("value");

    // Devices that changed a setting before hearing of each other's row made
    // one row each for the key. Taking whichever is heard last would leave
    // them swapped (a device never hears its own row back), so the older
    // row, the smaller id, stands for the key on every device. The entry's
    // row stands against a newer one once the server has it or will have it
    // (a live operation of it); a row made here whose create was refused
    // gives way to any server row.
    const bool other_row = existing_id && *existing_id != row.entity_id;
    // Ids compare as text. With entry "b" holding a version, row "c" is skipped here, while row
    // "a" goes on and replaces it.
    if (other_row && row.entity_id > *existing_id &&
        (existing->find("v") || setting_row_pending(set, *existing_id)))
      continue;

    // The user's own change is still on its way, so the settings stay untouched and the server's
    // value waits under "held". Only the newest is kept: with version 5 held, 4 and 5 are skipped
    // and 7 replaces it. A row without a version cannot be ranked and is skipped.
    if (!other_row && existing_id && setting_row_pending(set, *existing_id)) {
      if (!v || !existing->is_object()) continue;
      if (const json::Value* held = existing->find("held"))
        if (const json::Value* hv = held->is_object() ? held->find("v") : nullptr)
          if (const auto held_v = hv->get_i64(); held_v && *held_v >= *v) continue;
      existing->set("held", json::Value(json::Object{{"id", json::Value(row.entity_id)},
                                                     {"v", json::Value(*v)},
                                                     {"hlc", json::Value(stamp_of(row))},
                                                     {"value", value ? *value : json::Value()}}));
      changed = true;
      continue;
    }

    const json::Value* ev = existing ? existing->find("v") : nullptr;
    const std::optional<int64_t> existing_v = ev ? ev->get_i64() : std::nullopt;
    // For the same row a strictly greater version is needed, so hearing version 4 again changes
    // nothing. Versions of different rows are not compared, which is why other_row alone is
    // enough.
    const bool take = !existing || !existing_id || other_row || !existing_v || !v || *v > *existing_v;
    if (!take) continue;
    // The entry is built afresh, so an earlier "held" value disappears with the old one. Without a
    // version no "v" is stored, and the next change of this row will be taken.
    json::Value entry = json::Value(json::Object{{"id", json::Value(row.entity_id)}});
    if (v) entry.set("v", json::Value(*v));
    entry.set("hlc", json::Value(stamp_of(row)));
    record.set(key, std::move(entry));
    changed = true;
    write_local(set.settings, key, value ? *value : json::Value());
  }
  if (changed) set.device.set(kSyncSettingsKey, std::move(record));
  return changed;
}

std::vector<std::pair<std::string, json::Value>> write_sync_settings(const FieldMap& settings) {
  std::vector<std::pair<std::string, json::Value>> out;
  for (std::string_view key : kSwitches)
    if (const json::Value* v = settings.find(key); v && v->is_bool()) out.emplace_back(std::string(key), *v);
  json::Value smart = json::Value::object();
  for (const auto& [member, setting] : kSmartLists)
    if (const json::Value* v = settings.find(setting); v && v->is_bool()) smart.set(member, *v);
  // An empty object is left out, since it would say nothing about the three lists.
  if (!smart.as_object().empty()) out.emplace_back("smart_lists", std::move(smart));
  if (const json::Value* sorts = settings.find("sorts"); sorts && sorts->is_array())
    for (const json::Value& item : sorts->as_array()) {
      const std::string* list_id = text_member(&item, "list_id");
      // Without a text list id no synced key can be formed. Past this check the item is known to
      // be an object, so the lookups below are valid.
      if (!list_id) continue;
      const json::Value* by = item.find("by");
      const json::Value* reverse = item.find("reverse");
      out.emplace_back(std::string(kSortPrefix) + *list_id,
                       json::Value(json::Object{{"by", by ? *by : json::Value()},
                                                {"reverse", json::Value(reverse && reverse->get_bool() == true)}}));
    }
  return out;
}

std::optional<json::Value> sort_fields_from_value(std::string_view list_id, const json::Value& value) {
  const std::string* by = text_member(&value, "by");
  if (!by) return std::nullopt;
  const json::Value* reverse = value.find("reverse");
  return json::Value(json::Object{{"list_id", json::Value(list_id)},
                                  {"by", json::Value(*by)},
                                  {"reverse", json::Value(reverse && reverse->get_bool() == true)}});
}

std::optional<json::Value> next_item_of_other_list(const json::Array& items, size_t& pos, std::string_view list_id) {
  while (pos < items.size()) {
    // The position moves past skipped items too, so repeated calls with the same pos visit each
    // item once. The array must stay unchanged between calls.
    const json::Value& item = items[pos++];
    const std::string* id = text_member(&item, "list_id");
    if (!id || *id != list_id) return item;
  }
  return std::nullopt;
}

}  // namespace bx::store
