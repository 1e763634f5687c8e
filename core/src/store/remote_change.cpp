/*
 * Turns the server's JSON records into structs, builds local changes in the same form, and turns a
 * snapshot row into its staging insert. The two record readers hand what find returns, null
 * included, to helpers that give a default for it, so an absent member and one of the wrong type
 * end the same way. change_is_delete then judges a change by its op and fields, wherever it came
 * from.
 */
#include "store/remote_change.h"

#include "hlc/iso_time.h"
#include "json/writer.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/oplog.h"

namespace bx::store {

namespace {

FieldMap object_members(const json::Value* v) {
  return v && v->is_object() ? FieldMap(v->as_object()) : FieldMap();
}

}  // namespace

std::string json_text(const json::Value* v) {
  if (!v || v->is_null()) return "undefined";
  if (v->is_string()) return v->as_string();
  return json::to_string(*v);
}

RemoteVersions read_field_versions(const json::Value* v) {
  RemoteVersions out;
  if (!v || !v->is_object()) return out;
  // Members come in document order and insert_or_assign overwrites, so {"title":3,"title":5} ends
  // as 5; a plain emplace would keep the 3.
  for (const json::Member& m : v->as_object())
    if (m.value.is_number()) out.insert_or_assign(m.key, version_of_number(m.value));
  return out;
}

RemoteStamps read_field_hlc(const json::Value* v) {
  RemoteStamps out;
  if (!v || !v->is_object()) return out;
  for (const json::Member& m : v->as_object()) {
    // Null is tested before to_string, which would otherwise store the word null as a stamp.
    std::string text = m.value.is_string() ? m.value.as_string()
                       : m.value.is_null() ? std::string()
                                           : json::to_string(m.value);
    out.insert_or_assign(m.key, std::move(text));
  }
  return out;
}

RemoteChange read_remote_change(const json::Value& v) {
  RemoteChange c;
  c.entity_type = json_text(v.find("entity_type"));
  c.entity_id = json_text(v.find("entity_id"));
  const json::Value* op = v.find("op");
  // Only an absent or non-string op becomes "upsert". An unknown text is kept as sent and does not
  // hinder change_is_delete, which still looks at deleted_at.
  c.op = op && op->is_string() ? op->as_string() : "upsert";
  c.fields = object_members(v.find("fields"));
  c.field_versions = read_field_versions(v.find("field_versions"));
  c.field_hlc = read_field_hlc(v.find("field_hlc"));
  if (const json::Value* at = v.find("created_at"); at && at->is_string())
    c.created_at = hlc::parse_iso_time_ms(at->as_string());
  return c;
}

SnapshotRow read_snapshot_row(const json::Value& v) {
  SnapshotRow r;
  r.entity_type = json_text(v.find("entity_type"));
  r.entity_id = json_text(v.find("entity_id"));
  r.fields = object_members(v.find("fields"));
  r.field_versions = read_field_versions(v.find("field_versions"));
  r.field_hlc = read_field_hlc(v.find("field_hlc"));
  return r;
}

RemoteChange new_remote_change(std::string entity, std::string id, FieldMap fields) {
  RemoteChange c;
  c.entity_type = std::move(entity);
  c.entity_id = std::move(id);
  c.op = "upsert";
  c.fields = std::move(fields);
  return c;
}

RemoteChange remote_delete_change(std::string entity, std::string id) {
  RemoteChange c = new_remote_change(std::move(entity), std::move(id), {});
  c.op = "delete";
  return c;
}

bool change_is_delete(const RemoteChange& c) {
  if (c.op == "delete") return true;
  const json::Value* at = c.fields.find(Field::deleted_at);
  return at && !at->is_null() && c.op != "remove";
}

// The values bind to the placeholders by position, so they must keep the order of the column list.
Statement stage_snapshot_row(const SnapshotRow& r) {
  return {"INSERT INTO snapshot_stage (entity_type, entity_id, fields, field_versions) VALUES (?, ?, ?, ?)",
          {SqlValue::text(r.entity_type), SqlValue::text(r.entity_id),
           SqlValue::text(json::to_string(r.fields.to_value())), SqlValue::text(base_to_json(r.field_versions))}};
}

}  // namespace bx::store
