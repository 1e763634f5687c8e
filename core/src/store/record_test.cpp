/*
 * Checks what the recorder makes of a change by looking at both of its results: the operation list
 * it edits in place and the statements it returns. A test builds a list of waiting operations,
 * hands in changes, then compares op ids, kinds and statement verbs. Tests that go through Store
 * also commit the statements to an in-memory database and compare the table with the list, while
 * the others work on a plain vector. FakeIds names new operations "id-1", "id-2" and so on, so
 * they stand apart from the short letter ids given to the waiting ones.
 */
#include "store/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/op_test_support.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

using json::Value;
using testing::change;
using testing::FakeIds;
using testing::held_op;
using testing::op;

std::vector<std::string> kinds_of(const std::vector<Op>& ops) {
  std::vector<std::string> out;
  for (const Op& o : ops) out.emplace_back(op_kind_name(o.kind));
  return out;
}

std::vector<std::string> ids_of(const std::vector<Op>& ops) {
  std::vector<std::string> out;
  for (const Op& o : ops) out.push_back(o.op_id);
  return out;
}

// The first word of each statement ("INSERT", "UPDATE", "DELETE").
std::vector<std::string> verbs(const std::vector<Statement>& sts) {
  std::vector<std::string> out;
  // With no space in the text, find gives npos and substr then takes the whole statement.
  for (const Statement& s : sts) out.emplace_back(s.sql.view().substr(0, s.sql.view().find(' ')));
  return out;
}

// Runs the recorder against a store holding `ops` and checks that the table
// ends up equal to the list the recorder kept.
struct Store {
  // Belongs to one Store object, so a test that makes a new Store starts from a fresh log and
  // fresh ids.
  Connection c = testing::current_memory_store();
  FakeIds ids;

  // Writes the operations to the table and reads them back, so the recorder starts from a list
  // that came out of the store, as in a real commit. A failed read is reported by the EXPECT and
  // gives an empty list.
  std::vector<Op> load(const std::vector<Op>& ops) {
    std::vector<Statement> writes;
    for (const Op& o : ops) writes.push_back(insert_op(o));
    EXPECT_TRUE(commit_statements(c, std::move(writes)));
    auto read = read_ops_without_delete_event(c);
    EXPECT_TRUE(read);
    return read ? std::move(*read) : std::vector<Op>{};
  }

  // Goes through record_change_ops, so the returned statements begin with the held-delete drops
  // when a change calls for them. `epochs` defaults to an empty function, which answers no epoch.
  std::vector<Statement> record(std::vector<Op>& ops, const std::vector<OpChange>& changes,
                                const AccessEpochSource& epochs = {}) {
    // `ops` is changed here, before anything is committed. If the statements did not match those
    // changes, the comparison below would show it.
    std::vector<Statement> sts = record_change_ops(ops, changes, ids, epochs);
    EXPECT_TRUE(commit_statements(c, sts));
    auto table = read_ops_without_delete_event(c);
    EXPECT_TRUE(table);
    if (table) {
      // The sequence numbers are left out of the comparison, so equality covers the operations'
      // content and their order.
      EXPECT_EQ(testing::without_seq(*table), testing::without_seq(ops));
    }
    return sts;
  }
};

