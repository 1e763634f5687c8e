/*
 * Runs the sync flow against a scripted server: a test prepares the stored rows and sync metadata,
 * gives `server` a function from request to answer, runs a whole session with run() or a single
 * step with run_step(), and then compares the outcome, the requests in `log` and what the store
 * holds. Store, metadata, `server` and `log` carry over between the runs of one test. Some tests
 * therefore clear or reset them between runs, while others leave them alone because the second run
 * is meant to resume from what the first one stored. Many tests compare the full list of requests
 * in order, so adding, dropping or reordering a request in the flow fails here.
 */
#include "sync/flow.h"

#include <gtest/gtest.h>

#include "net/answer_bounds.h"
#include "sync/flow_test_support.h"
#include "sync/history.h"
#include "sync/merge_test_support.h"
#include "sync/snapshot.h"
#include "sync/sync_answer.h"
#include "sync/upload.h"

namespace bx::sync {
namespace {

using namespace testing;
using store::AccountState;
using store::EntityKind;
using store::testing::make_row;

using Lines = std::vector<std::string>;

// A missing row and a missing field both read as the string "absent", so a failed comparison
// prints a value instead of dereferencing nothing. A field that really held "absent" could not be
// told apart from either.
json::Value field_of(const std::optional<store::Row>& r, std::string_view name) {
  const json::Value* v = r ? r->fields.find(name) : nullptr;
  return v ? *v : json::Value("absent");
}

// Builds the body of a page answer. `rows` is pasted in as JSON text and `after` is not escaped,
// so callers pass text that is already valid. An empty `after` leaves out the "next_after" key
// altogether, as on a last page.
std::string snapshot_rows(std::string_view rows, bool more, std::string_view after = "") {
  return std::string(R"({"rows":)") + std::string(rows) + R"(,"has_more":)" + (more ? "true" : "false") +
         (after.empty() ? "" : std::string(R"(,"next_after":")") + std::string(after) + "\"") + "}";
}

struct SyncFlow : FlowHarness {};

// 2xx bodies that are no answer of the server's: a captive portal's page,
// nothing, a body a proxy cut short, JSON of another kind.
const std::vector<std::string> kUnreadable = {"<html><body>Sign in to the Wi-Fi</html>", "",
                                              R"({"rows":[{"entity_type":"task")", "[1]", R"("rows")"};
// The page readers also want "rows", an array of rows that each read.
std::vector<std::string> unreadable_pages() {
  std::vector<std::string> out = kUnreadable;
  // These bodies are all well-formed JSON, so a parse check alone lets them through. All but the
  // first also carry no "has_more", and the first says false outright: a reader that looked only
  // at that key would take each of them for the last page of its snapshot.
  for (const char* page : {R"({"has_more":false})", "{}", R"({"rows":null})", R"({"rows":{}})", R"({"rows":"[]"})",
                           R"({"rows":[1]})", R"({"rows":[{"entity_type":"list","fields":{}}]})",
                           R"({"rows":[{"entity_type":"list","entity_id":"","fields":{}}]})",
                           R"({"rows":[{"entity_type":"list","entity_id":7,"fields":{}}]})",
                           R"({"rows":[{"entity_type":"list","entity_id":"p2"}]})",
                           R"({"rows":[{"entity_type":"list","entity_id":"p2","fields":{},"field_versions":[]}]})"})
    out.push_back(page);
  return out;
}

// The label's colour "red" goes out as "default" while its name, also "red", stays, which shows
// that the replacement goes by field and not by value. The today entry gains `added_tz` from the
// time zone passed in, and the task goes out with its fields as they are.
TEST(UploadRows, TodayEntriesAndLabelsTakeTheirDefaults) {
  const std::vector<store::WireRow> rows = {
      {"label", "l", {{"name", json::Value("red")}, {"color", json::Value("red")}}},
      {"today_entry", "e", {{"task_id", json::Value("t")}}},
      {"task", "t", {{"title", json::Value("x")}}},
  };
  EXPECT_EQ(json::to_string(upload_rows_value(rows, "Europe/Paris")),
            R"([{"entity":"label","id":"l","fields":{"name":"red","color":"default"}},)"
            R"({"entity":"today_entry","id":"e","fields":{"task_id":"t","added_tz":"Europe/Paris"}},)"
            R"({"entity":"task","id":"t","fields":{"title":"x"}}])");
}

// Walks an account from a pending upload to the steady state in one session. The upload's answer
// renames list L to L2, and from there on the rows, the task's reference to its list and the
// snapshot's rows must all agree on the new id; if the rewrite missed one of them, the task would
// point at a list that no longer exists.
TEST_F(SyncFlow, AFirstUploadIsAcknowledgedRegisteredDownloadedAndSynced) {
  rows({make_row(EntityKind::List, "in", {{"title", json::Value("Inbox")}, {"kind", json::Value("inbox")}}),
        make_row(EntityKind::List, "L", {{"title", json::Value("Work")}, {"kind", json::Value("user")}}),
        make_row(EntityKind::Task, "t", {{"list_id", json::Value("L")}, {"title", json::Value("Do")}})});
  // Without a replica id the flow has to register one before it can ask for a snapshot, which is
  // why POST /v1/replicas appears among the expected requests here and not in the tests that leave
  // the id alone.
  set_meta([](store::SyncMeta& m) {
    m.account_state = AccountState::Uploading;
    m.replica_id.reset();
    // The rows stored with the upload differ from the local ones: list L has a kind locally but
    // only a title here, and the inbox has only its kind. The body checked below repeats these
    // stored rows, so the request is built from the stored upload and not read again from the
    // tables.
    m.upload = store::Upload{"up-1", "empty", "Mac",
                             {{"list", "in", {{"kind", json::Value("inbox")}}},
                              {"list", "L", {{"title", json::Value("Work")}}},
                              {"task", "t", {{"list_id", json::Value("L")}, {"title", json::Value("Do")}}}}};
  });
  // The first answer mixes usable entries with ones of the wrong shape. In `id_map` the string for
  // L is followed, while the number 7 for t is passed over, so the task keeps its id. The
  // `renamed_lists` entry without an id does not fail the answer either.
  server = [](const Exchange& e) {
    if (e.line() == "POST /v1/uploads")
      return reply(200, R"j({"id_map":{"L":"L2","t":7},"renamed_lists":[{"id":"L","title":"Work (Mac)"},{"title":"x"}]})j");
    if (e.line() == "POST /v1/uploads/up-1/ack") return reply(204);
    if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":"a/b c","cursors":{"S":3}})");
    // The token "a/b c" must travel as one path segment: its slash becomes %2F and its space %20.
    // Sent as it is, the slash would split the path and the request would name another resource.
    if (e.line() == "GET /v2/snapshots/a%2Fb%20c?limit=500")
      return reply(200, snapshot_rows(R"j([{"entity_type":"list","entity_id":"in","fields":{"title":"Inbox","kind":"inbox"}},
        {"entity_type":"list","entity_id":"L2","fields":{"title":"Work (Mac)","kind":"user"},"field_versions":{"title":2}}])j",
                                      true, "p2"));
    if (e.line() == "GET /v2/snapshots/a%2Fb%20c?limit=500&after=p2")
      return reply(200, snapshot_rows(R"([{"entity_type":"task","entity_id":"t","fields":{"list_id":"L2","title":"Do"}},
        {"entity_type":"task","entity_id":"s","fields":{"list_id":"L2","title":"From the server"}}])",
                                      false));
    return default_answer(e);
  };
  const SyncOutcome out = run();
  ASSERT_TRUE(out.ok) << out.error.value_or("");
  // The order matters: the upload is acknowledged before anything else is asked, the replica
  // exists before the snapshot that names it, and the first push and pull round comes only after
  // both pages are in.
  EXPECT_EQ(lines(), (Lines{"POST /v1/uploads", "POST /v1/uploads/up-1/ack", "POST /v1/replicas", "POST /v2/snapshots",
                            "GET /v2/snapshots/a%2Fb%20c?limit=500", "GET /v2/snapshots/a%2Fb%20c?limit=500&after=p2",
                            "POST /v2/sync"}));
  EXPECT_EQ(json::to_string(log[0].body),
            R"({"upload_id":"up-1","expected_state":"empty","name_suffix":"Mac","rows":[)"
            R"({"entity":"list","id":"in","fields":{"kind":"inbox"}},{"entity":"list","id":"L","fields":{"title":"Work"}},)"
            R"({"entity":"task","id":"t","fields":{"list_id":"L","title":"Do"}}]})");
  // The body names the replica registered just before (r2), and asks only for the open and
  // recently done rows; the older done ones belong to a tier with a request of its own.
  EXPECT_EQ(json::to_string(log[3].body), R"({"replica_id":"r2","sharing_version":1,"want":["open","recent_done"]})");

  const store::SyncMeta m = meta();
  EXPECT_EQ(m.account_state, AccountState::Synced);
  EXPECT_EQ(m.ack_upload_id, std::nullopt);
  EXPECT_EQ(m.upload, std::nullopt);
  EXPECT_EQ(m.snapshot, std::nullopt);
  EXPECT_EQ(m.replica_id, "r2");
  // The cursor came with the answer that created the snapshot, not with a page. It takes effect
  // once the snapshot is applied, so that later pulls go on from the point the snapshot stands
  // for.
  EXPECT_EQ(m.cursors, (store::StreamMap<int64_t>{{"S", 3}}));
  EXPECT_EQ(m.older, store::OlderTier{}) << "the older rows come in a later flow";
  EXPECT_EQ(m.last_sync_at, kFlowNow);
  EXPECT_EQ(m.last_error, std::nullopt);
  // L is gone because its row lives on as L2, and the task's `list_id` below has followed it. The
  // title "Work (Mac)" is the one the server gave the list when it renamed it.
  EXPECT_FALSE(live(EntityKind::List, "L"));
  EXPECT_EQ(field_of(row(EntityKind::List, "L2"), "title"), json::Value("Work (Mac)"));
  EXPECT_EQ(field_of(row(EntityKind::Task, "t"), "list_id"), json::Value("L2"));
  EXPECT_EQ(field_of(row(EntityKind::Task, "s"), "title"), json::Value("From the server"));
  EXPECT_TRUE(out.data_changed);
}

