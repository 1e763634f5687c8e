/*
 * Checks the push and pull loop against a scripted server, and separately the functions that build
 * a request and read an answer. A `Round` test seeds rows, operations and metadata, sets `server`
 * to a function answering each request, runs the loop, then inspects the logged requests, the
 * stored metadata and the operation log, read as "id:state:reason". The SyncRequestBody and
 * SyncAnswerParts tests need no server and pass metadata and JSON straight to the functions. Log
 * and store last for the whole test, so a second run sees what the first one left.
 */
#include "sync/round.h"

#include <gtest/gtest.h>

#include "sync/flow_test_support.h"
#include "hlc/hlc.h"
#include "net/answer_bounds.h"
#include "sync/manifest.h"
#include "sync/sync_answer.h"

namespace bx::sync {
namespace {

using namespace testing;
using store::EntityKind;
using store::OpKind;
using store::testing::make_row;

struct Round : FlowHarness {
  // Runs sync_round without the rest of a session, so a test sees just the requests of the loop
  // and of the downloads and registrations it starts.
  SyncOutcome round() { return run_step([](FlowContext cx) { return sync_round(cx); }); }

  // `n` pending title edits "op-0", "op-1", ... of tasks "t-0", "t-1", ...
  void pending(int n) {
    std::vector<store::Op> edits;
    for (int i = 0; i < n; ++i) {
      const std::string at = std::to_string(i);
      edits.push_back(title_edit("op-" + at, "t-" + at, "x" + at));
    }
    ops(edits);
  }
  // One number per sync exchange in the order sent. An exchange that goes out only to hear the
  // server's time shows as 0.
  std::vector<size_t> batch_sizes() const {
    std::vector<size_t> out;
    for (const Exchange& e : requests("POST /v2/sync")) out.push_back(e.body.find("ops")->as_array().size());
    return out;
  }
};

TEST(SyncRequestBody, CarriesTheBatchCursorsAndTheEpochsOfKnownStreams) {
  store::SyncMeta meta;
  meta.cursors = {{"L", 7}};
  meta.acked = {{"L", 5}};
  const store::Op op = title_edit("o1", "t", "new");
  // Without a replica id the body carries null, and with no stream known "list_epochs" is left out
  // altogether.
  EXPECT_EQ(json::to_string(sync_request_body(meta, std::span(&op, 1))),
            R"({"replica_id":null,"cursors":{"L":7},"acked":{"L":5},"ops":[{"op_id":"o1","entity":"task",)"
            R"("entity_id":"t","kind":"set","fields":{"title":"new"},"base_versions":{}}],"limit":1000,)"
            R"("sharing_version":1})");
  meta.replica_id = "r";
  // "B" goes in before "A", yet the epochs are expected in order of stream id.
  meta.streams["B"] = store::SyncStream{"B", "e2", std::nullopt, true, MemberRole::Editor};
  meta.streams["A"] = store::SyncStream{"A", "e1", std::nullopt, true, MemberRole::Viewer};
  EXPECT_EQ(json::to_string(sync_request_body(meta, {})),
            R"({"replica_id":"r","cursors":{"L":7},"acked":{"L":5},"ops":[],"limit":1000,"sharing_version":1,)"
            R"("list_epochs":{"A":"e1","B":"e2"}})");
}

TEST(SyncAnswerParts, ResultsPairWithTheSentOperationsTheyName) {
  const std::vector<store::Op> sent = {title_edit("a", "t", "1"), title_edit("b", "t", "2"), title_edit("c", "t", "3")};
  // One result of each awkward sort: an id that was never sent, a refusal as "not_found", a second
  // result for the same operation, and an id that is not text.
  const json::Value results = parse(R"([{"op_id":"zz","status":"applied"},{"op_id":"c","status":"rejected","error":"not_found"},
    {"op_id":"a","status":"applied"},{"op_id":"a","status":"rejected"},{"op_id":7}])");
  // Only "c" is held: the second result for "a" is a refusal too, but does not say "not_found".
  const std::vector<store::Op> held = next_op_not_found(sent, results.as_array());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].op_id, "c");
  const std::vector<OpResult> pairs = pair_op_results(sent, held, results.as_array());
  ASSERT_EQ(pairs.size(), 1u) << "b has no result, c is held back, zz matches nothing";
  EXPECT_EQ(pairs[0].first.op_id, "a");
  EXPECT_EQ(json::to_string(pairs[0].second), R"({"op_id":"a","status":"applied"})") << "the first result counts";
}