// Each pair (waiting operation, new change) on one record that the server
// never knew. M: merged into the waiting operation; X: both gone, nothing
// recorded; A: a new operation after the waiting one.
TEST(Record, CoalescingOfEachPairOfKinds) {
  // Serves as both the row and the column order of the table below, so reordering it means
  // reordering both. For example, row "create", column 3 (delete) is X: deleting a record whose
  // create is still waiting leaves nothing to send. Row "set", column 3 is A, because without a
  // waiting create the delete must still be sent.
  constexpr OpKind kAll[] = {OpKind::Create, OpKind::Set,    OpKind::Move,   OpKind::Delete,
                             OpKind::Add,    OpKind::Remove, OpKind::Resolve};
  // Rows: the waiting operation; columns: the change, both in kAll's order.
  const char* table[] = {
      /* create  */ "AMMXAAA",
      /* set     */ "AMMAAAA",
      /* move    */ "AMMAAAA",
      /* delete  */ "AAAAAAA",
      /* add     */ "AAAAAXA",
      /* remove  */ "AAAAXAA",
      /* resolve */ "AAAAAAA",
  };
  // A move carries only "position" and the other kinds only "title", so the fields agree with the
  // kind being tried.
  auto fields_for = [](OpKind k) {
    return k == OpKind::Move ? FieldMap{{"position", Value("b")}} : FieldMap{{"title", Value("T")}};
  };
  // Two states by seven waiting kinds by seven incoming kinds gives 98 combinations.
  for (OpState state : {OpState::Pending, OpState::Inflight}) {
    for (size_t w = 0; w < 7; ++w) {
      for (size_t c = 0; c < 7; ++c) {
        const OpKind waiting = kAll[w], incoming = kAll[c];
        // An operation in flight is never merged into or cancelled.
        const char expected = state == OpState::Inflight ? 'A' : table[w][c];
        const std::string what = std::string(op_kind_name(waiting)) + " then " +
                                 std::string(op_kind_name(incoming)) + " (" +
                                 std::string(op_state_name(state)) + ")";
        // A new store for each combination keeps the first recorded operation at "id-1", which the
        // default branch below relies on.
        Store s;
        std::vector<Op> ops = s.load({op("w", waiting, "step", "s1", fields_for(waiting), state)});
        const auto sts = s.record(ops, {change(incoming, "step", "s1", fields_for(incoming))});
        // These four kinds write the record again, so record_change_ops puts a drop statement in
        // front. Delete, remove and resolve get none, and their verbs are compared as they are.
        const bool drops = incoming == OpKind::Create || incoming == OpKind::Set || incoming == OpKind::Move ||
                           incoming == OpKind::Add;
        std::vector<std::string> v = verbs(sts);
        if (drops) {
          // Stops the test on an empty list, since front() and erase() below need at least one
          // element.
          ASSERT_FALSE(v.empty()) << what;
          EXPECT_EQ(v.front(), "DELETE") << what;  // the held-delete drop
          v.erase(v.begin());
        }
        // One waiting operation means one statement in each outcome: an UPDATE of "w", a DELETE of
        // "w", or an INSERT of the new operation with "w" left in front of it.
        switch (expected) {
          case 'M':
            EXPECT_EQ(v, std::vector<std::string>{"UPDATE"}) << what;
            ASSERT_EQ(ops.size(), 1u) << what;
            EXPECT_EQ(ops[0].op_id, "w") << what;
            break;
          case 'X':
            EXPECT_EQ(v, std::vector<std::string>{"DELETE"}) << what;
            EXPECT_TRUE(ops.empty()) << what;
            break;
          default:
            EXPECT_EQ(v, std::vector<std::string>{"INSERT"}) << what;
            EXPECT_EQ(ids_of(ops), (std::vector<std::string>{"w", "id-1"})) << what;
            EXPECT_EQ(ops[1].kind, incoming) << what;
        }
      }
    }
  }
}

