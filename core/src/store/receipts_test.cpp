/*
 * Checks on an in-memory store, with fixed times instead of a clock, how long a receipt is
 * readable, when it is deleted, and what a replacement and a failed commit leave behind.
 */
#include "store/receipts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

constexpr int64_t kT = 1'700'000'000'000;

std::optional<std::string> receipt(Connection& c, std::string_view id, int64_t now) {
  auto r = get_receipt(c, id, now);
  EXPECT_TRUE(r);
  return r ? *r : std::nullopt;
}

int64_t stored_receipts(Connection& c) {
  auto q = c.query("SELECT count(*) FROM request_receipts");
  EXPECT_TRUE(q && *q->next());
  return q->row().column_int64(0);
}

// The last readable millisecond is kT + 86399999; at kT + 86400000 the receipt is hidden although
// its row is still stored.
TEST(Receipts, LastExactlyTwentyFourHours) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(c, {expire_receipts(kT), put_receipt("r1", R"({"ok":1})", kT)}));

  EXPECT_EQ(receipt(c, "r1", kT), R"({"ok":1})");
  EXPECT_EQ(receipt(c, "r1", kT + kReceiptLifetimeMs - 1), R"({"ok":1})");
  // Expired: invisible before it is deleted.
  EXPECT_EQ(receipt(c, "r1", kT + kReceiptLifetimeMs), std::nullopt);
  EXPECT_EQ(receipt(c, "other", kT), std::nullopt);

  ASSERT_TRUE(commit_statements(c, {expire_receipts(kT + kReceiptLifetimeMs - 1)}));
  EXPECT_EQ(stored_receipts(c), 1);
  ASSERT_TRUE(commit_statements(c, {expire_receipts(kT + kReceiptLifetimeMs)}));
  EXPECT_EQ(stored_receipts(c), 0);
}

TEST(Receipts, ReplacedByTheSameIdAndSaturatingAtTheEndOfTime) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(c, {put_receipt("r", "a", kT), put_receipt("r", "b", kT + 10)}));
  // The first receipt would have ended at kT + 86400000; five milliseconds later there is still an
  // answer, because the replacement counts from kT + 10.
  EXPECT_EQ(receipt(c, "r", kT + kReceiptLifetimeMs + 5), "b");
  EXPECT_EQ(stored_receipts(c), 1);

  const int64_t late = std::numeric_limits<int64_t>::max() - 5;
  // A plain sum would pass the int64_t maximum by 86399995, so the expiry stops at the maximum.
  EXPECT_EQ(put_receipt("x", "", late).params[2], SqlValue::integer(std::numeric_limits<int64_t>::max()));
}

TEST(Receipts, FailedCommitLeavesNoReceiptAndNoOpenTransaction) {
  Connection c = testing::current_memory_store();
  // The third statement gives no result, which the NOT NULL rule refuses, so the two good
  // statements before it must be undone as well.
  auto r = commit_statements(c, {expire_receipts(kT), put_receipt("r1", "done", kT),
                                 Statement{"INSERT INTO request_receipts (request_id) VALUES (?)",
                                           {SqlValue::text("r2")}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_store_error(r.error()), "sqlite: NOT NULL constraint failed: request_receipts.result");
  EXPECT_EQ(receipt(c, "r1", kT), std::nullopt);
  // Nonzero means SQLite is back in autocommit mode, with no transaction left open.
  EXPECT_NE(sqlite3_get_autocommit(c.raw()), 0);
}

}  // namespace
}  // namespace bx::store