TEST(SyncAnswerParts, CursorsMoveOnlyWithIntegersAndAckedOnlyUp) {
  store::SyncMeta meta;
  meta.acked = {{"L", 9}};
  // "N" is a fraction, "O" is text and "Q" is too large for a signed 64-bit integer, so those
  // three are skipped without spoiling the others.
  const json::Value cursors = parse(R"({"L":7,"M":3,"N":1.5,"O":"4","P":-2,"Q":18446744073709551615})");
  advance_cursors(meta, &cursors);
  EXPECT_EQ(meta.cursors, (store::StreamMap<int64_t>{{"L", 7}, {"M", 3}, {"P", -2}}));
  // "L" stays at 9 because 7 would move it down, "M" starts at 3, and the negative cursor of "P"
  // leaves no acked entry.
  EXPECT_EQ(meta.acked, (store::StreamMap<int64_t>{{"L", 9}, {"M", 3}}));
}

// Stream ids come back in every sync body and poke address: one beyond its
// bound, or a new stream beyond the number an account may reach, is
// refused alone, and the streams already kept go on.
TEST(SyncAnswerParts, StreamIdsAndTheNumberOfStreamsAreBounded) {
  store::SyncMeta meta;
  // Fills all places but one, so exactly one new stream still fits.
  for (size_t i = 0; i + 1 < net::bounds::kStreams; ++i) meta.cursors["s" + std::to_string(i)] = 1;
  meta.streams["s0"] = store::SyncStream{"s0", "e1", std::nullopt, true, MemberRole::Editor};
  const std::string long_id(net::bounds::kIdBytes + 1, 'L');
  // The overlong id comes first and takes no place, so "new1" gets the last one and "new2" finds
  // none. "s1" is already known and moves from 1 to 9 even though the limit is reached.
  const json::Value cursors = parse(R"({")" + long_id + R"(":1,"new1":2,"new2":3,"s1":9})");
  advance_cursors(meta, &cursors);
  EXPECT_EQ(meta.cursors.size(), net::bounds::kStreams);
  EXPECT_TRUE(meta.cursors.contains("new1"));
  EXPECT_FALSE(meta.cursors.contains("new2"));
  EXPECT_EQ(meta.cursors.at("s1"), 9);

  // "new1" passes because the cursors above made it known; "new3" would be one stream too many.
  const json::Value streams = parse(R"(["new1","new3",")" + long_id + R"(","s2"])");
  EXPECT_EQ(new_streams_of(&streams, meta), (std::vector<std::string>{"new1", "s2"}));

  // An epoch beyond its bound leaves the stream's record as it was: still
  // listed, so its list is not lost for it.
  const std::string long_epoch(net::bounds::kEpochBytes + 1, 'e');
  // Five entries, of which two are kept. "s0" has an overlong access epoch and falls back on its
  // record, so even the new role is not taken; "s3" has an overlong format epoch and no record to
  // fall back on; "new4" exceeds the number of streams; the next has an overlong id; "s1" is in
  // order.
  const json::Value manifest = parse(R"([{"list_id":"s0","role":"viewer","access_epoch":")" + long_epoch + R"("},
    {"list_id":"s3","role":"editor","access_epoch":"e","format_epoch":")" + long_epoch + R"("},
    {"list_id":"new4","role":"editor","access_epoch":"e"},
    {"list_id":")" + long_id + R"(","role":"editor","access_epoch":"e"},
    {"list_id":"s1","role":"editor","access_epoch":"e"}])");
  auto read = read_manifest(&manifest, meta);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], meta.streams.at("s0"));
  EXPECT_EQ((*read)[1].list_id, "s1");
  // The manifest is explicit, so a stream missing from it would be lost. "s0" escapes that only
  // because its old record stands in for the entry that was refused.
  const StreamReconcile r = reconcile_streams(meta, std::move(read), true);
  EXPECT_TRUE(r.lost.empty());
  EXPECT_TRUE(r.epoch_changes.empty());
  EXPECT_EQ(meta.streams.at("s0").access_epoch, "e1");
}