// The incoming change is a Set in each case, so a result of Move comes from the waiting operation
// and the merged fields, not from the change's kind. A waiting move of a task stays a move while
// it carries only "position" and "list_id"; a "title", or a "task_id" on a step, turns it into a
// set. A waiting create stays a create.
TEST(Record, MergedKindFollowsTheFieldsItCarries) {
  // `merged` is the kind that operation "w" must have after the change is folded into it.
  struct Case {
    const char* entity;
    OpKind waiting;
    FieldMap waiting_fields;
    FieldMap change_fields;
    OpKind merged;
  } cases[] = {
      {"task", OpKind::Set, {{"title", Value("T")}}, {{"position", Value("b")}}, OpKind::Set},
      {"task", OpKind::Move, {{"position", Value("a")}}, {{"position", Value("b")}}, OpKind::Move},
      {"task", OpKind::Move, {{"position", Value("a")}}, {{"list_id", Value("l2")}, {"position", Value("b")}},
       OpKind::Move},
      {"step", OpKind::Move, {{"position", Value("a")}}, {{"task_id", Value("t2")}}, OpKind::Set},
      {"task", OpKind::Move, {{"position", Value("a")}}, {{"title", Value("T")}}, OpKind::Set},
      {"task", OpKind::Create, {{"title", Value("T")}}, {{"position", Value("b")}}, OpKind::Create},
  };
  for (const Case& k : cases) {
    FakeIds ids;
    std::vector<Op> ops{op("w", k.waiting, k.entity, "r", k.waiting_fields)};
    (void)record_op(ops, std::vector<OpChange>{change(OpKind::Set, k.entity, "r", k.change_fields)}, ids, {});
    // Shows that the change was folded in rather than appended, and guards the index below.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, k.merged) << k.entity << " " << op_kind_name(k.waiting);
  }
}

// Three commits at times 100, 200 and 300 fold into one operation that mixes old and new: the
// latest field values and stamp, but the first base versions and creation time.
TEST(Record, CreateAndTwoSetsBeforeAPushAreOneCreate) {
  Store s;
  std::vector<Op> ops = s.load({});
  s.ids.now_ms = 100;
  s.record(ops, {change(OpKind::Create, "task", "t1", {{"title", Value("a")}, {"list_id", Value("l1")}})});
  // Reloads the list from the table, so the next change meets what was stored and not what the
  // recorder left in memory.
  ops = *read_ops_without_delete_event(s.c);
  s.ids.now_ms = 200;
  s.record(ops, {change(OpKind::Set, "task", "t1", {{"title", Value("b")}}, {{"title", 1}})});
  ops = *read_ops_without_delete_event(s.c);
  s.ids.now_ms = 300;
  s.record(ops, {change(OpKind::Set, "task", "t1", {{"title", Value("c")}, {"note", Value("n")}}, {{"title", 2}})});

  ASSERT_EQ(ops.size(), 1u);
  const Op& o = ops[0];
  EXPECT_EQ(o.kind, OpKind::Create);
  // "title" goes from a to b to c and keeps the last value, "list_id" survives from the create,
  // and "note" is added by the last set.
  EXPECT_EQ(o.fields, (FieldMap{{"title", Value("c")}, {"list_id", Value("l1")}, {"note", Value("n")}}));
  EXPECT_EQ(o.base, (BaseVersions{{"title", 1}}));  // the first base of a field stays
  // Merging keeps the creation time of the first change, while the stamp moves on to the time of
  // the last one, 300.
  EXPECT_EQ(o.created_at, 100);
  EXPECT_EQ(o.hlc, hlc::fmt_hlc(hlc::Hlc{300, 0}));
}

TEST(Record, ChangesInOneCallSeeEachOther) {
  FakeIds ids;
  std::vector<Op> ops;
  const auto sts = record_op(ops,
                             std::vector<OpChange>{change(OpKind::Create, "list", "l1", {{"title", Value("L")}}),
                                                   change(OpKind::Set, "list", "l1", {{"title", Value("M")}}),
                                                   change(OpKind::Delete, "list", "l1")},
                             ids, {});
  // The statements are not reduced along with the list: the create's INSERT is already there when
  // the delete cancels it. They only add up to nothing when run in this order.
  EXPECT_EQ(verbs(sts), (std::vector<std::string>{"INSERT", "UPDATE", "DELETE"}));
  EXPECT_TRUE(ops.empty());
}