// A 404 counts as acknowledged, since a server that does not know the upload has nothing left to
// acknowledge. A 500 ends the session before the snapshot and keeps the id, so the next session
// asks again. The id ".." is cleared without a request, and "a/b" is sent encoded as a%2Fb.
TEST_F(SyncFlow, TheUploadIsAcknowledgedOnceTheServerSaysSoOrNoLongerKnowsIt) {
  struct Case {
    std::string id;
    uint16_t status;
    // Only the first requests of the run; those that follow are not compared.
    Lines sent;
    bool ok;
  } cases[] = {
      {"up-1", 204, {"POST /v1/uploads/up-1/ack", "POST /v2/snapshots"}, true},
      {"up-1", 404, {"POST /v1/uploads/up-1/ack", "POST /v2/snapshots"}, true},
      {"up-1", 500, {"POST /v1/uploads/up-1/ack"}, false},
      // An id from the older data files that would change the path is never sent.
      {"..", 204, {"POST /v2/snapshots"}, true},
      {"a/b", 204, {"POST /v1/uploads/a%2Fb/ack", "POST /v2/snapshots"}, true},
  };
  for (const Case& c : cases) {
    // A case that succeeds leaves the account Synced and the upload id cleared, so the starting
    // point is set again for each one.
    set_meta([&](store::SyncMeta& m) {
      m.account_state = AccountState::Bootstrapping;
      m.ack_upload_id = c.id;
      m.last_error.reset();
    });
    log.clear();
    server = [&](const Exchange& e) { return e.path.ends_with("/ack") ? reply(c.status) : default_answer(e); };
    const SyncOutcome out = run();
    EXPECT_EQ(out.ok, c.ok) << c.id << " " << c.status;
    const Lines sent = lines();
    // The shorter of the two lengths is taken so that a run which sent too little fails the
    // comparison instead of reading past the end of `sent`.
    EXPECT_EQ(Lines(sent.begin(), sent.begin() + std::min(sent.size(), c.sent.size())), c.sent) << c.status;
    EXPECT_EQ(meta().ack_upload_id, c.ok ? std::nullopt : std::optional<std::string>(c.id)) << c.status;
    EXPECT_EQ(meta().account_state, c.ok ? AccountState::Synced : AccountState::Bootstrapping);
  }
}