TEST(SyncAnswerParts, PullErrorsChooseTheirRemedy) {
  // The resync flag outranks the status, even for a 404 or after five bad requests. A plain 400
  // downloads again after one earlier bad request and fails after two. When the round fails, a
  // status that is not a number or is out of range becomes 503, an empty error becomes
  // "unavailable", and a long one is cut to 40 characters.
  struct Case {
    std::string error;
    bool resync;
    uint32_t bad_before;
    PullAction action;
    std::string failure;  // the error text when the action is Fail
  } cases[] = {
      {R"({"http":410})", false, 0, PullAction::Redownload, ""},
      {R"({"http":400})", true, 5, PullAction::Redownload, ""},
      {R"({"http":400})", false, 1, PullAction::Redownload, ""},
      {R"({"http":400,"error":"bad_cursor"})", false, 2, PullAction::Fail, "bad_cursor 400"},
      {R"({"http":404})", false, 0, PullAction::Reregister, ""},
      {R"({"http":404})", true, 0, PullAction::Redownload, ""},
      {R"({"http":503,"error":""})", false, 0, PullAction::Fail, "unavailable 503"},
      {R"({"http":"503"})", false, 0, PullAction::Fail, "unavailable 503"},
      {R"({"http":70000,"error":"odd"})", false, 0, PullAction::Fail, "odd 503"},
      {R"({"http":400,"error":")" + std::string(100, 'x') + R"("})", false, 2, PullAction::Fail,
       std::string(40, 'x') + " 400"},
  };
  for (const Case& c : cases) {
    const json::Value body(json::Object{{"pull_error", parse(c.error)}});
    const std::optional<PullError> e = read_pull_error(body);
    ASSERT_TRUE(e) << c.error;
    uint32_t bad = c.bad_before;
    EXPECT_EQ(pull_error_action(e->status, c.resync, bad), c.action) << c.error;
    if (c.action == PullAction::Fail) {
      const SyncError f = pull_failure(*e);
      EXPECT_EQ(f.text + " " + std::to_string(f.status), c.failure) << c.error;
    }
  }
  // A "pull_error" that is not an object counts as none.
  EXPECT_FALSE(read_pull_error(parse(R"({"pull_error":"boom"})")));
}

// An exchange goes out even with an empty log, because it is also the only way to pull.
TEST_F(Round, WithNothingPendingOnePushOnlyPulls) {
  const SyncOutcome out = round();
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(lines(), std::vector<std::string>{"POST /v2/sync"});
  EXPECT_EQ(json::to_string(*log[0].body.find("ops")), "[]");
  EXPECT_FALSE(log[0].body.find("list_epochs"));
}

// The loop goes on by itself while fewer operations were sent than loaded: 500 of 1200, 500 of
// 700, then 200 of 200 ends it.
TEST_F(Round, PushesGoOutInBatchesOfFiveHundred) {
  pending(1200);
  EXPECT_TRUE(round().ok);
  EXPECT_EQ(batch_sizes(), (std::vector<size_t>{500, 500, 200}));
  EXPECT_EQ(stored("SELECT count(*) FROM oplog"), "0");
}