TEST(Record, AccessEpochsKeepOperationsApart) {
  FakeIds ids;
  std::vector<Op> ops{op("w", OpKind::Set, "task", "t1", {{"title", Value("a")}})};
  // Gives the waiting operation an epoch, so whether a change may merge depends on what the source
  // answers for it.
  ops[0].access_epoch = "e1";
  const std::vector<OpChange> changes{change(OpKind::Set, "task", "t1", {{"title", Value("b")}})};
  // The same epoch from the source merges; another epoch does not.
  (void)record_op(ops, changes, ids, [](const OpChange&) { return std::optional<std::string>("e1"); });
  EXPECT_EQ(ids_of(ops), std::vector<std::string>{"w"});
  (void)record_op(ops, changes, ids, [](const OpChange&) { return std::optional<std::string>("e2"); });
  // The second change equals the first in record, kind and fields. Only the epoch "e2" keeps it
  // from merging into "w".
  EXPECT_EQ(ids_of(ops), (std::vector<std::string>{"w", "id-1"}));
  EXPECT_EQ(ops[1].access_epoch, "e2");

  // Without the source, the change's own "access_epoch" string serves.
  std::vector<Op> own;
  (void)record_op_without_epoch_source(
      own, std::vector<OpChange>{change(OpKind::Add, "task_label", "x", {{"access_epoch", Value("e9")}}),
                                 change(OpKind::Add, "task_label", "y", {{"access_epoch", Value(9)}})},
      ids);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].access_epoch, "e9");
  // The number 9 is not a JSON string, so the operation is recorded without an epoch.
  EXPECT_EQ(own[1].access_epoch, std::nullopt);

  // The source is handed the caller's own element.
  const std::vector<OpChange> list{change(OpKind::Create, "task", "a"), change(OpKind::Create, "task", "b")};
  std::vector<Op> by_position;
  (void)record_op(by_position, list, ids, [&](const OpChange& c) {
    // The subtraction only has a meaning when `c` lies inside `list`. If the recorder passed on a
    // copy, the position would be lost; here record "b" is element 1 and gives "at-1".
    return std::optional<std::string>("at-" + std::to_string(&c - list.data()));
  });
  EXPECT_EQ(by_position[1].access_epoch, "at-1");
}

TEST(Record, QuestionFieldsAreNeverMerged) {
  FakeIds ids;
  std::vector<Op> ops{op("w", OpKind::Set, "task", "t1", {{"title", Value("a")}})};
  (void)record_op(ops, std::vector<OpChange>{change(OpKind::Set, "task", "t1", {{"ask_answer", Value("yes")}}),
                                             change(OpKind::Set, "task", "t1", {{"title", Value("b")}})},
                  ids, {});
  // The answer does not merge into "w", and the later title does not merge into the answer. Nor
  // does that title reach back past the answer to "w", although both are plain title sets of the
  // same record.
  EXPECT_EQ(kinds_of(ops), (std::vector<std::string>{"set", "set", "set"}));

  // Nor cancelled by a delete of a record the server never knew.
  std::vector<Op> asked{op("c", OpKind::Create, "task", "t2", {{"ask_state", Value("open")}})};
  (void)record_op(asked, std::vector<OpChange>{change(OpKind::Delete, "task", "t2")}, ids, {});
  // Without the "ask_state" field this pair would cancel out, as create then delete does in the
  // table of pairs above.
  EXPECT_EQ(kinds_of(asked), (std::vector<std::string>{"create", "delete"}));
}