// When the server answers that the account is no longer in the expected state, the flow asks for
// the state it is in. If the upload holds only the inbox, it sends the upload again with that
// state as the expected one: "empty" first, then "has_data" twice, three uploads in all. With a
// task among the rows it does not retry, as that would merge the user's data into an account with
// data unasked. Either way the account ends in Confirm.
TEST_F(SyncFlow, AnAccountChangedMeanwhileIsRetriedOnlyWhileNothingButTheInboxIsLocal) {
  struct Case {
    bool with_task;
    Lines sent;
    std::vector<std::string> expected_states;
  } cases[] = {
      {false,
       {"POST /v1/uploads", "GET /v1/account/state", "POST /v1/uploads", "GET /v1/account/state", "POST /v1/uploads",
        "GET /v1/account/state"},
       {"empty", "has_data", "has_data"}},
      {true, {"POST /v1/uploads", "GET /v1/account/state"}, {"empty"}},
  };
  for (const Case& c : cases) {
    set_meta([&](store::SyncMeta& m) {
      m.account_state = AccountState::Uploading;
      m.upload = store::Upload{"up", "empty", "", {{"list", "in", {{"kind", json::Value("inbox")}}}}};
      if (c.with_task) m.upload->rows.push_back({"task", "t", {{"title", json::Value("mine")}}});
    });
    log.clear();
    // The server refuses every upload, even one that names the state it has just reported, so the
    // inbox-only case runs into the limit on retries. The task count "many" is no number.
    server = [](const Exchange& e) {
      if (e.line() == "POST /v1/uploads") return reply(409, R"({"error":"account_state_changed"})");
      return reply(200, R"({"state":"has_data","counts":{"lists":2,"tasks":"many"}})");
    };
    const SyncOutcome out = run();
    EXPECT_EQ(out.error, "account_state_changed");
    EXPECT_EQ(lines(), c.sent);
    std::vector<std::string> states;
    for (const Exchange& e : requests("POST /v1/uploads")) states.push_back(e.body.find("expected_state")->as_string());
    EXPECT_EQ(states, c.expected_states);
    const store::SyncMeta m = meta();
    EXPECT_EQ(m.account_state, AccountState::Confirm);
    // The pending upload is dropped along with the move to Confirm, and the server's counts are
    // kept in its place. The unreadable task count becomes 0 without spoiling the list count of 2.
    EXPECT_EQ(m.upload, std::nullopt);
    EXPECT_EQ(m.account, (store::AccountCounts{"has_data", 2, 0}));
  }

  // Another refusal fails with its own text and asks nothing more.
  set_meta([](store::SyncMeta& m) {
    m.account_state = AccountState::Uploading;
    m.upload = store::Upload{"up", "empty", "", {}};
  });
  log.clear();
  // Also a 409, but with another error text. The retry goes by the text and not by the status, so
  // no account state is requested and the account stays in Uploading.
  server = [](const Exchange&) { return reply(409, R"({"error":"upload_conflict"})"); };
  EXPECT_EQ(run().error, "upload_conflict");
  EXPECT_EQ(lines(), Lines{"POST /v1/uploads"});
  EXPECT_EQ(meta().account_state, AccountState::Uploading);

  // The account is still Uploading from the case before, now with no upload stored. There is
  // nothing to send, so the flow ends with an error of its own before the first request.
  set_meta([](store::SyncMeta& m) { m.upload.reset(); });
  log.clear();
  EXPECT_EQ(run().error, "internal");
  EXPECT_TRUE(log.empty());
}

TEST_F(SyncFlow, AnExpiredSnapshotStartsOverWithoutTheRowsOfTheOldOneAtMostTwice) {
  rows({make_row(EntityKind::Task, "kept", {{"title", json::Value("mine")}})});
  int created = 0;
  bool expire_always = false;
  // Each snapshot made gets a number, t1, t2 and so on, so that the paths in the log show which
  // one a page was asked from.
  server = [&](const Exchange& e) {
    if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":"t)" + std::to_string(++created) + "\"}");
    if (e.method != "GET") return default_answer(e);
    // In the first run only the second page of t1 has expired. By then its first page, with the
    // row "stale", is already staged, which is what the restart has to clear away.
    if (expire_always || e.path == "/v2/snapshots/t1?limit=500&after=p") return reply(410, R"({"error":"snapshot_expired"})");
    if (e.path == "/v2/snapshots/t1?limit=500")
      return reply(200, snapshot_rows(R"([{"entity_type":"task","entity_id":"stale","fields":{"title":"old"}}])", true, "p"));
    return reply(200, snapshot_rows(
                          R"([{"entity_type":"task","entity_id":"kept","fields":{"title":"theirs"},"field_versions":{"title":1}}])",
                          false));
  };
  const auto full = [](FlowContext cx) { return download_snapshot(cx, std::nullopt, true, false); };
  EXPECT_TRUE(run_step(full).ok);
  EXPECT_EQ(lines(), (Lines{"POST /v2/snapshots", "GET /v2/snapshots/t1?limit=500", "GET /v2/snapshots/t1?limit=500&after=p",
                            "POST /v2/snapshots", "GET /v2/snapshots/t2?limit=500"}));
  // The replacement is asked for with the same body as the first snapshot, so it covers the same
  // rows.
  EXPECT_EQ(log[0].body, log[3].body);
  // "stale" was staged from t1 and is not in t2. Had the stage survived the restart, it would have
  // been applied with t2's page.
  EXPECT_FALSE(live(EntityKind::Task, "stale"));
  EXPECT_EQ(field_of(row(EntityKind::Task, "kept"), "title"), json::Value("theirs"));
  EXPECT_EQ(stored("SELECT count(*) FROM snapshot_stage"), "0");

  log.clear();
  // Numbering starts at t1 again, and now every page request is refused.
  created = 0;
  expire_always = true;
  const SyncOutcome out = run_step(full);
  EXPECT_EQ(out.error, "snapshot_expired");
  // One snapshot to begin with and two replacements: t1, t2 and t3 all expire, and the third
  // refusal ends the download.
  EXPECT_EQ(requests("POST /v2/snapshots").size(), 3u);
  EXPECT_EQ(meta().snapshot->token, "t3") << "the next session asks for its pages first";
}

