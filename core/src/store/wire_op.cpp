#include "store/wire_op.h"

#include <string_view>

#include "hlc/hlc.h"

namespace bx::store {

namespace {

// Link records and per-user overlays are sent with the base they were
// recorded with, shared list or not.
bool sets_checked_by_base_only(std::string_view entity) {
  return entity == "task_label" || entity == "today_entry" || entity == "task_personal" ||
         entity == "list_personal" || entity == "list_notification_pref";
}

void add_missing_fields(BaseVersions& base, const FieldMap& fields) {
  for (const json::Member& m : fields) base.try_emplace(m.key, 0);
}

}  // namespace

WireOp to_wire_op(const Op& op) {
  BaseVersions base = op.base;
  const auto marker = base.find(kServerKnown);
  const bool known = marker != base.end();
  if (known) base.erase(marker);
  if (known && op.kind == OpKind::Create) {
    add_missing_fields(base, op.fields);
  } else if (op.kind == OpKind::Delete) {
    base.try_emplace("deleted_at", 0);
  } else if ((op.kind == OpKind::Set || op.kind == OpKind::Move) && op.access_epoch &&
             !sets_checked_by_base_only(op.entity)) {
    add_missing_fields(base, op.fields);
  }

  WireOp w;
  w.op_id = op.op_id;
  w.entity = op.entity == "home" ? "home_order" : op.entity;
  w.entity_id = op.entity_id;
  w.kind = op.kind == OpKind::Move ? OpKind::Set : op.kind;
  w.fields = op.fields;
  w.base_versions = std::move(base);
  if (hlc::parse_hlc_text(op.hlc)) w.hlc = op.hlc;
  w.access_epoch = op.access_epoch;
  return w;
}

void write_wire_op(json::Writer& w, const WireOp& op) {
  w.begin_object();
  w.string_member("op_id", op.op_id);
  w.string_member("entity", op.entity);
  w.string_member("entity_id", op.entity_id);
  w.string_member("kind", op_kind_name(op.kind));
  w.key("fields");
  w.begin_object();
  for (const json::Member& m : op.fields) {
    w.key(m.key);
    w.value(m.value);
  }
  w.end_object();
  w.key("base_versions");
  w.begin_object();
  for (const auto& [field, version] : op.base_versions) {
    w.key(field);
    w.i64(version);
  }
  w.end_object();
  if (op.hlc) w.string_member("hlc", *op.hlc);
  if (op.access_epoch) w.string_member("access_epoch", *op.access_epoch);
  w.end_object();
}

std::string wire_op_text(const WireOp& op) {
  json::Writer w(256);
  write_wire_op(w, op);
  return w.take();
}

}  // namespace bx::store
