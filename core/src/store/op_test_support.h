// Helpers for the tests of the operation log and the recorder: a
// predictable id source and short builders of operations and changes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hlc/hlc.h"
#include "ids/id_source.h"
#include "store/oplog.h"
#include "store/record.h"

namespace bx::store::testing {

// Ids "id-1", "id-2", ...; stamps from a real clock at `now_ms`.
class FakeIds final : public ids::IdSource {
 public:
  explicit FakeIds(int64_t now = 1'700'000'000'000) : now_ms(now) {}
  std::string new_entity_id() override { return "id-" + std::to_string(++made); }
  std::string next_hlc() override { return hlc::fmt_hlc(hlc::tick(clock, now_ms)); }
  int64_t id_source_now_ms() const override { return now_ms; }

  int64_t now_ms;
  int made = 0;
  hlc::Hlc clock;
};

inline OpChange change(OpKind kind, std::string entity, std::string id, FieldMap fields = {},
                       BaseVersions base = {}) {
  return OpChange{std::move(entity), std::move(id), std::move(fields), std::move(base), kind};
}

inline Op op(std::string op_id, OpKind kind, std::string entity, std::string id, FieldMap fields = {},
             OpState state = OpState::Pending) {
  Op o;
  o.op_id = std::move(op_id);
  o.kind = kind;
  o.entity = std::move(entity);
  o.entity_id = std::move(id);
  o.fields = std::move(fields);
  o.hlc = "0000000000010000";
  o.state = state;
  o.created_at = 5;
  return o;
}

inline Op held_op(std::string op_id, OpKind kind, std::string entity, std::string id, FieldMap fields = {}) {
  Op o = op(std::move(op_id), kind, std::move(entity), std::move(id), std::move(fields), OpState::Dead);
  o.error = "held";
  return o;
}

// The operations with seq cleared, to compare a list read back from the
// table with the list the recorder kept.
inline std::vector<Op> without_seq(std::vector<Op> ops) {
  for (Op& o : ops) o.seq = 0;
  return ops;
}

}  // namespace bx::store::testing