TEST_F(SyncFlow, ASnapshotCutOffByThePageLimitIsNeverAppliedAndGoesOnNextTime) {
  rows({make_row(EntityKind::List, "local", {{"title", json::Value("mine")}})});
  int page = 0;
  server = [&](const Exchange& e) {
    if (e.method != "GET") return default_answer(e);
    // The counter is not reset between the two runs: the first reads pages 1 and 2, and the second
    // gets page 3, the only one that says there are no more.
    ++page;
    const std::string row = R"([{"entity_type":"list","entity_id":"p)" + std::to_string(page) +
                            R"(","fields":{"title":"x"},"field_versions":{"title":1}}])";
    return reply(200, snapshot_rows(row, page < 3, "after" + std::to_string(page)));
  };
  const auto limited = [](uint32_t pages) {
    return [pages](FlowContext cx) { return download_snapshot(cx, std::nullopt, true, false, pages); };
  };
  // With a limit of two pages the download stops while the server still has more. What it read
  // stays staged with the position "after2", and the tables are untouched, for a full apply
  // deletes the local rows that the snapshot lacks.
  EXPECT_EQ(run_step(limited(2)).error, "snapshot_incomplete");
  EXPECT_TRUE(live(EntityKind::List, "local")) << "a part of a full snapshot deletes nothing";
  EXPECT_FALSE(live(EntityKind::List, "p1"));
  EXPECT_EQ(stored("SELECT entity_id FROM snapshot_stage ORDER BY seq"), "p1|p2");
  ASSERT_TRUE(meta().snapshot);
  EXPECT_EQ(meta().snapshot->after, "after2");

  log.clear();
  EXPECT_TRUE(run_step(limited(kMaxSnapshotPages)).ok);
  // A single request: the stored token and position are used, so neither a new snapshot nor pages
  // 1 and 2 are asked for again. The apply then takes p1 from the stage and p3 from this page
  // together.
  EXPECT_EQ(lines(), Lines{"GET /v2/snapshots/tok?limit=500&after=after2"});
  EXPECT_TRUE(live(EntityKind::List, "p1"));
  EXPECT_TRUE(live(EntityKind::List, "p3"));
  EXPECT_FALSE(live(EntityKind::List, "local")) << "the whole snapshot does not hold it";
}

// A page that does not read is no last page: applied as one, a full
// snapshot would delete every local row the pages still to come hold.
TEST_F(SyncFlow, ASnapshotPageThatDoesNotReadFailsTheDownloadAndAppliesNothing) {
  rows({make_row(EntityKind::List, "local", {{"title", json::Value("mine")}})});
  std::string second;
  server = [&](const Exchange& e) {
    if (e.path == "/v2/snapshots/tok?limit=500")
      return reply(200, snapshot_rows(R"([{"entity_type":"list","entity_id":"p1","fields":{"title":"x"},"field_versions":{"title":1}}])",
                                      true, "after1"));
    if (e.method == "GET") return reply(200, second);
    return default_answer(e);
  };
  const auto full = [](FlowContext cx) { return download_snapshot(cx, std::nullopt, true, false); };
  for (const std::string& body : unreadable_pages()) {
    // Dropping the stored snapshot makes every body start from a new one, whose good first page
    // stages p1 before the bad second page arrives. The stage must then hold p1 exactly once, with
    // nothing left over from the round before.
    set_meta([](store::SyncMeta& m) { m.snapshot.reset(); });
    second = body;
    EXPECT_EQ(run_step(full).error, "unavailable") << body;
    EXPECT_TRUE(live(EntityKind::List, "local")) << body;
    EXPECT_FALSE(live(EntityKind::List, "p1")) << body;
    EXPECT_EQ(stored("SELECT entity_id FROM snapshot_stage"), "p1") << body;
    ASSERT_TRUE(meta().snapshot) << body;
    EXPECT_EQ(meta().snapshot->after, "after1") << body << ": the next session asks for the same page";
  }
  // An empty page is the last.
  second = R"({"rows":[],"has_more":false})";
  // The snapshot left by the last bad body is still stored, so this run resumes at "after1" and
  // gets the empty page. That completes the snapshot: p1 comes out of the stage, and the local
  // list, which the snapshot does not hold, is deleted.
  EXPECT_TRUE(run_step(full).ok);
  EXPECT_TRUE(live(EntityKind::List, "p1"));
  EXPECT_FALSE(live(EntityKind::List, "local"));
}

// A row whose id no real row has is refused alone, in a snapshot page as
// in a history page; the rest of the page is applied.
TEST_F(SyncFlow, ARowWithAnIdBeyondItsBoundIsRefusedAlone) {
  // One byte over the bound, the shortest id that must be refused.
  const std::string long_id(net::bounds::kIdBytes + 1, 'p');
  const std::string page = snapshot_rows(R"([{"entity_type":"list","entity_id":")" + long_id +
                                             R"(","fields":{"title":"x"}},{"entity_type":"list","entity_id":"p1","fields":{"title":"y"}}])",
                                         false);
  server = [&](const Exchange& e) { return e.method == "GET" ? reply(200, page) : default_answer(e); };
  EXPECT_TRUE(run_step([](FlowContext cx) { return download_snapshot(cx, std::nullopt, true, false); }).ok);
  EXPECT_TRUE(live(EntityKind::List, "p1"));
  // Counting the table, rather than looking for the long id, also catches a row stored under a
  // shortened one.
  EXPECT_EQ(stored("SELECT count(*) FROM lists"), "1");

  // History rows are checked through their reader alone, without a server: of two rows, only the
  // one with the short id comes back.
  const json::Value changes = parse(R"([{"entity_type":"task","entity_id":")" + long_id +
                                    R"(","fields":{"title":"x"}},{"entity_type":"task","entity_id":"t","fields":{"title":"y"}}])");
  const std::vector<store::RemoteChange> read = read_changes(&changes);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].entity_id, "t");
}

TEST_F(SyncFlow, AnOlderTierOrHistoryPageThatDoesNotReadIsAskedForAgain) {
  // A tier that is part of the way through. It must come out of the failed run unchanged, so that
  // the next session asks for the same page, and the history must get no entry for L, since an
  // entry would skip rows or mark the history as finished.
  const store::OlderTier tier{"z", "a1", false};
  for (const std::string& body : unreadable_pages()) {
    set_meta([&](store::SyncMeta& m) {
      m.older = tier;
      m.history.clear();
    });
    server = [&](const Exchange& e) {
      if (e.method == "GET" || e.line() == "POST /v2/history") return reply(200, body);
      return default_answer(e);
    };
    EXPECT_EQ(run().error, "unavailable") << body;
    EXPECT_EQ(meta().older, tier) << body;
    EXPECT_EQ(run(sync_flow, SyncReason::Explicit, "L").error, "unavailable") << body;
    EXPECT_FALSE(meta().history.contains("L")) << body;
  }
}