TEST_F(Round, ARefusedPushShrinksUntilTheOneOperationAtFaultIsRefusedAlone) {
  pending(8);
  // Refuses any batch that holds "op-2", whatever its size, so only halving can single it out.
  server = [](const Exchange& e) {
    for (const json::Value& op : e.body.find("ops")->as_array())
      if (op.find("op_id")->as_string() == "op-2") return reply(413, R"({"error":"too_large"})");
    return default_answer(e);
  };
  EXPECT_TRUE(round().ok);
  // The pushes of 8 and 4 are refused, "op-0" and "op-1" pass as a pair, and the next pair is
  // refused because it holds "op-2", which then goes alone and is settled. The limit stays at 1,
  // so the five operations left take five pushes.
  EXPECT_EQ(batch_sizes(), (std::vector<size_t>{8, 4, 2, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(oplog(), "op-2:dead:invalid_request");
  // The pushes of 8, of 4, the second of 2 and the first of 1 each carried it.
  EXPECT_EQ(stored("SELECT tries FROM oplog"), "4") << "sent in four pushes";
}

TEST_F(Round, OperationsOf85DaysOrMoreAreRefusedWithoutBeingSent) {
  // One millisecond less than 85 days, which are 7344000000 ms: the greatest age that is still
  // sent.
  constexpr int64_t kLimit = 7343999999;
  // Puts the server one second ahead of this device, so an age by the server's time is 1000 ms
  // greater than one by the local clock.
  set_meta([](store::SyncMeta& m) { m.server_skew_ms = 1000; });
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("x")}})});
  store::Op kept = title_edit("kept", "t", "a");
  // Exactly at the limit by the server's time, and so still sent.
  kept.created_at = kFlowNow + 1000 - kLimit;
  store::Op old = title_edit("old", "t", "b");
  // One millisecond over the limit on both clocks: the stamp measured against the server's time,
  // the creation time against this device's.
  old.hlc = hlc::fmt_hlc(hlc::Hlc{uint64_t(kFlowNow + 1000 - kLimit - 1), 0});
  old.created_at = kFlowNow - kLimit - 1;
  ops({kept, old});
  EXPECT_TRUE(round().ok);
  // The server's time is heard first (this answer carries none: the stored
  // skew stands), then "old" is refused and "kept" sent.
  ASSERT_EQ(batch_sizes(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(log[1].body.find("ops")->as_array()[0].find("op_id")->as_string(), "kept");
  EXPECT_EQ(oplog(), "old:dead:op_expired");
}

// This device's clock set 100 days ahead since its last answer: what it
// made before looks 100 days old on both of its clocks until the server's
// time is heard again, which comes first.
TEST_F(Round, AnOperationLooksExpiredOnlyUntilTheServersTimeIsHeard) {
  constexpr int64_t kDay = 24LL * 3600 * 1000;
  // The same operation, made 100 days ago by the clock that jumped, with two true ages: one day,
  // which must be sent, and 90 days, which is over the 85-day limit and must be refused.
  for (const int64_t real_age : {kDay, 90 * kDay}) {
    SCOPED_TRACE(real_age);
    log.clear();
    set_meta([](store::SyncMeta& m) { m.server_skew_ms = 0; });
    rows({make_row(EntityKind::Task, "t", {{"title", json::Value("x")}})});
    const int64_t made = kFlowNow - 100 * kDay;  // this clock, before it jumped
    store::Op op = title_edit("op", "t", "a");
    op.created_at = made;
    op.hlc = hlc::fmt_hlc(hlc::Hlc{uint64_t(made), 0});
    ops({op});
    // The server's clock did not jump, so its time is the moment the operation was made plus its
    // true age.
    const std::string server_now = hlc::fmt_hlc(hlc::Hlc{uint64_t(made + real_age), 0});
    server = [&](const Exchange& e) {
      return reply(200, json::to_string(json::Value(json::Object{{"now", json::Value(server_now)},
                                                                 {"results", results_for(e)},
                                                                 {"has_more", json::Value(false)}})));
    };
    EXPECT_TRUE(round().ok);
    // The skew comes out negative, since this clock runs ahead: 99 days behind for the operation
    // one day old, 10 for the one 90 days old.
    EXPECT_EQ(meta().server_skew_ms, made + real_age - kFlowNow);
    if (real_age == kDay) {
      EXPECT_EQ(batch_sizes(), (std::vector<size_t>{0, 1}));
      EXPECT_EQ(oplog(), "") << "sent and settled";
    } else {
      // The first exchange brings the time. The operation is then refused without a request, and
      // one more empty exchange ends the round.
      EXPECT_EQ(batch_sizes(), (std::vector<size_t>{0, 0}));
      EXPECT_EQ(oplog(), "op:dead:op_expired") << "never sent";
    }
    // The same operation id is used in the next turn, so what this one left in the log has to go.
    sql("DELETE FROM oplog");
  }
}

// Another device's clock months ahead may reach an answer's "now": what
// this device made minutes ago is still sent, and the skew taken.
TEST_F(Round, OneAnswerFarAheadAgesNothing) {
  constexpr int64_t kDays100 = 100LL * 24 * 3600 * 1000;
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("x")}})});
  store::Op fresh = title_edit("fresh", "t", "a");
  // Only a minute old by this device's clock. With the skew taken from the answer its stamp looks
  // over 100 days old, so it is this creation time that keeps it from expiring.
  fresh.created_at = kFlowNow - 60000;
  fresh.hlc = hlc::fmt_hlc(hlc::Hlc{uint64_t(kFlowNow - 60000), 0});
  ops({fresh});
  const std::string ahead = hlc::fmt_hlc(hlc::Hlc{uint64_t(kFlowNow + kDays100), 0});
  // Counts requests, so that only the first answer carries the far time.
  int answers = 0;
  server = [&](const Exchange& e) {
    // The first answer settles nothing and asks for another exchange.
    if (answers++ == 0) return reply(200, R"({"now":")" + ahead + R"(","results":[],"has_more":true})");
    return default_answer(e);
  };
  EXPECT_TRUE(round().ok);
  EXPECT_EQ(meta().server_skew_ms, kDays100);
  EXPECT_EQ(oplog(), "") << "pushed and settled, not refused as expired";
  // Two requests, both carrying the operation: the first answer had no result for it, so it stayed
  // in flight and went again.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].body.find("ops")->as_array().size(), 1u);
}

