/*
 * Exercises the operation log on an in-memory SQLite store: what is written, what the readers make
 * of damaged rows, which rows each query picks and how the state-changing statements act. The
 * tests that need a store open a fresh one, commit statements and read the rows back. Columns that
 * insert_op leaves NULL, such as hold_until and delete_event, are set by an UPDATE after the
 * insert.
 */
#include "store/oplog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/op_test_support.h"
#include "store/schema.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

using json::Value;
using testing::op;

// Writes a row past insert_op, whose typed Op cannot carry an unknown kind or broken JSON. It does
// not name access_epoch, so it also works on a table that lacks that column.
Statement raw_insert(std::string op_id, std::string kind, std::string fields, std::string base, std::string state,
                     SqlValue tries = SqlValue::integer(0), SqlValue created = SqlValue::integer(7)) {
  return {"INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, created_at) "
          "VALUES (?, 'task', 't1', ?, ?, ?, '', ?, ?, ?)",
          {SqlValue::text(std::move(op_id)), SqlValue::text(std::move(kind)), SqlValue::text(std::move(fields)),
           SqlValue::text(std::move(base)), SqlValue::text(std::move(state)), std::move(tries),
           std::move(created)}};
}

std::string column_text(Connection& c, std::string_view sql) {
  auto q = c.query(sql);
  EXPECT_TRUE(q && *q->next());
  return q ? std::string(q->row().column_bytes(0)) : "";
}

TEST(Oplog, KindAndStateTexts) {
  const char* kinds[] = {"create", "set", "move", "delete", "add", "remove", "resolve"};
  // The cast ties each text to its enumerator's number, so the array must keep the order of
  // OpKind.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(op_kind_name(OpKind(i)), kinds[i]);
    EXPECT_EQ(op_kind_from_name(kinds[i]), OpKind(i));
  }
  EXPECT_EQ(op_kind_from_name("Create"), std::nullopt);
  EXPECT_EQ(op_kind_from_name("restore"), std::nullopt);
  EXPECT_EQ(op_state_name(OpState::Inflight), "inflight");
}

TEST(Oplog, InsertedOperationReadsBackWhole) {
  Connection c = testing::current_memory_store();
  Op a = op("o1", OpKind::Create, "task", "t1", {{"title", Value("A")}, {"position", Value("a0")}});
  // The map sorts bytewise and "~" comes after the ASCII letters, so the mark stands last in the
  // stored JSON checked below.
  a.base = {{"title", 3}, {"~server_known", 1}};
  a.error = "held";
  a.state = OpState::Dead;
  a.tries = 2;
  a.access_epoch = "e7";
  Op b = op("o2", OpKind::Delete, "list", "l1");
  ASSERT_TRUE(commit_statements(c, {insert_op(a), insert_op(b)}));

  // Empty maps are stored as "{}"; base keys ascend.
  EXPECT_EQ(column_text(c, "SELECT fields || base FROM oplog WHERE op_id = 'o2'"), "{}{}");
  EXPECT_EQ(column_text(c, "SELECT base FROM oplog WHERE op_id = 'o1'"), R"({"title":3,"~server_known":1})");

  auto all = read_all_ops(c);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // SQLite numbers the rows of the empty table from 1, while a and b still hold seq 0, so the
  // comparison of whole operations leaves seq out.
  EXPECT_EQ((*all)[0].seq, 1);
  EXPECT_EQ((*all)[1].seq, 2);
  EXPECT_EQ(testing::without_seq(*all), (std::vector<Op>{a, b}));
}

// One damaged row must not stop the read: six rows go in and six come back, each bad part replaced
// by its default while sound parts of the same row survive.
TEST(Oplog, DamagedTextsReadAsDefaults) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(
      c, {raw_insert("restore", "restore", "{\"a\":1}", "{}", "pending"),
          raw_insert("odd-state", "set", "{}", "{}", "sleeping"),
          raw_insert("base", "set", "{}", R"({"a":1,"b":"x","c":2.5,"d":18446744073709551615,"~server_known":1})",
                     "pending"),
          raw_insert("array", "set", "[1,2]", "[]", "pending"),
          raw_insert("null", "set", "null", "not json", "pending"),
          raw_insert("empty", "set", "", "", "pending", SqlValue::text("abc"), SqlValue::text(" 12.9 "))}));
  auto ops = read_all_ops(c);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 6u);
  EXPECT_EQ((*ops)[0].kind, OpKind::Set);
  EXPECT_EQ((*ops)[0].fields, (FieldMap{{"a", Value(1)}}));
  EXPECT_EQ((*ops)[1].state, OpState::Pending);
  // Only whole numbers that fit int64_t stay: "x" is a text, 2.5 has a fraction, and
  // 18446744073709551615 is above the int64_t maximum.
  EXPECT_EQ((*ops)[2].base, (BaseVersions{{"a", 1}, {"~server_known", 1}}));
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_TRUE((*ops)[i].fields.empty()) << i;
    EXPECT_TRUE((*ops)[i].base.empty()) << i;
  }
  // The text abc is no number and gives 0; in the next check the blanks around 12.9 are ignored
  // and the fraction is cut, giving 12.
  EXPECT_EQ((*ops)[5].tries, 0);
  EXPECT_EQ((*ops)[5].created_at, 12);
}