// Taken for a success, an unread upload answer would move on to the
// download of an account that may never have got the upload, whose full
// apply deletes the local rows.
TEST_F(SyncFlow, AnUploadOrAccountStateAnswerThatDoesNotReadKeepsTheUploadPending) {
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("Do")}})});
  // The two rounds put the unreadable body in different places: first as the answer to the upload
  // itself, then as the account state that is asked for after a 409. Neither tells the flow what
  // became of the upload, so in both the account stays Uploading with its upload stored.
  for (const bool state_changed : {false, true}) {
    for (const std::string& body : kUnreadable) {
      set_meta([](store::SyncMeta& m) {
        m.account_state = AccountState::Uploading;
        m.upload = store::Upload{"up-1", "empty", "Mac", {{"task", "t", {{"title", json::Value("Do")}}}}};
      });
      server = [&](const Exchange& e) {
        if (e.line() == "POST /v1/uploads")
          return state_changed ? reply(409, R"({"error":"account_state_changed"})") : reply(200, body);
        if (e.line() == "GET /v1/account/state") return reply(200, body);
        return default_answer(e);
      };
      EXPECT_EQ(run().error, "unavailable") << body;
      const store::SyncMeta m = meta();
      EXPECT_EQ(m.account_state, AccountState::Uploading) << body;
      EXPECT_TRUE(m.upload) << body;
      EXPECT_TRUE(live(EntityKind::Task, "t")) << body;
    }
  }
  // A new id beyond the bound of an id would become the row's: no answer.
  server = [](const Exchange& e) {
    if (e.line() == "POST /v1/uploads")
      return reply(200, R"({"id_map":{"t":")" + std::string(net::bounds::kIdBytes + 1, 'n') + R"("}})");
    return default_answer(e);
  };
  // The upload still pending from the last round of the loop is the one sent here.
  EXPECT_EQ(run().error, "unavailable");
  EXPECT_TRUE(meta().upload);
  EXPECT_TRUE(live(EntityKind::Task, "t"));
}

// PRAGMA max_page_count holds the store at its size: a write that needs
// more room fails as it does on a full disk.
TEST_F(SyncFlow, AFullDiskDuringTheFirstDownloadIsRecordedAloneForTheSyncView) {
  set_meta([](store::SyncMeta& m) { m.account_state = AccountState::Bootstrapping; });
  // 300 lists with titles of 300 characters come to more than 90,000 bytes of titles, so staging
  // the page needs more room than the small store has.
  std::string page = "[";
  for (int i = 0; i < 300; ++i)
    page += std::string(i ? "," : "") + R"({"entity_type":"list","entity_id":"l)" + std::to_string(i) +
            R"(","fields":{"title":")" + std::string(300, 'x') + R"("},"field_versions":{"title":1}})";
  page += "]";
  server = [&](const Exchange& e) {
    if (e.method == "GET") return reply(200, snapshot_rows(page, false));
    return default_answer(e);
  };
  const auto max_pages = [&](int n) {
    auto g = store->lock();
    auto q = g.conn().query("PRAGMA max_page_count = " + std::to_string(n));  // never below the pages in use
    ASSERT_TRUE(q && q->next());
  };
  // SQLite does not lower the limit below the size the file already has, so asking for 1 page
  // freezes the store where it stands.
  max_pages(1);
  const SyncOutcome full = run();
  ASSERT_TRUE(full.error);
  EXPECT_TRUE(full.error->starts_with("storage: ") && full.error->find("full") != std::string::npos) << *full.error;
  const store::SyncMeta m = meta();
  // Recording the error is itself a write, and it has to succeed under the same limit; without it
  // the user would see a sync that stops for no stated reason.
  EXPECT_EQ(m.last_error, full.error);
  EXPECT_EQ(m.account_state, AccountState::Bootstrapping);
  // Rows and position are written together, so when the rows do not fit, the position is not
  // stored either. A position without its rows would make the next session skip them and then
  // apply an incomplete snapshot.
  EXPECT_EQ(stored("SELECT count(*) FROM snapshot_stage"), "0");
  EXPECT_FALSE(m.snapshot && m.snapshot->after) << "no position past rows that were not stored";

  // Only the limit changes. The next session picks the download up from the stored state and
  // finishes it, which also clears the recorded error.
  max_pages(1000000);
  ASSERT_TRUE(run().ok);
  EXPECT_EQ(meta().account_state, AccountState::Synced);
  EXPECT_EQ(meta().last_error, std::nullopt);
  EXPECT_TRUE(live(EntityKind::List, "l299"));
}

TEST_F(SyncFlow, ATokenOrReplicaIdMissingFromTheAnswerIsAFailedStep) {
  // One byte over the bound for tokens. The other bodies have no token, an empty one, null, and
  // "..", which as a path segment would lead the page request elsewhere.
  const std::string long_token = R"({"snapshot_token":")" + std::string(net::bounds::kTokenBytes + 1, 't') + R"("})";
  for (const std::string& created : {std::string(R"({"cursors":{}})"), std::string(R"({"snapshot_token":""})"),
                                     std::string(R"({"snapshot_token":".."})"), std::string(R"({"snapshot_token":null})"),
                                     long_token}) {
    log.clear();
    server = [&](const Exchange&) { return reply(200, created); };
    const SyncOutcome out = run_step([](FlowContext cx) { return download_snapshot(cx, std::nullopt, true, false); });
    EXPECT_EQ(out.error, "unavailable") << created.substr(0, 40);
    // The step ends at the bad answer: no page is requested with a token that was refused, and
    // none is stored.
    EXPECT_EQ(lines(), Lines{"POST /v2/snapshots"}) << created.substr(0, 40);
    EXPECT_EQ(meta().snapshot, std::nullopt);
  }
  // A replica id may be neither missing, empty, an object nor longer than an id may be. Each of
  // these fails the step and leaves the account without a replica, so that it registers again
  // later.
  const std::string long_id = R"({"replica_id":")" + std::string(net::bounds::kIdBytes + 1, 'r') + R"("})";
  for (const std::string& registered :
       {std::string(R"({})"), std::string(R"({"replica_id":""})"), std::string(R"({"replica_id":{"id":1}})"), long_id}) {
    server = [&](const Exchange&) { return reply(200, registered); };
    set_meta([](store::SyncMeta& m) { m.replica_id.reset(); });
    EXPECT_EQ(run_step([](FlowContext cx) { return register_replica(cx); }).error, "unavailable")
        << registered.substr(0, 40);
    EXPECT_EQ(meta().replica_id, std::nullopt);
  }
  // A number is accepted as a replica id and kept as its text, unlike the number in the upload's
  // `id_map`, which is passed over.
  server = [](const Exchange&) { return reply(200, R"({"replica_id":42})"); };
  EXPECT_TRUE(run_step([](FlowContext cx) { return register_replica(cx); }).ok);
  EXPECT_EQ(meta().replica_id, "42");
}