// An answer read as nothing would settle nothing and end the round as a
// success, the pushes in flight for ever and no error shown.
TEST_F(Round, AnAnswerThatDoesNotReadFailsTheRoundAndItsOperationsGoAgain) {
  pending(2);
  // A sign-in page, an empty body, JSON cut off midway, and two bodies that are valid JSON but not
  // objects, each with status 200.
  for (const std::string body : {"<html><body>Sign in to the Wi-Fi</html>", "", R"({"results":[)", "[]", "null"}) {
    server = [&](const Exchange&) { return reply(200, body); };
    EXPECT_EQ(round().error, "unavailable") << body;
    // Checked after each failed round: the operations are neither lost nor settled, however often
    // it happens.
    EXPECT_EQ(oplog(), "op-0:inflight op-1:inflight") << body;
  }
  // The first readable answer settles both, which shows that the failed rounds left nothing in the
  // way.
  server = default_answer;
  EXPECT_TRUE(round().ok);
  EXPECT_EQ(stored("SELECT count(*) FROM oplog"), "0");
}

// A refused operation keeps the server's reason with the dead change, cut
// as every error code from the server is.
TEST_F(Round, ARefusalKeepsItsReasonCut) {
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("x")}})});
  ops({title_edit("op", "t", "y")});
  server = [](const Exchange&) {
    // The reason is 100000 characters long, of which 40 are kept with the operation.
    return reply(200, R"({"results":[{"op_id":"op","status":"rejected","error":")" + std::string(100000, 'r') + R"("}]})");
  };
  EXPECT_TRUE(round().ok);
  EXPECT_EQ(oplog(), "op:dead:" + std::string(40, 'r'));
}

