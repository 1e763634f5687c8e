/*
 * Turns a recorded operation into the form that is pushed, then into JSON. to_wire_op fills in
 * base versions and translates names and kinds; wire_op_value fixes the key order, and the writer
 * and text functions both go through it, so their output cannot differ.
 */
#include "store/wire_op.h"

#include <string_view>

#include "hlc/hlc.h"
#include "store/catalogue.h"

namespace bx::store {

namespace {

// Link records and per-user overlays are sent with the base they were
// recorded with, shared list or not.
bool sets_checked_by_base_only(std::string_view entity) {
  return entity == "task_label" || entity == "today_entry" || entity == "task_personal" ||
         entity == "list_personal" || entity == "list_notification_pref";
}

void add_missing_fields(BaseVersions& base, const FieldMap& fields) {
  // try_emplace leaves a version that is already there: a base of title 4 with fields title and
  // position becomes title 4, position 0.
  for (const json::Member& m : fields) base.try_emplace(m.key, 0);
}

}  // namespace

WireOp to_wire_op(const Op& op) {
  BaseVersions base = op.base;
  const auto marker = base.find(kServerKnown);
  const bool known = marker != base.end();
  // The marker is a local note and must not be sent, so it is erased for all kinds, though only a
  // create acts on it.
  if (known) base.erase(marker);
  if (known && op.kind == OpKind::Create) {
    add_missing_fields(base, op.fields);
  } else if (op.kind == OpKind::Delete) {
    // A delete is checked on deleted_at alone; its other fields get no version 0.
    base.try_emplace(Field::deleted_at, 0);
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
  // An unreadable stamp is left out rather than sent, so the operation goes without an "hlc" key.
  if (hlc::parse_hlc_text(op.hlc)) w.hlc = op.hlc;
  w.access_epoch = op.access_epoch;
  return w;
}

json::Value wire_op_value(const WireOp& op) {
  json::Object base;
  base.reserve(op.base_versions.size());
  for (const auto& [field, version] : op.base_versions) base.push_back({field, json::Value(version)});
  json::Object o{{"op_id", json::Value(op.op_id)},
                 {"entity", json::Value(op.entity)},
                 {"entity_id", json::Value(op.entity_id)},
                 {"kind", json::Value(op_kind_name(op.kind))},
                 {"fields", op.fields.to_value()},
                 {"base_versions", json::Value(std::move(base))}};
  if (op.hlc) o.push_back({"hlc", json::Value(*op.hlc)});
  if (op.access_epoch) o.push_back({"access_epoch", json::Value(*op.access_epoch)});
  return json::Value(std::move(o));
}

void write_wire_op(json::Writer& w, const WireOp& op) { w.value(wire_op_value(op)); }

std::string wire_op_text(const WireOp& op) {
  json::Writer w(256);
  write_wire_op(w, op);
  return w.take();
}

}  // namespace bx::store