TEST_F(SyncFlow, AnInterruptedStreamsDownloadGoesOnAndAppliesWithoutTheSweep) {
  rows({make_row(EntityKind::List, "local", {{"title", json::Value("mine")}})});
  set_meta([](store::SyncMeta& m) {
    // A download of kind "streams" covers only some streams, so the rows it lacks say nothing
    // about the rest of the account. The list "local" must survive its apply, where a "full" one
    // would delete it.
    m.snapshot = store::Snapshot{"old", "p", {{"N", 5}}, "streams"};
  });
  server = [](const Exchange& e) {
    if (e.method == "GET")
      return reply(200, snapshot_rows(R"([{"entity_type":"list","entity_id":"n","fields":{"title":"x"},"field_versions":{"title":1}}])", false));
    return default_answer(e);
  };
  EXPECT_TRUE(run().ok);
  EXPECT_EQ(lines().at(0), "GET /v2/snapshots/old?limit=500&after=p");
  EXPECT_TRUE(live(EntityKind::List, "local"));
  EXPECT_TRUE(live(EntityKind::List, "n"));
  // The cursors stored with the snapshot are taken over when it is applied, though this session
  // never saw the answer that brought them.
  EXPECT_EQ(meta().cursors.at("N"), 5);
  // A full download leaves the older tier to be loaded; this one does not.
  EXPECT_EQ(meta().older, std::nullopt);
}

TEST_F(SyncFlow, ASteadyFlowIsOneRoundThenTheFinishWhichKeepsOnlyTheParkedRowsAnUndoStillBlocks) {
  // Steps waiting for their task: one behind a task deleted here whose
  // undo window is open, two for a task that never came.
  rows({deleted_here(make_row(EntityKind::Task, "T", {{"title", json::Value("gone")}}))});
  const auto parked = [](std::string id, std::string task, bool blocked) {
    store::ParkedRow p;
    p.entity = "step";
    p.id = std::move(id);
    p.op = "upsert";
    p.fields.set("task_id", json::Value(std::move(task)));
    p.undo_blocked = blocked;
    return p;
  };
  set_meta([&](store::SyncMeta& m) {
    m.parked = {parked("a", "nowhere", false), parked("b", "T", true), parked("c", "nowhere", false)};
    m.last_error = "network";
    m.upgrade_required = true;
  });

  // The refused run comes first and with the same metadata, so the checks after the second run
  // also depend on it having left the parked rows alone.
  may_authorise = false;
  const SyncOutcome refused = run();
  EXPECT_EQ(refused.error, "reauth_required");
  EXPECT_TRUE(log.empty()) << "nothing is sent without authorisation";
  // State and error are set again so that the second run does not depend on what the refused one
  // left in them.
  set_meta([](store::SyncMeta& m) {
    m.account_state = AccountState::Synced;
    m.last_error = "network";
  });

  may_authorise = true;
  ASSERT_TRUE(run().ok);
  EXPECT_EQ(lines(), (Lines{"POST /v2/sync"}));
  const store::SyncMeta m = meta();
  // The end of a successful session drops the parked rows whose task never came (a and c) and
  // keeps b, whose task T can still return if the user undoes its deletion.
  ASSERT_EQ(m.parked.size(), 1u);
  EXPECT_EQ(m.parked[0].id, "b");
  EXPECT_EQ(m.last_sync_at, kFlowNow);
  EXPECT_EQ(m.last_error, std::nullopt);
  EXPECT_FALSE(m.upgrade_required);
}

TEST_F(SyncFlow, ARedownloadFollowsTheRoundAndPublishedExtrasGetARoundOfTheirOwn) {
  EXPECT_TRUE(run(sync_flow, SyncReason::Redownload).ok);
  // The round comes before the download, so local edits reach the server before its rows are read
  // again.
  EXPECT_EQ(lines(), (Lines{"POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500"}));
  EXPECT_FALSE(meta().resync);
  EXPECT_TRUE(meta().older);

  // Written straight into the table, so no operation for it is in the log yet. The first round
  // finds nothing to push; publishing the extras then creates the operations, and a second round
  // has to carry them.
  sql("INSERT INTO settings (id, value) VALUES ('add_to_top', 'true')");
  log.clear();
  EXPECT_TRUE(run().ok);
  ASSERT_EQ(lines(), (Lines{"POST /v2/sync", "POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500"}))
      << "the tier pending from the redownload loads after the rounds";
  EXPECT_FALSE(log[1].body.find("ops")->as_array().empty()) << "the synced settings";
}

TEST_F(SyncFlow, HistoryPagesGoBackUntilTheServerHasNoMore) {
  // The answer depends on "before": a request without it gets the newest page and the cursor "c2",
  // a request with it gets an empty page that claims more but gives no cursor.
  server = [](const Exchange& e) {
    const json::Value* before = e.body.find("before");
    if (!before)
      return reply(200, R"({"rows":[{"entity_type":"task","entity_id":"h1","fields":{"list_id":"L","title":"old"}}],
        "next_before":"c2","has_more":true,"now":"018bcfe568000000"})");
    return reply(200, R"({"rows":[],"has_more":true})");
  };
  const auto older = [&] { return run(sync_flow, SyncReason::Explicit, "L"); };
  EXPECT_TRUE(older().ok);
  // The log is not cleared between the three runs, so this index and the next also show that a
  // session which loads older history sends that one request and no push and pull round.
  EXPECT_EQ(json::to_string(log.at(0).body), R"({"list_id":"L","limit":100})");
  EXPECT_EQ(meta().history.at("L"), "c2");
  EXPECT_TRUE(live(EntityKind::Task, "h1"));

  EXPECT_TRUE(older().ok);
  EXPECT_EQ(json::to_string(log.at(1).body), R"({"list_id":"L","limit":100,"before":"c2"})");
  // "done" takes the place of the cursor. If the history stayed at "c2", every later request would
  // get the same empty page again.
  EXPECT_EQ(meta().history.at("L"), "done") << "more without a cursor to go on from";

  EXPECT_TRUE(older().ok);
  EXPECT_EQ(log.size(), 2u) << "a finished history asks nothing";
}

