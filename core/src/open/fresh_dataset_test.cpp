/*
 * Runs a local reset with fresh_dataset as its maker and checks that the task is gone and that one
 * inbox with an ordering key, the default settings and the device values remain.
 */
#include "open/fresh_dataset.h"

#include <gtest/gtest.h>

#include "store/account_transitions.h"
#include "store/row_test_support.h"

namespace bx::open {
namespace {

TEST(FreshDataset, ALocalResetLeavesAnInboxAndTheDefaults) {
  store::SharedStore h = store::testing::memory_handle();
  {
    // The inner scope releases the guard before the reset gets the same store; this task makes the
    // later zero count meaningful.
    store::StoreGuard g = h->lock();
    store::testing::put_rows(g.conn(), {store::testing::make_row(store::EntityKind::Task, "t")});
  }
  ASSERT_TRUE(store::reset_local_store(*h, fresh_dataset));
  store::StoreGuard g = h->lock();
  EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT title, kind, position IS NOT NULL FROM lists", "-"),
            "Inbox,inbox,1");
  EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT count(*) FROM tasks", "-"), "0");
  EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT value FROM settings WHERE id = 'star_to_top'", "-"), "true");
  EXPECT_EQ(store::testing::rows_text(g.conn(), "SELECT value FROM device WHERE key = 'reminder_prompt_seen'", "-"),
            "false");
}

}  // namespace
}  // namespace bx::open