TEST(Record, DeleteCancelsOnlyWhatTheServerNeverSaw) {
  // `verbs` lists the statements that one delete of task "t1" must yield, and `left` the op ids
  // that remain in order, with "id-1" being the recorded delete.
  struct Case {
    const char* what;
    std::vector<Op> ops;
    BaseVersions change_base;
    std::vector<std::string> verbs;
    std::vector<std::string> left;
  };
  Op known_create = op("c", OpKind::Create, "task", "t1");
  known_create.base = {{"~server_known", 1}};
  // A dead operation will not be sent, but its base still tells that the server knows the record,
  // and that is enough to stop the cancelling.
  Op dead_known = held_op("d", OpKind::Set, "task", "t1");
  dead_known.error = "lost_access";
  dead_known.base = {{"~server_known", 1}};
  // The first case cancels two operations, giving two DELETEs and no INSERT. The next four each
  // hold one sign that the server may know the record: on the change, on the create, on a dead
  // operation, or a create already in flight. There the delete is appended and the rest stays. The
  // last case shows that a record is matched by entity and id together: step "t1" is not task
  // "t1".
  const Case cases[] = {
      {"pending create and set",
       {op("c", OpKind::Create, "task", "t1"), op("s", OpKind::Set, "task", "t1")},
       {},
       {"DELETE", "DELETE"},
       {}},
      {"change says server-known",
       {op("c", OpKind::Create, "task", "t1"), op("s", OpKind::Set, "task", "t1")},
       {{"~server_known", 1}},
       {"INSERT"},
       {"c", "s", "id-1"}},
      {"create says server-known", {known_create}, {}, {"INSERT"}, {"c", "id-1"}},
      {"a dead operation says server-known",
       {dead_known, op("c", OpKind::Create, "task", "t1")},
       {},
       {"INSERT"},
       {"d", "c", "id-1"}},
      {"create in flight",
       {op("c", OpKind::Create, "task", "t1", {}, OpState::Inflight), op("s", OpKind::Set, "task", "t1")},
       {},
       {"INSERT"},
       {"c", "s", "id-1"}},
      {"other records stay",
       {op("c", OpKind::Create, "task", "t1"), op("x", OpKind::Create, "step", "t1"),
        op("y", OpKind::Set, "task", "t2")},
       {},
       {"DELETE"},
       {"x", "y"}},
  };
  for (const Case& k : cases) {
    FakeIds ids;
    std::vector<Op> ops = k.ops;
    const auto sts =
        record_op(ops, std::vector<OpChange>{change(OpKind::Delete, "task", "t1", {}, k.change_base)}, ids, {});
    EXPECT_EQ(verbs(sts), k.verbs) << k.what;
    EXPECT_EQ(ids_of(ops), k.left) << k.what;
  }
}

// Being held spreads within a single call. Task "t1" is held because its list "l1" is, and its own
// held create then holds step "s1", which names only "t1". Task "t2" sits in a list that is not
// held and goes out as usual.
TEST(Record, HeldCreatesHoldWhatDependsOnThem) {
  FakeIds ids;
  Op list_create = held_op("lc", OpKind::Create, "list", "l1", {{"title", Value("L")}});
  std::vector<Op> ops{list_create};
  const auto sts = record_op(
      ops,
      std::vector<OpChange>{
          change(OpKind::Set, "task", "t0", {{"list_id", Value("l1")}}),
          change(OpKind::Create, "task", "t1", {{"list_id", Value("l1")}}),
          change(OpKind::Create, "step", "s1", {{"task_id", Value("t1")}}),
          change(OpKind::Create, "task", "t2", {{"list_id", Value("inbox")}}),
      },
      ids, {});
  ASSERT_EQ(ops.size(), 5u);
  // Starts at 1 because element 0 is the list's create, which was held before the call.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(ops[i].state, OpState::Dead) << i;
    EXPECT_EQ(ops[i].error, "held") << i;
  }
  EXPECT_EQ(ops[4].state, OpState::Pending);
  EXPECT_EQ(ops[4].error, std::nullopt);
  // Held operations are stored as well, so the held changes are written to the log and not lost.
  EXPECT_EQ(verbs(sts), (std::vector<std::string>(4, "INSERT")));
}