// SQLite stores a blob unconverted in these columns, so each UPDATE really leaves one there. The
// index in the message is the column's place in the result, so the expected texts change if the
// table's columns are reordered.
TEST(Oplog, ColumnOfTheWrongTypeFailsTheRead) {
  struct Case {
    const char* update;
    const char* error;
  } cases[] = {
      {"UPDATE oplog SET entity = X'00'", "sqlite: invalid column type blob at index 2"},
      {"UPDATE oplog SET fields = X'7B7D'", "sqlite: invalid column type blob at index 5"},
      {"UPDATE oplog SET tries = X'01'", "sqlite: invalid column type blob at index 9"},
      {"UPDATE oplog SET access_epoch = X'41'", "sqlite: invalid column type blob at index 14"},
  };
  for (const Case& k : cases) {
    Connection c = testing::current_memory_store();
    ASSERT_TRUE(commit_statements(c, {insert_op(op("o1", OpKind::Set, "task", "t1"))}));
    ASSERT_TRUE(c.execute({SqlText(std::string(k.update)), {}}));
    auto ops = read_all_ops(c);
    ASSERT_FALSE(ops) << k.update;
    EXPECT_EQ(fmt_store_error(ops.error()), k.error);
  }
}

TEST(Oplog, OlderLayoutWithoutAccessEpochColumn) {
  auto c = open_memory_store();
  ASSERT_TRUE(c);
  ASSERT_TRUE(run_in_transaction(*c, create_schema()));
  ASSERT_TRUE(commit_statements(*c, {raw_insert("o1", "set", "{}", "{}", "pending")}));
  auto ops = read_all_ops(*c);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].access_epoch, std::nullopt);
}

// With now at 1000, a pending operation held until 1000 is due and goes out, while one held until
// 1001 stays back. A hold does not stop an operation in flight, and a dead one is left out even
// without a hold. That leaves o1, o2, o4 and o5, in log order.
TEST(Oplog, PushBatchLeavesOutHeldPendingOperations) {
  const int64_t now = 1000;
  struct Case {
    const char* state;
    std::optional<int64_t> hold_until;
    bool sent;
  } cases[] = {
      {"pending", std::nullopt, true}, {"pending", now, true},        {"pending", now + 1, false},
      {"inflight", now + 1, true},     {"inflight", std::nullopt, true}, {"dead", std::nullopt, false},
  };
  Connection c = testing::current_memory_store();
  std::vector<Statement> writes;
  std::vector<std::string> expected;
  int n = 0;
  for (const Case& k : cases) {
    const std::string id = "o" + std::to_string(++n);
    Op o = op(id, OpKind::Set, "task", "t" + std::to_string(n));
    writes.push_back(insert_op(o));
    writes.push_back({"UPDATE oplog SET state = ?, hold_until = ? WHERE op_id = ?",
                      {SqlValue::text(k.state), k.hold_until ? SqlValue::integer(*k.hold_until) : SqlValue::null(),
                       SqlValue::text(id)}});
    if (k.sent) expected.push_back(id);
  }
  ASSERT_TRUE(commit_statements(c, std::move(writes)));
  auto batch = read_push_batch(c, now);
  ASSERT_TRUE(batch);
  std::vector<std::string> got;
  for (const Op& o : *batch) got.push_back(o.op_id);
  EXPECT_EQ(got, expected);
}

