/*
 * Turns the JSON in the extra column of old rows into UPDATE statements, which the two backfills
 * return without running. Both scan with a callback that appends to a list, and the first row that
 * cannot be read ends the scan with its error instead of a partial list. The updates write columns
 * that the ladder adds, so they must run after its ALTER statements. The late-column step works
 * differently: it inspects the table and then alters it itself.
 */
#include "store/migration_steps.h"

#include <array>
#include <optional>
#include <string>

#include "json/scanner.h"
#include "json/writer.h"
#include "store/codec.h"
#include "store/result_columns.h"
#include "store/transaction.h"

namespace bx::store {

namespace {

// A missing member, a JSON null and a number all end as SQL NULL; only a string is carried over.
SqlValue text_member_or_null(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? SqlValue::text(v->as_string()) : SqlValue::null();
}

struct AskField {
  std::string_view name;
  ColumnType type;
};
// The order is that of the first five placeholders in backfill_ask_fields' UPDATE; swapping two
// entries would store values in the wrong columns.
constexpr std::array<AskField, 5> kAskFields = {{
    {"ask_state", ColumnType::Text},
    {"ask_options", ColumnType::Json},
    {"ask_answer", ColumnType::Text},
    {"ask_answered_at", ColumnType::Text},
    {"ask_expires_at", ColumnType::Text},
}};

// Removes the member by moving the object's last member into its place.
std::optional<json::Value> swap_remove(json::Object& members, std::string_view key) {
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].key != key) continue;
    json::Value v = std::move(members[i].value);
    // Removing a from {a, b, c} leaves {c, b}. The test avoids moving the last member onto itself.
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    return v;
  }
  return std::nullopt;
}

}  // namespace

StoreResult<std::vector<Statement>> backfill_attachments(Connection& c) {
  std::vector<Statement> out;
  const auto each = [&](const ResultRow& row) -> StoreStatus {
    auto id = column_text(row, 0);
    if (!id) return err(std::move(id).error());
    auto extra = column_text(row, 1);
    if (!extra) return err(std::move(extra).error());
    auto parsed = json::parse_value(*extra);
    // Text that does not parse becomes an empty value, so the row still gets an update and one bad
    // row does not stop the migration.
    const json::Value obj = parsed ? std::move(*parsed) : json::Value();
    // The ladder has already copied mime into content_type, and COALESCE lets that value win over
    // extra's. The other two columns are overwritten.
    out.push_back({"UPDATE attachments SET content_type = COALESCE(content_type, ?), sha256 = ?, "
                   "created_at = ? WHERE id = ?",
                   {text_member_or_null(obj, "content_type"), text_member_or_null(obj, "sha256"),
                    text_member_or_null(obj, "created_at"), SqlValue::text(std::move(*id))}});
    return Ok{};
  };
  BX_TRY(for_each_row(c, "SELECT id, extra FROM attachments WHERE extra != '{}'", {}, each));
  return out;
}

StoreResult<std::vector<Statement>> backfill_ask_fields(Connection& c) {
  std::vector<Statement> out;
  const auto each = [&](const ResultRow& row) -> StoreStatus {
    auto id = column_text(row, 0);
    if (!id) return err(std::move(id).error());
    auto fv_text = column_optional_text(row, 1);
    if (!fv_text) return err(std::move(fv_text).error());
    auto extra = column_text(row, 2);
    if (!extra) return err(std::move(extra).error());

    auto parsed = json::parse_value(*extra);
    if (!parsed || !parsed->is_object()) return Ok{};
    json::Object& members = parsed->as_object();
    bool any = false;
    // Rows without an ask member get no statement, so their extra text stays byte for byte as it
    // was.
    for (const AskField& f : kAskFields)
      if (parsed->find(f.name)) any = true;
    if (!any) return Ok{};

    const FieldVersions fv = parse_fv_text(
        *fv_text ? std::optional<std::string_view>(**fv_text) : std::nullopt);
    std::vector<SqlValue> params;
    params.reserve(kAskFields.size() + 2);
    for (const AskField& f : kAskFields) {
      // Removal happens whether or not the field is versioned. With {"ask_state":"open","x":1} and
      // no version for ask_state, extra becomes {"x":1} and the parameter is NULL, so the value is
      // dropped.
      const std::optional<json::Value> removed = swap_remove(members, f.name);
      const bool versioned = fv.find(f.name) != fv.end();
      params.push_back(versioned ? encode_column_value(f.type, removed ? &*removed : nullptr)
                                 : SqlValue::null());
    }
    // Written only after the loop, when the ask members are gone from the object. Extra and id are
    // the sixth and seventh parameters.
    params.push_back(SqlValue::text(json::to_string(*parsed)));
    params.push_back(SqlValue::text(std::move(*id)));
    // COALESCE keeps a value the column already holds; extra only fills gaps.
    out.push_back({"UPDATE tasks SET ask_state = COALESCE(ask_state, ?), ask_options = "
                   "COALESCE(ask_options, ?), ask_answer = COALESCE(ask_answer, ?), ask_answered_at = "
                   "COALESCE(ask_answered_at, ?), ask_expires_at = COALESCE(ask_expires_at, ?), extra "
                   "= ? WHERE id = ?",
                   std::move(params)});
    return Ok{};
  };
  BX_TRY(for_each_row(c, "SELECT id, fv, extra FROM tasks WHERE extra != '{}'", {}, each));
  return out;
}

namespace {

StoreResult<bool> has_member_epoch_column(Connection& c) {
  auto q = c.query("PRAGMA table_info(list_members_cache)");
  if (!q) return err(std::move(q).error());
  for (;;) {
    auto more = q->next();
    if (!more) return err(std::move(more).error());
    if (!*more) return false;
    const ResultRow row = q->row();
    if (row.column_type(1) == SqlValue::Type::Text && row.column_bytes(1) == "access_epoch")
      return true;
  }
}

}  // namespace

StoreStatus add_late_member_column(Connection& c) {
  auto has = has_member_epoch_column(c);
  if (!has) return err(std::move(has).error());
  // SQLite refuses to add a column twice, so this check is what lets the step run again on a store
  // that has it.
  if (*has) return Ok{};
  return run_in_transaction(
      c, {{"ALTER TABLE list_members_cache ADD COLUMN access_epoch TEXT", {}}});
}

}  // namespace bx::store