// An edit made while the upload was out, on a task the first download
// leaves out (completed long ago): it is not pushed before the older rows
// bring the task's versions, which the same flow loads for it.
TEST_F(SyncFlow, AnEditWaitingForTheOlderRowsGoesAfterThemInTheSameFlow) {
  set_meta([](store::SyncMeta& m) { m.account_state = AccountState::Bootstrapping; });
  store::Row task = store::testing::make_row(EntityKind::Task, "t",
                                             {{"list_id", json::Value("L")}, {"title", json::Value("Mine")},
                                              {"is_done", json::Value(true)}, {"completed_at", json::Value("2020-01-01")}});
  // The title is held with version 0, so the edit has no server version to build on until the
  // older tier brings the row with title at version 1.
  task.extra.set("~held", parse(R"({"title":{"v":"Milk","ver":0,"hlc":""}})"));
  rows({store::testing::make_row(EntityKind::List, "L"), task});
  ops({title_edit("e", "t", "Mine")});
  server = [](const Exchange& e) {
    if (e.line() == "POST /v2/snapshots") {
      // Both tiers are requested from the same path, so the server tells them apart by what the
      // body wants and hands out a different token for each.
      const bool older = json::to_string(e.body).find("older_done") != std::string::npos;
      return reply(200, older ? R"({"snapshot_token":"old"})" : R"({"snapshot_token":"new"})");
    }
    if (e.path == "/v2/snapshots/new?limit=500")
      return reply(200, snapshot_rows(R"([{"entity_type":"list","entity_id":"L","fields":{"title":"Work"}}])", false));
    if (e.path == "/v2/snapshots/old?limit=500")
      return reply(200, snapshot_rows(R"([{"entity_type":"task","entity_id":"t","fields":{"title":"Milk"},)"
                                      R"("field_versions":{"title":1}}])",
                                      false));
    return default_answer(e);
  };
  const SyncOutcome out = run();
  ASSERT_TRUE(out.ok) << out.error.value_or("");
  EXPECT_EQ(lines(), (Lines{"POST /v2/snapshots", "GET /v2/snapshots/new?limit=500", "POST /v2/sync",
                            "POST /v2/snapshots", "GET /v2/snapshots/old?limit=500", "POST /v2/sync"}));
  // The first round sends no operations although the edit is in the log: the first download did
  // not bring t. The task must also survive that full download while its edit waits.
  EXPECT_EQ(json::to_string(*log[2].body.find("ops")), "[]");
  const json::Value& sent = *log[5].body.find("ops");
  ASSERT_EQ(sent.as_array().size(), 1u);
  // Version 1 comes from the older row loaded in between. This base is what the server compares
  // the edit with, so an edit sent in the first round would have carried none.
  EXPECT_EQ(json::to_string(*sent.as_array()[0].find("base_versions")), R"({"title":1})");
  EXPECT_EQ(oplog(), "");
  EXPECT_EQ(meta().older, (store::OlderTier{std::nullopt, std::nullopt, true}));
}

// A stored snapshot the server no longer knows (it forgot it, or never
// handed out the token) is dropped with its stage and a new one asked for,
// and the round after it pushes what waited. Once the server refuses a
// second, the session asks for no other: the error shows, the round runs.
TEST_F(SyncFlow, ASnapshotTheServerDoesNotKnowIsReplacedOnceAndTheRoundStillRuns) {
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("Mine")}})});
  int edits = 0;
  // Adds one edit with an operation id of its own, o1, o2 and so on, because a server treats a
  // repeated id as the same operation sent again.
  const auto pending = [&] {
    store::Op edit = store::testing::op("o" + std::to_string(++edits), store::OpKind::Set, "task", "t",
                                        {{"title", json::Value("Edited")}});
    edit.hlc.clear();
    edit.created_at = kFlowNow;
    ops({edit});
  };
  // Of new streams, so that its apply sweeps nothing.
  const auto stored_snapshot = [&](std::string token) {
    // The staged row goes with the token: if the snapshot were dropped without its stage, x would
    // be left over and could end up in the next snapshot's apply.
    set_meta([&](store::SyncMeta& m) { m.snapshot = store::Snapshot{token, "p1", {}, "streams"}; });
    sql("INSERT INTO snapshot_stage (entity_type, entity_id, fields, field_versions) VALUES ('task', 'x', '{}', '{}')");
  };
  struct Case {
    std::string name;
    std::string stored;     // the token stored
    std::string handed;     // what POST /v2/snapshots hands out
    std::string known;      // the token the server knows, else none
    Lines sent;
    std::optional<std::string> error;
  } cases[] = {
      {"forgotten", "old", "tok", "tok",
       {"GET /v2/snapshots/old?limit=500&after=p1", "POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500",
        "POST /v2/sync"},
       std::nullopt},
      {"refusing every token", "old", "tok", "",
       {"GET /v2/snapshots/old?limit=500&after=p1", "POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500",
        "POST /v2/sync"},
       "not_found"},
      {"a token no server hands out", ".", "tok", "tok",
       {"POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500", "POST /v2/sync"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    log.clear();
    stored_snapshot(c.stored);
    pending();
    server = [&](const Exchange& e) {
      if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":")" + c.handed + "\"}");
      // Only the known token's path is answered, and the "?" keeps a longer token from matching.
      // With no known token the prefix is "/v2/snapshots/?", which no page path starts with, so
      // every token is refused. The stored token "." does not get this far: the expected requests
      // hold no page request for it.
      if (e.method == "GET" && !e.path.starts_with("/v2/snapshots/" + c.known + "?"))
        return reply(404, R"({"error":"not_found"})");
      return default_answer(e);
    };
    const SyncOutcome out = run();
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_EQ(lines(), c.sent) << c.name;
    const std::vector<Exchange> pushes = requests("POST /v2/sync");
    ASSERT_EQ(pushes.size(), 1u) << c.name;
    // This holds for the failing case too: a snapshot that cannot be had must not keep the user's
    // edits from going out.
    EXPECT_NE(json::to_string(*pushes[0].body.find("ops")).find(R"("fields":{"title":"Edited"})"), std::string::npos)
        << c.name << ": what waited goes out " << json::to_string(pushes[0].body);
    EXPECT_EQ(meta().snapshot, std::nullopt) << c.name << ": no token the server does not know is kept";
    EXPECT_EQ(stored("SELECT count(*) FROM snapshot_stage"), "0") << c.name;
    EXPECT_EQ(meta().last_error, c.error) << c.name;
  }

  // One that keeps expiring is made again twice, as ever, and the round
  // runs too.
  log.clear();
  stored_snapshot("old");
  pending();
  server = [](const Exchange& e) {
    if (e.method == "GET") return reply(410, R"({"error":"snapshot_expired"})");
    return default_answer(e);
  };
  EXPECT_EQ(run().error, "snapshot_expired");
  // Two and not three as in a download that starts afresh, because the stored snapshot is the
  // first to expire and only its two replacements are created here.
  EXPECT_EQ(requests("POST /v2/snapshots").size(), 2u);
  ASSERT_EQ(requests("POST /v2/sync").size(), 1u);
  EXPECT_NE(json::to_string(requests("POST /v2/sync")[0].body).find("Edited"), std::string::npos);

  // Refused twice, the session asks for no more: neither the redownload
  // after its round nor the older tier.
  log.clear();
  stored_snapshot("old");
  // The redownload and the older tier would each ask for a snapshot of their own later in the
  // session.
  set_meta([](store::SyncMeta& m) {
    m.resync = true;
    m.older = store::OlderTier{};
  });
  server = [](const Exchange& e) {
    if (e.method == "GET") return reply(404, R"({"error":"not_found"})");
    return default_answer(e);
  };
  EXPECT_EQ(run().error, "not_found");
  // The single creation is the replacement for "old". Its refusal is the second, after which
  // neither the redownload nor the tier may ask again; the round still runs, since it needs no
  // snapshot.
  EXPECT_EQ(requests("POST /v2/snapshots").size(), 1u);
  EXPECT_EQ(requests("POST /v2/sync").size(), 1u);
  EXPECT_TRUE(meta().resync) << "the next session asks again";

  // The next session has the budget again; the older tier's snapshot is
  // replaced as the first download's is.
  log.clear();
  // With the redownload called off, the older tier is what remains to load. Its first snapshot o1
  // is not known to the server, and o2 completes it.
  set_meta([](store::SyncMeta& m) { m.resync = false; });
  int created = 0;
  server = [&](const Exchange& e) {
    if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":"o)" + std::to_string(++created) + "\"}");
    if (e.path == "/v2/snapshots/o1?limit=500") return reply(404, R"({"error":"not_found"})");
    return default_answer(e);
  };
  EXPECT_TRUE(run().ok);
  EXPECT_EQ(lines(), (Lines{"POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/o1?limit=500",
                            "POST /v2/snapshots", "GET /v2/snapshots/o2?limit=500"}));
  EXPECT_TRUE(meta().older->done);
}