// A result that would give the row an id beyond the bound of an id repairs
// nothing: the row keeps its own, and the rest of the result settles.
TEST_F(Round, ARepairToAnIdBeyondItsBoundIsRefused) {
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("x")}})});
  ops({title_edit("op", "t", "y")});
  server = [](const Exchange&) {
    // The id offered has 300 characters and is refused, while the version beside it in the same
    // "repaired" object is taken.
    return reply(200, R"({"results":[{"op_id":"op","status":"applied","repaired":{"id":")" + std::string(300, 'i') +
                          R"("},"field_versions":{"title":2}}]})");
  };
  EXPECT_TRUE(round().ok);
  EXPECT_EQ(oplog(), "");
  EXPECT_EQ(stored("SELECT id FROM tasks"), "t");
  EXPECT_EQ(row(EntityKind::Task, "t")->fv.at("title").version, 2);
}

TEST_F(Round, ResultsSettleAndChangesMergeWithTheirCursorInOneCommit) {
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("x")}, {"note", json::Value("")}}),
        make_row(EntityKind::Task, "u", {{"title", json::Value("x")}})});
  // Two edits are sent but only "mine" gets a result; the other result names an operation nobody
  // sent.
  ops({title_edit("mine", "t", "mine"), title_edit("lost", "u", "other")});
  server = [](const Exchange&) {
    return reply(200, R"({"now":"018bcfe568000000",
      "results":[{"op_id":"mine","status":"applied","field_versions":{"title":4},"field_hlc":{"title":"018bcfe568000000"}},
                 {"op_id":"nobody","status":"applied"}],
      "changes":[{"entity_type":"task","entity_id":"t","op":"upsert","fields":{"note":"theirs"},"field_versions":{"note":2}}],
      "cursors":{"S":12},"has_more":false})");
  };
  const SyncOutcome out = round();
  EXPECT_TRUE(out.ok);
  // The result for "nobody" pairs with nothing and so is not counted.
  EXPECT_EQ(out.counters.accepted, 1u);
  EXPECT_EQ(out.counters.pulled, 1u);
  EXPECT_TRUE(out.data_changed);
  // Both loaded operations were sent and the server has no more, so the round ends without waiting
  // for the missing result.
  EXPECT_EQ(oplog(), "lost:inflight") << "an operation without a result stays in flight and goes again";
  const store::Row t = *row(EntityKind::Task, "t");
  EXPECT_EQ(json::to_string(*t.fields.find("note")), R"("theirs")");
  EXPECT_EQ(t.fv.at("title").version, 4);
  EXPECT_EQ(meta().cursors.at("S"), 12);
  // The acked position moves along with the cursor, as the changes before it have been stored.
  EXPECT_EQ(meta().acked.at("S"), 12);
  // The first twelve hex digits of the stamp are its milliseconds; the skew is their distance from
  // the device's time.
  EXPECT_EQ(meta().server_skew_ms, int64_t(0x018bcfe56800) - kFlowNow);
}

