// WireOp: one local operation in the form the push sends it. The server
// knows no "move" (it is sent as a set), calls the home entries
// "home_order", and wants a base version for every field it should check,
// so fields the local base lacks are sent with version 0 where the server
// compares them. Its JSON text is what the push carries and what a push's
// size is measured by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/writer.h"
#include "store/field_map.h"
#include "store/oplog.h"

namespace bx::store {

struct WireOp {
  std::string op_id;
  std::string entity;
  std::string entity_id;
  OpKind kind = OpKind::Set;
  FieldMap fields;
  BaseVersions base_versions;  // never holds "~server_known"
  std::optional<std::string> hlc;  // only a readable stamp
  std::optional<std::string> access_epoch;

  bool operator==(const WireOp&) const = default;
};

WireOp to_wire_op(const Op& op);

// One object, keys in this order: "op_id", "entity", "entity_id", "kind"
// (the kind's name), "fields" (in the map's order), "base_versions" (keys
// ascending), then "hlc" and "access_epoch", each only when present.
json::Value wire_op_value(const WireOp& op);
// The same object written.
void write_wire_op(json::Writer& w, const WireOp& op);
// The compact text of write_wire_op.
std::string wire_op_text(const WireOp& op);

}  // namespace bx::store