// An explicit redownload never resumes the stored snapshot: it is dropped
// with its stage, and a new one is downloaded after the round.
TEST_F(SyncFlow, ARedownloadDropsTheStoredSnapshot) {
  set_meta([](store::SyncMeta& m) { m.snapshot = store::Snapshot{"old", "p1", {}, "streams"}; });
  // The staged row x serves as a marker: it would turn up as a live task if the new download
  // applied what the old one had staged.
  sql("INSERT INTO snapshot_stage (entity_type, entity_id, fields, field_versions) VALUES ('task', 'x', '{}', '{}')");
  EXPECT_TRUE(run(sync_flow, SyncReason::Redownload).ok);
  EXPECT_EQ(lines(), (Lines{"POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500"}));
  EXPECT_FALSE(live(EntityKind::Task, "x"));
  EXPECT_EQ(meta().snapshot, std::nullopt);
}

// The first download of an account, resumed from a snapshot the server no
// longer knows, starts over.
TEST_F(SyncFlow, AFirstDownloadWhoseSnapshotTheServerForgotStartsOver) {
  set_meta([](store::SyncMeta& m) {
    m.account_state = AccountState::Bootstrapping;
    m.snapshot = store::Snapshot{"old", "p1", {}, "full"};
  });
  // Only the old token is refused. The replacement is an ordinary full download from its first
  // page, and the round follows in the same session.
  server = [](const Exchange& e) {
    if (e.path.starts_with("/v2/snapshots/old")) return reply(404, R"({"error":"not_found"})");
    return default_answer(e);
  };
  EXPECT_TRUE(run().ok);
  EXPECT_EQ(lines(), (Lines{"GET /v2/snapshots/old?limit=500&after=p1", "POST /v2/snapshots",
                            "GET /v2/snapshots/tok?limit=500", "POST /v2/sync"}));
  EXPECT_EQ(meta().account_state, AccountState::Synced);
}

TEST_F(SyncFlow, TheOlderTierIsMadeAgainWhenItExpiresAtMostTwice) {
  // An empty tier means that the older rows are wanted but no snapshot has been made for them yet.
  set_meta([](store::SyncMeta& m) { m.older = store::OlderTier{}; });
  int created = 0;
  server = [&](const Exchange& e) {
    if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":"o)" + std::to_string(++created) + "\"}");
    if (e.method == "GET") return reply(410, R"({"error":"snapshot_expired"})");
    return default_answer(e);
  };
  const SyncOutcome out = run();
  EXPECT_EQ(out.error, "snapshot_expired");
  // The round runs first, so the tier's failure does not hold up pushes and pulls. After that the
  // limit is the same as for a full download: o1 and two replacements.
  EXPECT_EQ(lines(), (Lines{"POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/o1?limit=500", "POST /v2/snapshots",
                            "GET /v2/snapshots/o2?limit=500", "POST /v2/snapshots", "GET /v2/snapshots/o3?limit=500"}));
  EXPECT_EQ(json::to_string(log[1].body), R"({"want":["older_done"],"sharing_version":1})");

  // Without a token in the answer the tier fails and keeps none.
  log.clear();
  set_meta([](store::SyncMeta& m) { m.older = store::OlderTier{}; });
  server = [](const Exchange& e) { return e.line() == "POST /v2/snapshots" ? reply(200, "{}") : default_answer(e); };
  EXPECT_EQ(run().error, "unavailable");
  // The tier is still the empty one, neither done nor holding a token, so the next session asks
  // for a snapshot again. The run below does so without any reset of the metadata.
  EXPECT_EQ(meta().older, store::OlderTier{});

  log.clear();
  server = [&](const Exchange& e) {
    if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":"z"})");
    if (e.path == "/v2/snapshots/z?limit=500")
      return reply(200, snapshot_rows(R"([{"entity_type":"list","entity_id":"o1","fields":{"title":"a"},"field_versions":{"title":1}}])", true, "n"));
    if (e.method == "GET") return reply(200, snapshot_rows("[]", false));
    return default_answer(e);
  };
  EXPECT_TRUE(run().ok);
  EXPECT_EQ(lines(), (Lines{"POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/z?limit=500",
                            "GET /v2/snapshots/z?limit=500&after=n"}));
  // Once the last page is in, token and position are cleared and only the mark that the tier is
  // done remains. The last page was empty, so the row o1 checked next came from the page before
  // it.
  EXPECT_EQ(meta().older, (store::OlderTier{std::nullopt, std::nullopt, true}));
  EXPECT_TRUE(live(EntityKind::List, "o1"));
}

}  // namespace
}  // namespace bx::sync
