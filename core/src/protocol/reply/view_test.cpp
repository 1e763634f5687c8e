/*
 * Pins the exact JSON text of the view replies, of a Today snapshot kept in pieces and of an
 * account reply. The checks compare whole strings, so member order, nulls and the form of numbers
 * all count as part of the format.
 */
#include "protocol/reply/view.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "json/read.h"
#include "protocol/reply/account_reply.h"
#include "protocol/reply/today_view.h"

namespace bx {
namespace {

std::string text(const View& v) {
  json::Writer w;
  write_view(w, v);
  return w.take();
}

// Every alternative of View appears, and Task and Sync appear twice: once with their optional
// members empty, to pin the nulls, and once filled. The filled Sync uses the largest uint64_t to
// show that no digit is lost, and gives its map as b, a to show that it is written as a, b.
TEST(ViewWriter, EveryViewsForm) {
  const TaskItem item{"t1", "l1", "Milk", true, false, "2026-06-11", 0, 0, false};
  struct Case {
    View view;
    std::string_view want;
  } cases[] = {
      {view::Today{"2026-06-10", {}, {item}},
       R"({"type":"today","day":"2026-06-10","open":[],"completed":[{"id":"t1","list_id":"l1","title":"Milk",)"
       R"("is_done":true,"is_starred":false,"due_date":"2026-06-11","steps_done":0,"steps_total":0,"in_today":false}]})"},
      {view::Lists{{{"L", "Work", "list", 3}}},
       R"({"type":"lists","lists":[{"id":"L","title":"Work","kind":"list","open_count":3}]})"},
      {view::List{"L", "Work", "list", {}, {}}, R"({"type":"list","id":"L","title":"Work","kind":"list","open":[],"completed":[]})"},
      {view::Task{std::nullopt, "", {}}, R"({"type":"task","task":null,"note":"","steps":[]})"},
      {view::Task{item, "n", {{"s1", "Step", true}, {"s2", "", false}}},
       R"({"type":"task","task":{"id":"t1","list_id":"l1","title":"Milk","is_done":true,"is_starred":false,)"
       R"("due_date":"2026-06-11","steps_done":0,"steps_total":0,"in_today":false},"note":"n",)"
       R"("steps":[["s1","Step",true],["s2","",false]]})"},
      {view::Settings{{{"a", true}, {"b", false}}}, R"({"type":"settings","values":[["a",true],["b",false]]})"},
      {view::Sync{"anonymous", 0, 0, std::nullopt, std::nullopt, false, {}},
       R"({"type":"sync","account_state":"anonymous","pending":"0","dead":"0","error":null,"last_sync_at":null,)"
       R"("upgrade_required":false,"list_last_synced":{}})"},
      {view::Sync{"synced", 12, 18446744073709551615u, "offline", -3, true, {{"b", 2}, {"a", 1}}},
       R"({"type":"sync","account_state":"synced","pending":"12","dead":"18446744073709551615","error":"offline",)"
       R"("last_sync_at":-3,"upgrade_required":true,"list_last_synced":{"a":1,"b":2}})"},
  };
  for (auto& c : cases) EXPECT_EQ(text(c.view), c.want);
}

// A Today snapshot kept in pieces writes as the whole view writes, and two
// compare equal exactly when their texts are, whether their pieces are
// shared or made apart.
TEST(TodayViewText, WritesAndComparesAsItsText) {
  // The quote and the newline in the title must be escaped the same way in a piece as in the whole
  // view.
  const TaskItem a{"t1", "l1", "Milk \"2\"\n", false, true, std::nullopt, 1, 2, true};
  TaskItem b = a, a_renamed = a;
  b.id = "t2";
  a_renamed.title = "Milk";
  // The views are all different, some in one respect only: the day, the title, the order of two
  // tasks, or whether the same task is open or completed.
  const TodayView views[] = {
      {"2026-06-10", {}, {}},        {"2026-06-10", {a}, {}},    {"2026-06-10", {}, {a}},
      {"2026-06-11", {a}, {}},       {"2026-06-10", {a, b}, {b}}, {"2026-06-10", {b, a}, {b}},
      {"2026-06-10", {a_renamed}, {}}, {"2026-06-10", {a}, {b}},
  };
  for (const TodayView& x : views) {
    const TodayViewText t = TodayViewText::of(x);
    EXPECT_EQ(t.text(), json::write_text(x));
    json::Writer w(16);
    // Writing the snapshot as the second element of an array shows that write() fits into a larger
    // text: the comma comes before it and the array can be closed after it.
    w.begin_array();
    w.boolean(true);
    t.write(w);
    w.end_array();
    EXPECT_EQ(w.take(), "[true," + json::write_text(x) + "]");
    EXPECT_EQ(t, t);
    // Each y is converted afresh, so its pieces are separate from those of t and equality has to
    // come from their text. Of the 64 pairs only the 8 of a view with itself are equal.
    for (const TodayView& y : views) EXPECT_EQ(t == TodayViewText::of(y), x == y) << t.text() << " " << json::write_text(y);
  }
}

TEST(AccountReplyWriter, ConfirmingWithARecordedReply) {
  AccountReply a;
  a.state = "confirm";
  a.email = "a@b";
  a.provider = "email";
  // The counts are written as strings inside an array, so both -1 and the largest int64_t keep
  // every digit. Members left unset, such as user_id and busy, come out as null.
  a.account = AccountSummaryCounts{"has_data", -1, 9223372036854775807};
  a.mode = "cookie";
  a.code_sent = true;
  a.reply = AccountRequestResult{"r1", false, "bad_code", std::nullopt};
  json::Writer w;
  write_account_reply(w, a);
  EXPECT_EQ(w.text(), R"({"state":"confirm","email":"a@b","provider":"email","user_id":null,)"
                      R"("account":["has_data","-1","9223372036854775807"],"mode":"cookie","busy":null,)"
                      R"("code_sent":true,"error":null,"reply":{"request_id":"r1","ok":false,"error":"bad_code",)"
                      R"("unsaved":null}})");
}

}  // namespace
}  // namespace bx