// Made again here after its row was taken away here (a step copied onto a
// next occurrence made again, whether or not the server ever had it), a
// record replaces the create of it that the server refused: that create and
// what waited behind it leave the log, and the new create goes out. A
// record below a create still held stays held.
TEST(Record, ARecordMadeAgainReplacesItsRefusedCreate) {
  // The outcome must be the same for three errors on the refused create and for a record known or
  // unknown to the server, six combinations in all.
  for (const char* error : {"gone", "op_expired", "held"})
    for (const bool known : {false, true}) {
      const std::string what = std::string(error) + (known ? ", server-known" : "");
      FakeIds ids;
      Op refused = held_op("c", OpKind::Create, "step", "s1", {{"task_id", Value("t1")}});
      refused.error = error;
      Op parent = held_op("p", OpKind::Create, "task", "t2");
      parent.error = "gone";
      // "c" and "e" belong to step "s1" and must go. "p" is the refused create of another record,
      // task "t2", and must stay so that it can hold step "s2".
      std::vector<Op> ops{refused, held_op("e", OpKind::Set, "step", "s1", {{"title", Value("old")}}), parent};
      const BaseVersions base = known ? BaseVersions{{"deleted_at", 2}, {"~server_known", 1}} : BaseVersions{};
      const auto sts = record_op(ops,
                                 std::vector<OpChange>{change(OpKind::Create, "step", "s1", {{"task_id", Value("t1")}}, base),
                                                       change(OpKind::Create, "step", "s2", {{"task_id", Value("t2")}})},
                                 ids, {});
      EXPECT_EQ(ids_of(ops), (std::vector<std::string>{"p", "id-1", "id-2"})) << what;
      EXPECT_EQ(verbs(sts), (std::vector<std::string>{"DELETE", "DELETE", "INSERT", "INSERT"})) << what;
      // A record counts as held when its own id is in the held set, so "s1" must leave that set
      // before its new create is recorded, or the new create would be held too.
      EXPECT_EQ(ops[1].state, OpState::Pending) << what;
      EXPECT_EQ(ops[2].error, "held") << what;
      (void)record_op(ops, std::vector<OpChange>{change(OpKind::Set, "step", "s1", {{"title", Value("x")}})}, ids, {});
      EXPECT_EQ(*ops[1].fields.find("title"), Value("x")) << what;  // folds into the create waiting to go out
    }
}

TEST(Record, DeletingAHeldRecordDropsItsHeldOperations) {
  FakeIds ids;
  Op expired = held_op("lc", OpKind::Create, "list", "l1");
  expired.error = "op_expired";
  // Only operations on the list itself are dropped by its delete. "tc" is a task's create that
  // waits on the list, and it stays in the log.
  std::vector<Op> ops{expired, held_op("ls", OpKind::Set, "list", "l1"),
                      held_op("tc", OpKind::Create, "task", "t1", {{"list_id", Value("l1")}})};
  const auto sts =
      record_op(ops,
                std::vector<OpChange>{change(OpKind::Delete, "list", "l1"),
                                      // No longer held by the list: a new task under it is recorded as it is.
                                      change(OpKind::Create, "task", "t2", {{"list_id", Value("l1")}})},
                ids, {});
  // Two DELETEs remove "lc" and "ls", and the single INSERT is task "t2". The delete of the list
  // is not recorded, as the server never had the list.
  EXPECT_EQ(verbs(sts), (std::vector<std::string>{"DELETE", "DELETE", "INSERT"}));
  ASSERT_EQ(ids_of(ops), (std::vector<std::string>{"tc", "id-1"}));
  EXPECT_EQ(ops[1].state, OpState::Pending);

  // A record the server knows still hears of the delete.
  std::vector<Op> known{held_op("lc", OpKind::Create, "list", "l1")};
  (void)record_op(known,
                  std::vector<OpChange>{change(OpKind::Delete, "list", "l1", {}, {{"~server_known", 1}})}, ids, {});
  EXPECT_EQ(kinds_of(known), std::vector<std::string>{"delete"});
  // The held create is gone by the time the delete is recorded, so the delete is not held behind
  // it.
  EXPECT_EQ(known[0].state, OpState::Pending);
}

TEST(Record, TaskPersonalCreateGainsBaseVersionsOfMergedFields) {
  FakeIds ids;
  std::vector<Op> ops{op("p", OpKind::Create, "task_personal", "p1", {{"task_id", Value("t1")}})};
  (void)record_op(ops,
                  std::vector<OpChange>{change(OpKind::Set, "task_personal", "p1",
                                               {{"task_id", Value("t1")}, {"is_starred", Value(true)}})},
                  ids, {});
  // "is_starred" had no base and gets version 0, while "task_id" is passed over although the
  // change carries it too.
  EXPECT_EQ(ops[0].base, (BaseVersions{{"is_starred", 0}}));
}

