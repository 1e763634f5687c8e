/*
 * Drives the read requests end to end as JSON: rows are written straight into the store, a request
 * goes through handle_request_json, and the reply text is compared whole or by fragments. Each
 * test has its own engine opened at kNow, so the dates in the replies are fixed. Session cases
 * change the engine's net and account state directly between calls. A store guard taken by a test
 * ends before the next request, which locks the store itself.
 */
#include "engine/views.h"

#include <gtest/gtest.h>

#include "engine/handle.h"
#include "engine/open.h"
#include "json/scanner.h"
#include "net/test_support.h"
#include "store/members_cache.h"
#include "store/sync_meta.h"
#include "store/codec.h"
#include "store/sync_meta.h"
#include "store/transaction.h"

namespace bx::engine {
namespace {

// Wednesday 2026-06-10, 23:30 UTC: already Thursday at UTC+1.
constexpr int64_t kNow = 1781134200000;

struct Views : ::testing::Test {
  // gtest builds a new fixture for each test, so no rows carry over.
  std::unique_ptr<Engine> engine = open(0);

  static std::unique_ptr<Engine> open(int32_t offset) {
    EngineOptions o;
    o.now_ms = kNow;
    o.utc_offset_min = offset;
    return std::move(open_engine(std::move(o)).value().engine);
  }
  // Rows as the domain would store them.
  static void put(Engine& e, store::EntityKind kind, std::string id, std::string_view fields) {
    store::Row r;
    r.kind = kind;
    r.id = std::move(id);
    r.fields = store::FieldMap::from_value(json::parse_value(fields).value());
    auto guard = e.store->lock();
    // ASSERT_TRUE returns from put alone: a failed write is recorded as a failure, but the calling
    // test runs on.
    ASSERT_TRUE(store::commit_statements(guard.conn(), {store::encode_row_upsert(r)}));
  }
  void put(store::EntityKind kind, std::string id, std::string_view fields) { put(*engine, kind, std::move(id), fields); }
  std::string call(std::string_view request) { return handle_request_json(*engine, request); }
};

TEST_F(Views, QueriesAnswerModelsWithTheirKeys) {
  put(store::EntityKind::List, "L", R"({"title":"Work","kind":"user"})");
  put(store::EntityKind::Task, "t", R"({"list_id":"L","title":"Ship it"})");
  // The entry's date is kNow's local day at offset 0, which is what places the task in today's
  // list.
  put(store::EntityKind::TodayEntry, "e", R"({"task_id":"t","local_date":"2026-06-10"})");
  put(store::EntityKind::Label, "lab", R"({"name":"x"})");

  const std::string today = call(R"({"op":"query","query":{"type":"today"}})");
  EXPECT_TRUE(today.starts_with(R"({"status":"ok","reply":{"type":"model","model":{"type":"list","list":{"kind":{"type":"today"},"id":"today")"))
      << today;
  EXPECT_TRUE(today.ends_with(R"("plan_prompt":false,"load_older":false},"key":{"type":"today"}}})")) << today;
  EXPECT_NE(today.find(R"("day":"2026-06-10")"), std::string::npos);
  EXPECT_NE(today.find(R"("title":"Ship it")"), std::string::npos);

  EXPECT_TRUE(call(R"({"op":"query","query":{"type":"list","id":"L"}})").ends_with(R"("key":{"type":"list","id":"L"}}})"));
  // The request names the label by label_id, while the key in the reply calls it id.
  EXPECT_TRUE(call(R"({"op":"query","query":{"type":"label","label_id":"lab"}})")
                  .ends_with(R"("key":{"type":"label","id":"lab"}}})"));
  // The order model answers with the key of the list itself, not with one of its own type.
  EXPECT_EQ(call(R"({"op":"query","query":{"type":"list_task_order","list_id":"L"}})"),
            R"({"status":"ok","reply":{"type":"model","model":{"type":"list_task_order","ids":["t"],"manual":true},)"
            R"("key":{"type":"list","id":"L"}}})");
  // An unknown list is an ok reply with a missing model here; the view request for one is an
  // error, as ViewsByKey checks.
  EXPECT_EQ(call(R"({"op":"query","query":{"type":"list","id":"nope"}})"),
            R"({"status":"ok","reply":{"type":"model","model":{"type":"missing"},"key":{"type":"list","id":"nope"}}})");
  // The key leaves out the searched text. The label named x carries no task, and nothing is found.
  EXPECT_EQ(call(R"({"op":"query","query":{"type":"search","text":"x"}})"),
            R"({"status":"ok","reply":{"type":"model","model":{"type":"search","query":"x","groups":[],"done":[],)"
            R"("empty":{"type":"no_match"}},"key":{"type":"search"}}})");
}

TEST_F(Views, AssistantsAndJoinFollowTheSession) {
  const auto agents = [&] { return call(R"({"op":"query","query":{"type":"agents"}})"); };
  // Members at their defaults are left out of the JSON, so the text closes right after mcp_url.
  EXPECT_NE(agents().find(R"("state":{"type":"signed_out"},"mcp_url":"https://brenvox.example/mcp"},)"), std::string::npos)
      << agents();
  // Signed in by the stored state alone: no session, so still signed out.
  {
    auto guard = engine->store->lock();
    store::SyncMeta meta = store::load_sync_meta(guard.conn()).value();
    meta.account_state = AccountState::Synced;
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::write_sync_meta(meta)));
  }
  EXPECT_NE(agents().find(R"({"type":"signed_out"})"), std::string::npos);
  // With tokens beside the Synced state the session is usable; no list has been fetched, so the
  // state is loading and needs_load is true.
  engine->net.tokens = net::SessionTokens{"a", "r", std::nullopt};
  engine->account.agents.generation = 3;
  EXPECT_NE(agents().find(R"("state":{"type":"loading"},"mcp_url":"https://brenvox.example/mcp","needs_load":true,"session_gen":3})"),
            std::string::npos)
      << agents();
  EXPECT_NE(call(R"({"op":"query","query":{"type":"join_preview"}})").find(R"("signed_in":true)"), std::string::npos);
  // Blocking the net outranks the tokens, which are still in place.
  engine->net.blocked = true;
  EXPECT_NE(agents().find(R"({"type":"reauth_required"})"), std::string::npos);
}

TEST_F(Views, ViewsByKey) {
  put(store::EntityKind::List, "L", R"({"title":"Work"})");
  put(store::EntityKind::Task, "t", R"({"list_id":"L","title":"Ship it"})");
  put(store::EntityKind::TodayEntry, "e", R"({"task_id":"t","local_date":"2026-06-10"})");
  EXPECT_EQ(call(R"({"op":"view","key":{"type":"today"}})"),
            R"({"status":"ok","reply":{"type":"view","view":{"type":"today","day":"2026-06-10","open":[)"
            R"({"id":"t","list_id":"L","title":"Ship it","is_done":false,"is_starred":false,"due_date":null,)"
            R"("steps_done":0,"steps_total":0,"in_today":true}],"completed":[]}}})");
  // A new store has its inbox, which comes first.
  const std::string lists = call(R"({"op":"view","key":{"type":"lists"}})");
  // L counts 1 for its one open task, and the inbox 0 because the task belongs to L.
  EXPECT_NE(lists.find(R"("title":"Inbox","kind":"inbox","open_count":0},{"id":"L","title":"Work","kind":"list","open_count":1}]}}})"),
            std::string::npos)
      << lists;
  // A key naming no list is refused, and the store's failure reaches the caller as a domain error
  // of kind store.
  EXPECT_EQ(call(R"({"op":"view","key":{"type":"list","id":"gone"}})"),
            R"({"status":"error","error":{"kind":"store","message":"storage not ready"}})");
}

TEST_F(Views, TheLocalDayFollowsTheClockAndWritesShowAtOnce) {
  // 23:30 UTC on the 10th makes the 11th tomorrow here; sixty minutes further on it is 00:30 on
  // the 11th, so the same date is due today for the other engine.
  put(store::EntityKind::Task, "t", R"({"title":"A","due_date":"2026-06-11"})");
  const std::string before = call(R"({"op":"query","query":{"type":"all"}})");
  EXPECT_NE(before.find(R"("due":{"type":"tomorrow"})"), std::string::npos) << before;
  // Written after a query has had the chance to fill the snapshot cache, so finding B shows that a
  // kept snapshot does not hide new rows.
  put(store::EntityKind::Task, "u", R"({"title":"B"})");
  EXPECT_NE(call(R"({"op":"query","query":{"type":"all"}})").find(R"("title":"B")"), std::string::npos);

  // Another engine at UTC+1 is already on Thursday, and does not see this
  // engine's store.
  auto other = open(60);
  put(*other, store::EntityKind::Task, "v", R"({"title":"C","due_date":"2026-06-11"})");
  const std::string there = handle_request_json(*other, R"({"op":"query","query":{"type":"all"}})");
  EXPECT_NE(there.find(R"("day":"2026-06-11")"), std::string::npos) << there;
  EXPECT_NE(there.find(R"("due":{"type":"due_today"})"), std::string::npos);
  EXPECT_EQ(there.find(R"("title":"A")"), std::string::npos);
  EXPECT_NE(call(R"({"op":"query","query":{"type":"all"}})").find(R"("title":"A")"), std::string::npos);
}

TEST_F(Views, CommandsShowInTheNextQuery) {
  auto created = [](const std::string& reply) {
    const auto v = json::parse_value(reply).value();
    return v.find("reply")->find("outcome")->find("created")->as_string();
  };
  // The now value equals kNow, so the clock stays on the day that the queries read.
  const std::string id = created(call(
      R"({"op":"dispatch","now":1781134200000,"command":{"type":"add_task","request_id":"r1","title":"Water plants","today":true}})"));
  std::string today = call(R"({"op":"query","query":{"type":"today"}})");
  EXPECT_NE(today.find(R"("title":"Water plants","done":false)"), std::string::npos) << today;
  EXPECT_NE(today.find(R"("open_count":1,"completed":null)"), std::string::npos) << today;

  call(R"({"op":"dispatch","now":1781134200000,"command":{"type":"complete_task","request_id":"r2","task_id":")" + id +
       R"(","done":true}})");
  today = call(R"({"op":"query","query":{"type":"today"}})");
  EXPECT_NE(today.find(R"("open_count":0,"completed":{"count":1,"tasks":[{"id":")" + id), std::string::npos) << today;
}


// The sharing screens and the assistants come from the engine's state, and
// from the store where the engine has fetched nothing.
TEST_F(Views, ConnectionModelsFollowTheSessionAndTheStore) {
  // Cuts out the model alone: 8 is the length of "model": with its quotes, and the end is searched
  // from the back because the reply's own key follows the model.
  const auto model = [&](std::string_view query) {
    const std::string r = call(std::string(R"({"op":"query","query":)") + std::string(query) + "}");
    const size_t from = r.find(R"("model":)") + 8, to = r.rfind(R"(,"key")");
    return r.substr(from, to - from);
  };
  EXPECT_EQ(model(R"({"type":"agents"})"),
            R"({"type":"agents","state":{"type":"signed_out"},"mcp_url":"https://brenvox.example/mcp"})");
  // With no sharing entry and no stored stream, info is left out.
  EXPECT_EQ(model(R"({"type":"list_sharing","list_id":"L"})"), R"({"type":"list_sharing","list_id":"L","loading":false})");

  {
    auto guard = engine->store->lock();
    store::SyncMeta m = store::load_sync_meta(guard.conn()).value();
    m.account_state = store::AccountState::Synced;
    // The role in the reply comes from this stream, not from the members: Editor here, while the
    // one member stored below is Owner.
    m.streams["L"] = store::SyncStream{"L", "e3", std::nullopt, true, MemberRole::Editor};
    // Zero is a real time: the reply prints it as the start of 1970 instead of leaving it out.
    m.last_synced_at["L"] = 0;
    m.pending_join_token = "tok";
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::write_sync_meta(m)));
    const std::vector<store::ListMember> members{{"u1", "Ann", MemberRole::Owner, "j", std::nullopt}};
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::replace_members_statements("L", members)));
  }
  put(store::EntityKind::ListNotificationPref, "L", R"({"mode":"off"})");
  EXPECT_EQ(model(R"({"type":"list_sharing","list_id":"L"})"),
            R"({"type":"list_sharing","list_id":"L","loading":false,"info":{"list_id":"L","members":[)"
            R"({"user_id":"u1","display_name":"Ann","role":"owner","joined_at":"j"}],"role":"editor","shared":true,)"
            R"("notification_mode":"off","last_synced_at":"1970-01-01T00:00:00.000Z","access_epoch":"e3"}})");
  // Synced without tokens is not signed in, though the saved join token is still shown.
  EXPECT_EQ(model(R"({"type":"join_preview"})"),
            R"({"type":"join_preview","loading":false,"joining":false,"signed_in":false,"pending_token":"tok"})");

  changes::OutcomeBuilder o;
  // Tokens complete the session that the stored Synced state lacked, so both models change.
  engine->net.install_tokens(net::testing::tokens("a"), o);
  EXPECT_EQ(model(R"({"type":"agents"})"),
            R"({"type":"agents","state":{"type":"loading"},"mcp_url":"https://brenvox.example/mcp","needs_load":true})");
  EXPECT_NE(model(R"({"type":"join_preview"})").find(R"("signed_in":true)"), std::string::npos);
}

}  // namespace
}  // namespace bx::engine
