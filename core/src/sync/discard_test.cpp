/*
 * Checks which rows and logged operations disappear when a dead operation is given up. Each test
 * fills a harness with rows and operations, runs the discard code on its working set and compares
 * the rows left there, then commits and compares the log. The list of rows thus shows the state
 * before the commit, the log the state after it.
 */
#include "sync/discard.h"

#include <gtest/gtest.h>

#include "sync/settle_test_support.h"

namespace bx::sync {
namespace {

using namespace testing;

Op expired(Op o) {
  o.state = store::OpState::Dead;
  o.error = "op_expired";
  return o;
}

TEST(Discard, AnExpiredListTakesEverythingBelowItAndWhatWasHeldBehindIt) {
  WorkingSetHarness h;
  h.rows({
      make_row(EntityKind::List, "L", {{"title", Value("new")}}),
      make_row(EntityKind::Home, "L", {{"kind", Value("list")}}),
      under(EntityKind::ListPersonal, "LP", "list_id", "L"),
      under(EntityKind::ListNotificationPref, "NP", "list_id", "L"),
      under(EntityKind::Task, "T1", "list_id", "L"),
      tombstone(under(EntityKind::Task, "T2", "list_id", "L")),
      under(EntityKind::Task, "T3", "list_id", "M"),  // created in L, since moved
      under(EntityKind::Step, "S1", "task_id", "T1"),
      under(EntityKind::Step, "S3", "task_id", "T3"),
      under(EntityKind::TaskLabel, "TL", "task_id", "T1", {{"label_id", Value("Lab")}}),
      make_row(EntityKind::Label, "Lab", {{"name", Value("kept")}}),
      under(EntityKind::TodayEntry, "TE", "task_id", "T2"),
      under(EntityKind::Link, "K", "task_id", "T1"),
      under(EntityKind::Attachment, "A", "task_id", "T2"),
      under(EntityKind::TaskPersonal, "TP", "task_id", "T1"),
      make_row(EntityKind::List, "M", {{"title", Value("other")}}),
      under(EntityKind::Task, "X", "list_id", "M"),
      under(EntityKind::Step, "SX", "task_id", "X"),
  });
  // T3 now names M, so following list_id from L does not reach it. It goes because h1, a held
  // create, puts T3 among the starting ids, and S3 follows through T3. "other" has expired too but
  // does not depend on "c", so it stays.
  h.ops({expired(op("c", OpKind::Create, "list", "L", {{"title", Value("new")}})),
         store::testing::held_op("h1", OpKind::Create, "task", "T3", {{"list_id", Value("L")}}),
         store::testing::held_op("h2", OpKind::Create, "task", "T1", {{"list_id", Value("L")}}),
         store::testing::held_op("h3", OpKind::Set, "step", "S1", {{"task_id", Value("T1")}}),
         op("live", OpKind::Set, "task", "X", {{"title", Value("x")}}),
         expired(op("other", OpKind::Create, "task", "Y"))});
  discard_unsynced_create(h.ws(), h.listed("c"));
  // Lab stays although TL named it: removal runs from a row to those that refer to it, not back.
  EXPECT_EQ(h.all_rows(), "list:M label:Lab task:X step:SX ");
  h.commit();
  // Read after the commit, so the tombstone T2 and the home entry L must be gone from the tables
  // too.
  EXPECT_EQ(h.stored("SELECT id FROM tasks UNION ALL SELECT id FROM home_order"), "X");
  EXPECT_EQ(h.log(), "live,X,set,pending,-|other,Y,create,dead,op_expired");
}

TEST(Discard, WithoutHeldOperationsOnlyTheRowAndWhatRefersToItGo) {
  WorkingSetHarness h;
  h.rows({under(EntityKind::Task, "T", "list_id", "L"), under(EntityKind::Step, "S", "task_id", "T"),
          make_row(EntityKind::List, "L")});
  h.ops({expired(op("c", OpKind::Create, "task", "T", {{"list_id", Value("L")}})),
         store::testing::held_op("elsewhere", OpKind::Set, "task", "U")});
  give_up_dead_op(h.ws(), h.listed("c"));
  EXPECT_EQ(h.all_rows(), "list:L ");
  h.commit();
  EXPECT_EQ(h.log(), "elsewhere,U,set,dead,held");
}

TEST(Discard, AnyOtherDeadOperationIsDroppedAlone) {
  for (const char* error : {"held", "superseded", "lost_access"}) {
    WorkingSetHarness h;
    h.rows({under(EntityKind::Task, "T", "list_id", "L"), under(EntityKind::Step, "S", "task_id", "T")});
    Op create = op("c", OpKind::Create, "task", "T", {{"list_id", Value("L")}});
    create.state = store::OpState::Dead;
    create.error = error;
    h.ops({create});
    EXPECT_FALSE(is_expired_unknown_create(h.listed("c"))) << error;
    // None of the three errors is "op_expired" or "gone", so the branch that drops a single id
    // runs and both rows stay.
    give_up_dead_op(h.ws(), *find_op(h.ws(), "c"));
    EXPECT_EQ(h.all_rows(), "task:T step:S ") << error;
    h.commit();
    EXPECT_EQ(h.log(), "") << error;
  }
}

}  // namespace
}  // namespace bx::sync
