#include "sync/push_batch.h"

#include <gtest/gtest.h>

#include <limits>

#include "hlc/hlc.h"
#include "store/op_test_support.h"
#include "store/wire_op.h"
#include "sync/paging_query.h"

namespace bx::sync {
namespace {

using json::Value;
using store::Op;
using store::OpKind;
using store::testing::op;

std::string ids_of(const std::vector<Op>& ops) {
  std::string out;
  for (const Op& o : ops) out += (out.empty() ? "" : " ") + o.op_id;
  return out;
}

// A set of a task of its own whose wire text is exactly `bytes` long.
Op sized_op(std::string op_id, size_t bytes) {
  Op o = op(op_id, OpKind::Set, "task", op_id, {{"title", Value("")}});
  const size_t bare = store::wire_op_text(store::to_wire_op(o)).size();
  o.fields = store::FieldMap{{"title", Value(std::string(bytes - bare, 'x'))}};
  return o;
}

// An operation writing a field that an earlier one of its row in the batch
// writes waits for that one's answer, whose version becomes its base.
TEST(PushBatch, EndsBeforeASecondWriteOfAFieldOfOneRow) {
  const Value v("x");
  const struct {
    const char* name;
    std::vector<Op> pending;
    const char* batch;
  } cases[] = {
      {"a remove after an add",
       {op("add", OpKind::Add, "task_label", "tl1"), op("set", OpKind::Set, "task_label", "tl1"),
        op("remove", OpKind::Remove, "task_label", "tl1"), op("later", OpKind::Set, "task", "t1")},
       "add set"},
      {"a delete after a create",
       {op("create", OpKind::Create, "task", "t1", {{"title", v}}), op("remove", OpKind::Remove, "task_label", "tl1"),
        op("delete", OpKind::Delete, "task", "t1")},
       "create remove"},
      {"a second edit of one field",
       {op("a", OpKind::Set, "task", "t1", {{"title", v}, {"note", v}}), op("b", OpKind::Move, "task", "t1", {{"position", v}}),
        op("c", OpKind::Set, "task", "t2", {{"note", v}}), op("d", OpKind::Set, "task", "t1", {{"note", v}})},
       "a b c"},
      {"an edit of a field the create carries",
       {op("create", OpKind::Create, "task", "t1", {{"title", v}}), op("set", OpKind::Set, "task", "t1", {{"title", v}})},
       "create"},
      {"a restore after a delete",
       {op("delete", OpKind::Delete, "task", "t1"), op("create", OpKind::Create, "task", "t1", {{"title", v}})},
       "delete"},
      {"other fields, other rows, and a remove whose add went earlier",
       {op("set", OpKind::Set, "task", "t1", {{"title", v}}), op("delete", OpKind::Delete, "task", "t1"),
        op("remove", OpKind::Remove, "task_label", "tl1"), op("set2", OpKind::Set, "task", "t2", {{"title", v}})},
       "set delete remove set2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(select_push_batch(c.pending, 500)), c.batch) << c.name;
}

TEST(PushBatch, BoundedByCountThenByBytes) {
  std::vector<Op> many;
  for (int i = 0; i < 600; ++i) many.push_back(op("o" + std::to_string(i), OpKind::Set, "task", "t"));
  EXPECT_EQ(select_push_batch(many, 500).size(), 500u);
  EXPECT_EQ(select_push_batch(many, 5000).size(), 500u);
  // A refused push of 500 is retried with 250; a lone operation is never split.
  EXPECT_TRUE(is_size_refusal(413));
  EXPECT_TRUE(is_size_refusal(400));
  EXPECT_FALSE(is_size_refusal(409));
  EXPECT_EQ(select_push_batch(many, halved_batch_size(500)).size(), 250u);
  EXPECT_EQ(select_push_batch(many, 0).size(), 1u);

  // Three texts of 300000 bytes fill a push exactly; one byte more does not fit.
  const std::vector<Op> exact = {sized_op("a", 300000), sized_op("b", 300000), sized_op("c", 300000),
                                 sized_op("d", 200)};
  EXPECT_EQ(ids_of(select_push_batch(exact, 500)), "a b c");
  const std::vector<Op> over = {sized_op("a", 300000), sized_op("b", 300000), sized_op("c", 300001)};
  EXPECT_EQ(ids_of(select_push_batch(over, 500)), "a b");

  // An operation larger than a push travels alone.
  const std::vector<Op> huge = {sized_op("big", 1200000), sized_op("small", 200)};
  EXPECT_EQ(ids_of(select_push_batch(huge, 500)), "big");
  EXPECT_EQ(ids_of(select_push_batch(std::span(huge).subspan(1), 500)), "small");
}

// An operation's age is read on two clocks: the device's, from its creation
// time, and the server's, from its stamp against the server's now. It
// expires only when each it has says 85 days or more, so that neither one
// answer's "now" nor a device clock set right ages what was made minutes ago.
TEST(PushBatch, AnOperationExpiresWhenEachOfItsClocksSays85Days) {
  constexpr int64_t kNow = 1'700'000'000'000;
  constexpr int64_t kDay = 24LL * 3600 * 1000;
  constexpr int64_t kLimit = 7343999999;  // just under 85 days
  const auto stamp = [](int64_t ms) { return hlc::fmt_hlc(hlc::Hlc{uint64_t(ms), 3}); };
  struct Case {
    const char* id;
    std::string hlc;
    int64_t created_at;
    int64_t server_now;
    bool expired;
  };
  const Case cases[] = {
      {"both old", stamp(kNow - kLimit - 1), kNow - kLimit - 1, kNow, true},
      {"both at the bound", stamp(kNow - kLimit), kNow - kLimit, kNow, false},
      // One answer's now 100 days ahead: made a minute ago on this device.
      {"server now jumped", stamp(kNow - 60000), kNow - 60000, kNow + 100 * kDay, false},
      // This device's clock was 90 days behind when the edit was made (its
      // stamp took the server's time) and has been set right since.
      {"device clock set right", stamp(kNow - kDay), kNow - 90 * kDay, kNow, false},
      {"stamp only", stamp(kNow - 86 * kDay), 0, kNow, true},
      {"stamp only, young", stamp(kNow + 20 * kDay - kLimit), 0, kNow + 20 * kDay, false},
      {"created only", "not a stamp", kNow - 86 * kDay, kNow - 100 * kDay, true},
      {"created only, young", "", kNow - kLimit, kNow + 100 * kDay, false},
      {"no time", "zz", 0, kNow, false},
      {"future", stamp(kNow + 5), kNow + 5, kNow, false},
  };
  for (const Case& c : cases) {
    Op o = op(c.id, OpKind::Set, "task", "t");
    o.hlc = c.hlc;
    o.created_at = c.created_at;
    EXPECT_EQ(select_expired_ops(std::vector<Op>{o}, kNow, c.server_now).size(), c.expired ? 1u : 0u) << c.id;
  }
  EXPECT_EQ(ids_of(select_expired_ops(std::vector<Op>{op("x", OpKind::Set, "task", "t")}, kNow,
                                      std::numeric_limits<int64_t>::min())),
            "");
}

TEST(PushBatch, SyntheticRejectionHasTheFormOfAServerResult) {
  const Op o = op("o1", OpKind::Create, "task", "t1");
  const auto [copy, result] = synthetic_rejection(o, 409, "op_expired");
  EXPECT_EQ(copy, o);
  EXPECT_EQ(json::to_string(result), R"({"status":"rejected","http":409,"error":"op_expired"})");
}

TEST(PushBatch, DerivedOpIdsKeepTheHeadAndDifferBySeed) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0123456789ab";
  EXPECT_EQ(derive_op_id(id, 0), "0190a1b2-c3d4-7e5f-8a9b-4328e0a80190");
  EXPECT_EQ(derive_op_id(id, 1), "0190a1b2-c3d4-7e5f-8a9b-60e92d610190");
  // Characters, not bytes: the hash runs over UTF-16 units (a surrogate pair
  // for U+1F600), the prefix skips hyphens, a short id is kept whole.
  EXPECT_EQ(derive_op_id("-ä😀b-cd", 7), "-ä😀b-cd9069b2acä😀bc");
  EXPECT_EQ(derive_op_id("", 0).size(), 8u);
}

TEST(PagingQuery, EncodesTheCursorAsAUriComponent) {
  EXPECT_EQ(paging_query(std::nullopt), "limit=500");
  EXPECT_EQ(paging_query("a b/ä~x"), "limit=500&after=a%20b%2F%C3%A4~x");
  EXPECT_EQ(paging_query(""), "limit=500&after=");
}

}  // namespace
}  // namespace bx::sync