TEST(Oplog, StateChangesAndLiveCount) {
  Connection c = testing::current_memory_store();
  auto live = count_live_ops(c);
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, 0);
  auto none = read_all_ops(c);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  Op a = op("a", OpKind::Create, "task", "t1", {{"title", Value("x")}});
  ASSERT_TRUE(commit_statements(c, {insert_op(a), insert_op(op("b", OpKind::Set, "task", "t2")),
                                    insert_op(op("c", OpKind::Set, "task", "t3")), mark_op_dead("c", "op_expired")}));
  const std::string ids[] = {"a", "c"};
  // The ids include the dead c, which the statement must pass over: a becomes inflight with tries
  // 1, c keeps its state and tries 0.
  ASSERT_TRUE(commit_statements(c, mark_op_inflight(ids)));

  // The Op in memory still says pending with 0 tries, yet the row must stay inflight with 1, so
  // retargeting may not write those two columns. It runs before the rename because a still carries
  // the id being replaced.
  a.entity_id = "t9";
  a.fields = {{"title", Value("y")}};
  ASSERT_TRUE(commit_statements(c, {retarget_op(a), rename_op_id("a", "a2"), delete_op("b")}));

  auto ops = read_all_ops(c);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 2u);
  const Op& first = (*ops)[0];
  EXPECT_EQ(first.op_id, "a2");
  EXPECT_EQ(first.entity_id, "t9");
  EXPECT_EQ(first.fields, (FieldMap{{"title", Value("y")}}));
  EXPECT_EQ(first.state, OpState::Inflight);
  EXPECT_EQ(first.tries, 1);
  // A dead operation stays as it was.
  const Op& dead = (*ops)[1];
  EXPECT_EQ(dead.state, OpState::Dead);
  EXPECT_EQ(dead.tries, 0);
  EXPECT_EQ(dead.error, "op_expired");
  live = count_live_ops(c);
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, 1);
  auto dead_count = count_dead_ops(c);
  ASSERT_TRUE(dead_count);
  EXPECT_EQ(*dead_count, 1);
}

// s2 and t4 belong to a delete event and drop out of every result. Among the dead rows, t1 counts
// as held back for being a create and t2 for its error; t3 is neither, so only the read by record
// returns it.
TEST(Oplog, ReadersOutsideDeleteEvents) {
  // id, entity, entity_id, kind, state, error, delete event
  struct Row {
    const char *id, *entity, *entity_id, *kind, *state, *error, *event;
  } rows[] = {
      {"s1", "setting", "x", "set", "pending", nullptr, nullptr},
      {"s2", "setting", "y", "set", "pending", nullptr, "ev"},
      {"t1", "task", "x", "create", "dead", "op_expired", nullptr},
      {"t2", "task", "x", "set", "dead", "held", nullptr},
      {"t3", "task", "x", "set", "dead", "rejected", nullptr},
      {"t4", "task", "x", "create", "dead", "held", "ev"},
      {"t5", "task", "y", "set", "pending", nullptr, nullptr},
  };
  Connection c = testing::current_memory_store();
  std::vector<Statement> writes;
  for (const Row& r : rows) {
    Op o = op(r.id, *op_kind_from_name(r.kind), r.entity, r.entity_id);
    writes.push_back(insert_op(o));
    writes.push_back({"UPDATE oplog SET state = ?, error = ?, delete_event = ? WHERE op_id = ?",
                      {SqlValue::text(r.state), r.error ? SqlValue::text(r.error) : SqlValue::null(),
                       r.event ? SqlValue::text(r.event) : SqlValue::null(), SqlValue::text(r.id)}});
  }
  ASSERT_TRUE(commit_statements(c, std::move(writes)));
  const auto ids = [](const StoreResult<std::vector<Op>>& ops) {
    std::string out;
    if (!ops) return std::string("error");
    for (const Op& o : *ops) out += (out.empty() ? "" : ",") + o.op_id;
    return out;
  };
  EXPECT_EQ(ids(read_entity_ops_without_delete_event(c, "setting")), "s1");
  EXPECT_EQ(ids(read_record_ops_without_delete_event(c, "task", "x")), "t1,t2,t3");
  EXPECT_EQ(ids(read_held_back_ops(c)), "t1,t2");
}

// The create passes with each of three errors, then fails once through its error alone and once
// through the server-known mark alone, so both conditions count on their own.
TEST(Oplog, TestsOnOperations) {
  Op create = op("o", OpKind::Create, "task", "t", {}, OpState::Dead);
  for (const char* error : {"op_expired", "gone", "held"}) {
    create.error = error;
    EXPECT_TRUE(is_held_create(create)) << error;
  }
  create.error = "lost_access";
  EXPECT_FALSE(is_held_create(create));
  create.error = "held";
  create.base = {{"~server_known", 1}};
  EXPECT_FALSE(is_held_create(create));
  EXPECT_FALSE(is_new_to_server(create));
  EXPECT_TRUE(is_new_to_server(op("o", OpKind::Add, "task_label", "x")));
  EXPECT_FALSE(is_new_to_server(op("o", OpKind::Set, "task", "x")));

  using Names = std::vector<std::string>;
  EXPECT_TRUE(is_move_only("task", Names{"position", "list_id"}));
  EXPECT_TRUE(is_move_only("step", Names{"position"}));
  EXPECT_FALSE(is_move_only("step", Names{"position", "task_id"}));
  // list_id belongs to a move for a task only; the names accepted for a task above are refused for
  // a list.
  EXPECT_FALSE(is_move_only("list", Names{"position", "list_id"}));
  EXPECT_FALSE(is_move_only("task", Names{}));
}

}  // namespace
}  // namespace bx::store