TEST_F(Round, AnAnswerWithoutAManifestKeepsTheSharedListsAndTheirChanges) {
  set_meta([](store::SyncMeta& m) {
    m.streams["L"] = store::SyncStream{"L", "e1", std::nullopt, true, MemberRole::Editor};
  });
  rows({make_row(EntityKind::List, "L", {{"title", json::Value("shared")}}),
        make_row(EntityKind::Task, "t", {{"list_id", json::Value("L")}, {"title", json::Value("x")}})});
  server = [](const Exchange& e) {
    // Only exchanges that carry the edit get the answer without a manifest.
    if (e.body.find("ops")->as_array().empty()) return default_answer(e);
    return reply(200, R"({"results":[],"has_more":false})");  // no manifest, and no result: the edit stays
  };
  ops({title_edit("edit", "t", "y")});
  EXPECT_TRUE(round().ok);
  EXPECT_TRUE(meta().streams.contains("L"));
  EXPECT_TRUE(live(EntityKind::List, "L"));
  // No result came for the edit, so it stays in the log and is sent again by the next round, where
  // the membership ends.
  EXPECT_EQ(oplog(), "edit:inflight");

  // An explicit manifest that no longer lists it takes it away.
  server = [](const Exchange&) { return reply(200, R"({"manifest":[],"results":[],"has_more":false})"); };
  EXPECT_TRUE(round().ok);
  EXPECT_FALSE(meta().streams.contains("L"));
  EXPECT_FALSE(live(EntityKind::Task, "t"));
  // Only the ending is compared, which leaves the operation's id out of the check.
  EXPECT_TRUE(oplog().ends_with(":dead:membership_ended")) << "the unsent edit is kept for the user to see";
}

TEST_F(Round, RepeatedPullErrorsRedownloadThreeTimesThenGiveUp) {
  server = [](const Exchange& e) {
    if (e.line() == "POST /v2/sync") return reply(200, R"({"pull_error":{"http":410},"results":[]})");
    return default_answer(e);
  };
  const SyncOutcome out = round();
  EXPECT_EQ(out.error, "resync_loop");
  // Three answers each lead to a download and the fourth reaches the limit before asking for one,
  // hence one sync more than snapshots.
  EXPECT_EQ(requests("POST /v2/sync").size(), 4u);
  EXPECT_EQ(requests("POST /v2/snapshots").size(), 3u);
  // A download of the whole account names no streams and leaves "older_done" out.
  EXPECT_EQ(json::to_string(requests("POST /v2/snapshots")[0].body),
            R"({"replica_id":"r1","sharing_version":1,"want":["open","recent_done"]})");
}

TEST_F(Round, AnUnknownReplicaIsRegisteredAgainAndItsRefusedOperationsGoAgainUnderNewIds) {
  rows({make_row(EntityKind::Task, "t", {{"title", json::Value("x")}}),
        make_row(EntityKind::Task, "u", {{"title", json::Value("y")}})});
  const std::string a = "01890000-0000-7000-8000-0000000000aa";
  ops({title_edit(a, "t", "A"), title_edit("b", "u", "B")});
  server = [&](const Exchange& e) {
    // The old replica is known by its id "r1". Once the device has registered as "r2", the same
    // operation is answered in the ordinary way.
    if (e.line() != "POST /v2/sync" || e.body.find("replica_id")->as_string() != "r1") return default_answer(e);
    return reply(200, R"({"pull_error":{"http":404,"error":"replica_not_found"},"results":[
      {"op_id":")" + a + R"(","status":"rejected","error":"not_found"},{"op_id":"b","status":"applied"}]})");
  };
  EXPECT_TRUE(round().ok);
  EXPECT_EQ(lines(), (std::vector<std::string>{"POST /v2/sync", "POST /v1/replicas", "POST /v2/sync"}));
  EXPECT_EQ(meta().replica_id, "r2");
  const json::Value& again = log[2].body.find("ops")->as_array().at(0);
  // Derived with 0 because the refusal came with the first exchange of the call. A new id makes it
  // a new operation to the server, with the same fields as before.
  EXPECT_EQ(again.find("op_id")->as_string(), derive_op_id(a, 0));
  EXPECT_EQ(again.find("fields")->find("title")->as_string(), "A");
  EXPECT_EQ(oplog(), "") << "b was settled with the first answer, A with the second";
}

