/*
 * Checks the translation from a recorded operation to its pushed form, and the exact JSON text of
 * that form. The first two tests go through to_wire_op; the last fills a WireOp by hand, so it
 * tests the writing alone.
 */
#include "store/wire_op.h"

#include <gtest/gtest.h>

#include "store/op_test_support.h"

namespace bx::store {
namespace {

using json::Value;
using testing::op;

TEST(WireOp, BaseVersionsByKind) {
  const FieldMap title_position{{"title", Value("T")}, {"position", Value("a")}};
  // `base` is what the operation was recorded with and `sent` is what must go out. All cases share
  // the fields title and position, so a version 0 in `sent` shows which fields were filled in. In
  // "shared set", title keeps its 2 and position gets 0; without an epoch, "unshared set" stays
  // empty.
  struct Case {
    const char* what;
    OpKind kind;
    const char* entity;
    BaseVersions base;
    std::optional<std::string> epoch;
    BaseVersions sent;
  } cases[] = {
      {"known create", OpKind::Create, "task", {{"~server_known", 1}, {"title", 4}}, {},
       {{"position", 0}, {"title", 4}}},
      {"new create", OpKind::Create, "task", {}, {}, {}},
      {"delete", OpKind::Delete, "task", {}, {}, {{"deleted_at", 0}}},
      {"delete with version", OpKind::Delete, "task", {{"deleted_at", 3}, {"~server_known", 1}}, {},
       {{"deleted_at", 3}}},
      {"shared set", OpKind::Set, "task", {{"title", 2}}, "e1", {{"position", 0}, {"title", 2}}},
      {"shared move", OpKind::Move, "list", {}, "e1", {{"position", 0}, {"title", 0}}},
      {"unshared set", OpKind::Set, "task", {}, {}, {}},
      {"shared link set", OpKind::Set, "task_label", {}, "e1", {}},
      {"shared overlay set", OpKind::Set, "list_personal", {}, "e1", {}},
  };
  for (const Case& c : cases) {
    Op o = op("o1", c.kind, c.entity, "r1", title_position);
    o.base = c.base;
    o.access_epoch = c.epoch;
    const WireOp w = to_wire_op(o);
    EXPECT_EQ(w.base_versions, c.sent) << c.what;
    // Filling in base versions must leave the fields themselves alone, including for a delete.
    EXPECT_EQ(w.fields, title_position) << c.what;
    EXPECT_EQ(w.access_epoch, c.epoch) << c.what;
  }
}

TEST(WireOp, NamesKindsAndStamps) {
  Op o = op("o1", OpKind::Move, "home", "h1", {{"position", Value("b")}});
  WireOp w = to_wire_op(o);
  EXPECT_EQ(w.op_id, "o1");
  EXPECT_EQ(w.entity, "home_order");
  EXPECT_EQ(w.entity_id, "h1");
  EXPECT_EQ(w.kind, OpKind::Set);
  EXPECT_EQ(w.hlc, "0000000000010000");
  // Three ways to be unreadable: empty, 17 characters instead of 16, and a G, which is no hex
  // digit.
  for (const char* bad : {"", "0000000000010000x", "000000000001000G"}) {
    o.hlc = bad;
    EXPECT_EQ(to_wire_op(o).hlc, std::nullopt) << bad;
  }
  // Only a move changes its kind; a resolve passes through as it is.
  EXPECT_EQ(to_wire_op(op("o", OpKind::Resolve, "note_conflict", "n")).kind, OpKind::Resolve);
}

TEST(WireOp, TextKeepsKeyOrderAndLeavesOutAbsentStamps) {
  WireOp w;
  w.op_id = "o1";
  w.entity = "task";
  w.entity_id = "t1";
  w.kind = OpKind::Create;
  w.fields = FieldMap{{"title", Value("A \"B\"")}, {"is_done", Value(false)}, {"list_id", Value()}};
  w.base_versions = {{"title", 3}, {"is_done", -1}};
  // The fields keep the order they were given in, while the base versions are sorted, so is_done
  // comes before title there. A null field is written out, not dropped, and the unset hlc and
  // access_epoch leave no key.
  EXPECT_EQ(wire_op_text(w),
            R"({"op_id":"o1","entity":"task","entity_id":"t1","kind":"create",)"
            R"("fields":{"title":"A \"B\"","is_done":false,"list_id":null},"base_versions":{"is_done":-1,"title":3}})");
  w.hlc = "0000000000010000";
  w.access_epoch = "e2";
  w.fields = {};
  w.base_versions = {};
  w.kind = OpKind::Remove;
  // Empty maps are still written as {}, and the two optional keys come last once they are set.
  EXPECT_EQ(wire_op_text(w), R"({"op_id":"o1","entity":"task","entity_id":"t1","kind":"remove","fields":{},)"
                             R"("base_versions":{},"hlc":"0000000000010000","access_epoch":"e2"})");
}

}  // namespace
}  // namespace bx::store
