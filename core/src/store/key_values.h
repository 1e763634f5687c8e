// The two key-value tables: `settings` (the user's synced settings, one row
// per setting id) and `device` (values that belong to this device only, such
// as "sync.engine" or "pending_sign_in"). Values are stored as compact JSON
// text. Writers return statements for the caller's transaction; readers run
// under the caller's store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/field_map.h"
#include "store/statement.h"

namespace bx::store {

// Which table read_key_values reads; the key column is `id` for settings
// and `key` for device.
enum class KeyValueTable : uint8_t { Settings, Device };

// Key to parsed value, in the order SQLite returns the rows.
using KeyValues = FieldMap;

// "INSERT OR REPLACE INTO settings (id, value) VALUES (?, ?)": replaces the
// whole row, so a stored deleted_at, fv and extra are reset.
Statement put_setting(std::string_view id, const json::Value& value);
// "INSERT OR REPLACE INTO device (key, value) VALUES (?, ?)".
Statement put_device_value(std::string_view key, const json::Value& value);
// "DELETE FROM device WHERE key = ?".
Statement delete_device_value(std::string_view key);

// None when the key has no row. A stored value that is empty, not a text or
// not JSON reads as JSON null, never as an error. Settings rows are read
// whether or not they are tombstoned.
StoreResult<std::optional<json::Value>> get_key_value(Connection& c, KeyValueTable table, std::string_view key);
inline StoreResult<std::optional<json::Value>> get_device_value(Connection& c, std::string_view key) {
  return get_key_value(c, KeyValueTable::Device, key);
}

// Every row of the table, values parsed as in get_device_value; settings
// rows are read whether or not they are tombstoned. A key met twice keeps
// its first position and its last value.
StoreResult<KeyValues> read_key_values(Connection& c, KeyValueTable table);

}  // namespace bx::store