TEST(Record, HeldDeleteDropsComeFirst) {
  // The clock starts at 5000, the time expected as `now` in the drop statement below.
  FakeIds ids(5000);
  std::vector<Op> ops;
  const auto sts = record_change_ops(
      ops, std::vector<OpChange>{change(OpKind::Delete, "task", "t1"), change(OpKind::Set, "task", "t2")}, ids, {});
  ASSERT_EQ(sts.size(), 3u);
  // The set of "t2" is the second change, yet its drop comes before both INSERTs. The delete of
  // "t1" gets no drop.
  EXPECT_EQ(sts[0], drop_held_deletes("task", "t2", 5000));
  EXPECT_EQ(verbs(sts), (std::vector<std::string>{"DELETE", "INSERT", "INSERT"}));
}

TEST(Record, CollectDependentOps) {
  const Op list = held_op("l", OpKind::Create, "list", "l1");
  Op expired = held_op("x", OpKind::Set, "task", "t1");
  expired.error = "op_expired";
  const std::vector<Op> ops{
      list,
      held_op("t", OpKind::Create, "task", "t1", {{"list_id", Value("l1")}}),
      op("s", OpKind::Create, "step", "s1", {{"task_id", Value("t1")}}),
      expired,
      op("u", OpKind::Set, "task", "t9", {{"list_id", Value("other")}}),
      op("v", OpKind::Set, "step", "s1"),
  };
  // "t" is in list "l1", "s" is in the task that "t" creates, and "v" touches the step that "s"
  // creates, so the chain is followed from create to create. "x" is on task "t1" but is dead with
  // another error than "held", "u" is in another list, and "l" itself is not reported.
  EXPECT_EQ(collect_dependent_ops(ops, list, true), (std::vector<std::string>{"t", "s", "v"}));
  // "s" and "v" are live, so without `live` only the held "t" is left.
  EXPECT_EQ(collect_dependent_ops(ops, list, false), std::vector<std::string>{"t"});
}

TEST(Record, HelpersOnBasesAndFields) {
  EXPECT_EQ(server_known_base(true), (BaseVersions{{"~server_known", 1}}));
  EXPECT_TRUE(server_known_base(false).empty());
  BaseVersions base{{"reminder_at", 4}};
  // "reminder_at" keeps its version 4 even though its new value is null, "reminder_on" is missing
  // and gets 0, and "task_id" is skipped.
  add_personal_base_fields(base, {{"task_id", Value("t")}, {"reminder_at", Value()}, {"reminder_on", Value(true)}});
  EXPECT_EQ(base, (BaseVersions{{"reminder_at", 4}, {"reminder_on", 0}}));

  const HeldSet held{"l1"};
  EXPECT_TRUE(is_under_held_create("l1", {}, held));
  EXPECT_TRUE(is_under_held_create("x", {{"group_id", Value("l1")}}, held));
  // "owner_id" is not one of the fields that tie a record to a parent, so a matching value there
  // does not hold it.
  EXPECT_FALSE(is_under_held_create("x", {{"owner_id", Value("l1")}}, held));
  // A parent id counts only as a string; the number 1 matches nothing.
  EXPECT_FALSE(is_under_held_create("x", {{"list_id", Value(1)}}, held));
  EXPECT_FALSE(is_under_held_create("l1", {}, HeldSet{}));

  std::vector<Op> ops{op("a", OpKind::Set, "task", "1"), op("b", OpKind::Set, "task", "2")};
  std::vector<Statement> sts;
  // "zz" is not in the list, so it must be skipped without a statement, leaving the delete of "b"
  // as the only one.
  const std::string gone[] = {"zz", "b"};
  remove_ops_by_id(ops, gone, sts);
  EXPECT_EQ(ids_of(ops), std::vector<std::string>{"a"});
  EXPECT_EQ(sts, std::vector<Statement>{delete_op("b")});
}

}  // namespace
}  // namespace bx::store
