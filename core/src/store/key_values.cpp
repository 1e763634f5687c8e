/*
 * Builds the write statements for the settings and device tables and reads their values back as
 * parsed JSON. Writers touch no connection; the caller commits what they return. Readers pick the
 * SQL text by table, since the key column differs, and pass each value through stored_value.
 */
#include "store/key_values.h"

#include "json/writer.h"
#include "store/readers.h"
#include "store/result_columns.h"

namespace bx::store {

namespace {

// The null fallback makes a damaged value look the same as a stored null.
json::Value stored_value(const ResultRow& row, int index) {
  return parse_json_or(column_json_text(row, index), json::Value());
}

}  // namespace

Statement put_setting(std::string_view id, const json::Value& value) {
  return {"INSERT OR REPLACE INTO settings (id, value) VALUES (?, ?)",
          {SqlValue::text(std::string(id)), SqlValue::text(json::to_string(value))}};
}

Statement put_device_value(std::string_view key, const json::Value& value) {
  return {"INSERT OR REPLACE INTO device (key, value) VALUES (?, ?)",
          {SqlValue::text(std::string(key)), SqlValue::text(json::to_string(value))}};
}

Statement delete_device_value(std::string_view key) {
  return {"DELETE FROM device WHERE key = ?", {SqlValue::text(std::string(key))}};
}

StoreResult<std::optional<json::Value>> get_key_value(Connection& c, KeyValueTable table, std::string_view key) {
  const SqlValue params[] = {SqlValue::text(std::string(key))};
  auto q = c.query(table == KeyValueTable::Settings ? "SELECT value FROM settings WHERE id = ?1"
                                                    : "SELECT value FROM device WHERE key = ?1",
                   params);
  if (!q) return err(std::move(q).error());
  auto more = q->next();
  if (!more) return err(std::move(more).error());
  // No row gives an empty optional, while a row with an unreadable value gives an optional holding
  // JSON null.
  if (!*more) return std::optional<json::Value>();
  return std::optional<json::Value>(stored_value(q->row(), 0));
}

StoreResult<KeyValues> read_key_values(Connection& c, KeyValueTable table) {
  // The alias puts the key in column 0 and the value in column 1 for either table, so one row
  // callback serves both.
  const std::string_view sql = table == KeyValueTable::Settings ? "SELECT id AS k, value FROM settings"
                                                                 : "SELECT key AS k, value FROM device";
  KeyValues out;
  BX_TRY(for_each_row(c, sql, {}, [&](const ResultRow& row) -> StoreStatus {
    auto key = column_text(row, 0);
    // A key that cannot be read ends the whole read with an error, unlike a damaged value.
    if (!key) return err(std::move(key).error());
    // The key is the table's primary key, so no key comes twice.
    out.members().push_back(json::Member{std::move(*key), stored_value(row, 1)});
    return Ok{};
  }));
  return out;
}

}  // namespace bx::store