TEST_F(Round, NewStreamsAreDownloadedAloneThenTheRoundGoesOn) {
  int syncs = 0;
  server = [&](const Exchange& e) {
    // The counter moves only on sync requests, so the snapshot requests in between do not use up
    // the first answer.
    if (e.line() == "POST /v2/sync" && ++syncs == 1)
      return reply(200, R"({"results":[],"manifest":[{"list_id":"N","role":"editor","access_epoch":"e1","shared":true}],
        "new_streams":["N"],"has_more":false})");
    // The second cursor has a 300-character stream id, to see that a snapshot's cursors are held
    // to the same bound as a sync answer's.
    if (e.line() == "POST /v2/snapshots")
      return reply(200, R"({"snapshot_token":"s","cursors":{"N":4,")" + std::string(300, 'n') + R"(":5}})");
    if (e.method == "GET")
      return reply(200, R"({"rows":[{"entity_type":"list","entity_id":"N","fields":{"title":"joined"},"field_versions":{"title":1}}],"has_more":false})");
    return default_answer(e);
  };
  EXPECT_TRUE(round().ok);
  // The last sync belongs to the same round: after a download of new streams another exchange
  // always follows.
  EXPECT_EQ(lines(), (std::vector<std::string>{"POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/s?limit=500",
                                               "POST /v2/sync"}));
  // For named streams "older_done" is asked for at once, so there is no older tier left to start
  // afterwards.
  EXPECT_EQ(json::to_string(log[1].body),
            R"({"replica_id":"r1","sharing_version":1,"want":["open","recent_done","older_done"],"streams":["N"]})");
  EXPECT_TRUE(live(EntityKind::List, "N"));
  EXPECT_EQ(meta().cursors.at("N"), 4);
  EXPECT_FALSE(meta().cursors.contains(std::string(300, 'n'))) << "a stream id beyond its bound is refused alone";
  EXPECT_EQ(meta().last_synced_at.at("N"), kFlowNow);
  EXPECT_FALSE(meta().older) << "a streams snapshot starts no older tier";
}

// A download of new streams left for a later session, whose snapshot the
// server let expire meanwhile, starts over for those streams only: a
// snapshot of the whole account applied as one of some streams would move
// every cursor past deletes it never brought.
TEST_F(Round, ANewStreamsSnapshotStartedOverAsksForTheSameStreams) {
  set_meta([](store::SyncMeta& m) {
    m.cursors["A"] = 5;
    m.streams["N"] = store::SyncStream{"N", "e1", std::nullopt, true, MemberRole::Editor};
    // A download of kind "streams" under way for "N" only, with the token the server will say has
    // expired.
    m.snapshot = store::Snapshot{"old", std::nullopt, {{"N", 2}}, std::string("streams")};
  });
  server = [&](const Exchange& e) {
    if (e.line() == "GET /v2/snapshots/old?limit=500") return reply(410, R"({"error":"snapshot_expired"})");
    if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":"new","cursors":{"N":4}})");
    if (e.method == "GET") return reply(200, R"({"rows":[],"has_more":false})");
    return default_answer(e);
  };
  // Uses run() because sync_round does not take up a snapshot left from before.
  EXPECT_TRUE(run().ok);
  ASSERT_EQ(requests("POST /v2/snapshots").size(), 1u);
  EXPECT_EQ(json::to_string(requests("POST /v2/snapshots")[0].body),
            R"({"replica_id":"r1","sharing_version":1,"want":["open","recent_done","older_done"],"streams":["N"]})");
  EXPECT_EQ(meta().cursors.at("N"), 4);
  // "A" was not part of the download, so its cursor has to stay where it was.
  EXPECT_EQ(meta().cursors.at("A"), 5);
}

// The server never says it is done, so only the limit on exchanges ends the loop, and the round
// still counts as a success.
TEST_F(Round, MoreFromTheServerMeansAnotherExchangeUpToAThousand) {
  server = [](const Exchange&) { return reply(200, R"({"results":[],"has_more":true})"); };
  EXPECT_TRUE(round().ok);
  EXPECT_EQ(log.size(), 1000u);
}

}  // namespace
}  // namespace bx::sync
