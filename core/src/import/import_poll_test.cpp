/*
 * Drives the import service through its commands, steps and answers, and checks what it stores,
 * sends and asks of the host. The fixture holds one ImportPoll over the harness's store, queue and
 * clock; commands run through run(), argument-free steps through step() and wake(). What they
 * queue gathers in `o`: sent() takes the HTTP requests out and remembers the last one's id, which
 * answer() completes and hands to apply_import_answer. The stored record is compared in its
 * serialized form, while deadlines, holds and counters are read straight from `ip`. A test must
 * read sent() before effects(), which empties the whole list.
 */
#include "import/import_poll.h"

#include <gtest/gtest.h>

#include "command/command.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/key_values.h"
#include "sync/test_support.h"

namespace bx::import {
namespace {

using sync::testing::failed;
using sync::testing::reply;

json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

// Goes through the store's own reader, so a test can write only the fields it cares about, such as
// a version and a job state.
ImportState record(std::string_view text) { return store::read_import_state(parse(text)).value(); }

struct ImportService : sync::testing::Harness {
  // Keeps references to the harness's queue and sync service; these belong to the base class, so
  // they exist before this member is built.
  ImportPoll ip{net, sync};
  // The request answer() will complete next; it is emptied once used.
  std::string last_id;

  // Set before the test body, because a job that becomes done starts a sync.
  void SetUp() override { sync.make_flow = sync::testing::scripted(0); }

  // Writes the record behind the service's back: `poll_deadline`, `key_cancel` and the requests in
  // flight keep their old values, so a test that needs them otherwise sets them itself. A failed
  // assertion here leaves only put(), not the test that called it.
  void put(std::string_view text) {
    auto guard = store->lock();
    ASSERT_TRUE(store::commit_statements(guard.conn(), {store::put_device_value("import", parse(text))}));
  }
  // The stored record in its own form, or "none".
  std::string stored() {
    // The record is read back and serialized again, so a short text given to put() comes out with
    // its unset fields spelled out; compare with an earlier stored(), not with the text that was
    // put.
    auto guard = store->lock();
    auto r = store::load_import_state(guard.conn()).value();
    return r ? json::to_string(store::import_state_to_json(*r)) : "none";
  }

  // The command's type picks the handle overload; the scope lasts for this one call.
  template <class C>
  Status run(const C& command) {
    auto s = scope();
    return ip.handle(s, command);
  }
  // Takes a pointer to any ImportPoll step that needs only a scope, so start, rearm, the timer and
  // the view step run the same way.
  Status step(Status (ImportPoll::*f)(changes::Scope&)) {
    auto s = scope();
    return (ip.*f)(s);
  }
  // The requests sent since the last call; answer() answers the last one.
  std::string sent() {
    // The id is replaced only when there is a new request, so a call that finds nothing leaves the
    // earlier one to be answered.
    if (std::string id = net::testing::last_request_id(o); !id.empty()) last_id = id;
    std::string words = net::testing::request_words(o);
    // Without this the next call would report the same requests again, and effects() would list
    // them too.
    std::erase_if(o.effects, [](const Effect& e) { return std::holds_alternative<effect::Http>(e); });
    return words;
  }
  // The other effects since the last call.
  std::string effects() {
    // HTTP effects are not filtered out here, so an expected empty result also shows that an
    // answer led to no further request, unless sent() took it first.
    std::string words;
    for (const Effect& e : o.effects) {
      words += (words.empty() ? "" : " ") + std::string(effect_name(e));
      if (const auto* u = std::get_if<effect::OpenUrl>(&e)) words += " " + u->url + " " + u->request_id;
    }
    o.effects.clear();
    return words;
  }
  Status answer(const HttpAnswer& a) {
    // Picks up the id of a request the test has not read with sent(); if it has, `last_id` already
    // holds it.
    sent();
    auto s = scope();
    // One completion may yield several results, which are applied in order until one fails. The
    // exchange empties `last_id`, so a second answer() needs a new request or an id set by hand.
    for (const net::HttpResult& r : net.complete(std::exchange(last_id, {}), a, o)) BX_TRY(ip.apply_import_answer(s, r));
    return Ok{};
  }
  // The wake reached the poll's deadline.
  Status wake() {
    // Time moves forward to the deadline, never back when it has already passed. Without a
    // deadline the clock stands still but the step still runs, which lets a test show that nothing
    // is polled.
    if (ip.poll_deadline) clock.now_ms = std::max(clock.now_ms, *ip.poll_deadline);
    return step(&ImportPoll::run_import_poll_timer);
  }
};

// A state that is unknown, not a string or absent reads as a final "failed", so a malformed job
// cannot be polled forever. An empty error code falls back to "failed" too, while "token_gone" is
// kept beside the state "expired".
TEST(ImportRecord, JobStatesAndRevisions) {
  const struct {
    const char* job;
    const char* state;
    bool final_;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"state":"fetching"})", "fetching", false, {}},
      {R"({"state":"done"})", "done", true, {}},
      {R"({"state":"failed","error_code":""})", "failed", true, "failed"},
      {R"({"state":"expired","error_code":"token_gone"})", "expired", true, "token_gone"},
      {R"({"state":"paused"})", "failed", true, "failed"},
      {R"({"state":3})", "failed", true, "failed"},
      {R"({})", "failed", true, "failed"},
  };
  for (const auto& c : cases) {
    const json::Value job = parse(c.job);
    EXPECT_EQ(store::import_job_state(job), c.state) << c.job;
    EXPECT_EQ(store::import_job_is_final(job), c.final_) << c.job;
    EXPECT_EQ(store::import_job_error_code(job), c.error) << c.job;
  }
  // Only an integer that fits a signed 64-bit value counts as a revision, negative ones included;
  // a fraction, 2^64 - 1 and a quoted number all read as 0.
  EXPECT_EQ(import_job_revision(parse(R"({"rev":-3})")), -3);
  EXPECT_EQ(import_job_revision(parse(R"({"rev":1.5})")), 0);
  EXPECT_EQ(import_job_revision(parse(R"({"rev":18446744073709551615})")), 0);
  EXPECT_EQ(import_job_revision(parse(R"({"rev":"7"})")), 0);

  // An import blocks a new start while its job runs or its cancel is unsettled. A stored error
  // frees it even though the job still says "mapping", and a cancel blocks without any job.
  EXPECT_EQ(import_busy_error(std::nullopt), std::nullopt);
  EXPECT_EQ(import_busy_error(record(R"({"v":2,"job":{"state":"mapping"}})")), "import_running");
  EXPECT_EQ(import_busy_error(record(R"({"v":2,"job":{"state":"mapping"},"error":"x"})")), std::nullopt);
  EXPECT_EQ(import_busy_error(record(R"({"v":2,"cancel_requested":true})")), "import_cancelling");
  EXPECT_EQ(import_busy_error(record(R"({"v":2,"job":{"state":"done"}})")), std::nullopt);
}

// Checks the delay by itself, without the service, so the holds of the web session and of a
// waiting start play no part.
TEST(ImportRecord, ThePollBacksOffByWhatTheImportWaitsFor) {
  const auto delay = [](const char* text, std::optional<PendingKeyCancel> kc = {}) {
    return record_poll_delay(record(text), kc);
  };
  EXPECT_EQ(record_poll_delay(std::nullopt, {}), std::nullopt);
  EXPECT_EQ(delay(R"({"v":2,"job":{"state":"awaiting_consent"}})"), 5000);
  EXPECT_EQ(delay(R"({"v":2,"job":{"state":"awaiting_confirm"}})"), 5000);
  // A requested cancel outranks the consent wait: the user is no longer being asked, so the delay
  // is 1500 and not 5000.
  EXPECT_EQ(delay(R"({"v":2,"job":{"state":"awaiting_consent"},"cancel_requested":true})"), 1500);
  EXPECT_EQ(delay(R"({"v":2,"job":{"state":"planning"}})"), 1500);
  EXPECT_EQ(delay(R"({"v":2,"job":{"state":"done"}})"), std::nullopt);
  EXPECT_EQ(delay(R"({"v":2,"job":{"state":"planning"},"error":"network"})"), std::nullopt);
  const char* key_cancel = R"({"v":2,"request_key":"k","cancel_requested":true})";
  // The delay is 2000 doubled for each 404 after the first: 2000, 4000, 8000, and then 16000 is
  // cut to 15000, where it stays for the ninth.
  const std::pair<uint32_t, int64_t> tries[] = {{1, 2000}, {2, 4000}, {3, 8000}, {4, 15000}, {9, 15000}};
  for (const auto& [n, ms] : tries) EXPECT_EQ(delay(key_cancel, PendingKeyCancel{"k", 0, n}), ms) << n;
  // Tries counted for another key do not slow this one down; it gets the plain 1500, as it does
  // before any 404.
  EXPECT_EQ(delay(key_cancel, PendingKeyCancel{"other", 0, 3}), 1500);
  EXPECT_EQ(delay(key_cancel), 1500);
}

// Start, consent, exchange, polls, confirm and the end, with the paths the
// server is asked on.
TEST_F(ImportService, AnImportRunsFromConnectToDone) {
  // The 70-character id is cut to 64 for the request key, the empty time zone becomes "UTC" and
  // the empty return address is left out of the body.
  ASSERT_TRUE(run(cmd::ImportStart{std::string(70, 'r'), "", "", true}));
  const std::string key(64, 'r');
  EXPECT_EQ(sent(), R"(POST /v1/imports/mstodo/connect {"tz":"UTC","request_key":")" + key + R"(","label_colors":true})");
  EXPECT_EQ(stored(), R"({"v":2,"state":null,"job_id":null,"job":null,"rev":0,"cancel_requested":false,"seen":false,"error":null,"authorize_url":null,"request_key":")" + key + R"("})");
  // The record has no job yet, but the connect in flight already refuses a second start.
  EXPECT_EQ(run(cmd::ImportStart{"other", "", "UTC", false}).error(), DomainError::invalid("import_connecting"));
  // The key is checked before the running import is, or this would say "import_connecting" as
  // well. As a path segment ".." would mean the parent path.
  EXPECT_EQ(run(cmd::ImportStart{"..", "", "UTC", false}).error(), DomainError::invalid("request_id"))
      << "a key that cannot name the import in a path";

  // No token in the body: it comes from the consent page's query.
  ASSERT_TRUE(answer(reply(200, R"({"authorize_url":"https://consent.example/a?x=1&state=t%2F1#f"})")));
  EXPECT_EQ(effects(), "open_url https://consent.example/a?x=1&state=t%2F1#f " + key);
  // The token is decoded from "t%2F1" to "t/1" and stops before the fragment, while the page's
  // address is kept as it came. The job is made up here as awaiting consent, with revision 0,
  // until the server sends a real one.
  EXPECT_EQ(stored(), R"({"v":2,"state":"t/1","job_id":null,"job":{"state":"awaiting_consent"},"rev":0,"cancel_requested":false,"seen":false,"error":null,"authorize_url":"https://consent.example/a?x=1&state=t%2F1#f","request_key":")" + key + R"("})");
  EXPECT_EQ(ip.poll_deadline, clock.now_ms + 5000);

  // The stored page is opened again, this time under the reopening command's own id instead of the
  // request key.
  ASSERT_TRUE(run(cmd::ImportReopen{"again"}));
  EXPECT_EQ(effects(), "open_url https://consent.example/a?x=1&state=t%2F1#f again");
  // A callback whose token is not the record's is accepted as a command but sends nothing, so it
  // cannot move this import on.
  ASSERT_TRUE(run(cmd::ImportCallback{"c", "brenvox://import/callback?state=wrong&code=c"}));
  EXPECT_EQ(sent(), "");
  // With both an error and a code in the query, only the code is sent.
  ASSERT_TRUE(run(cmd::ImportCallback{"c", "brenvox://import/callback?state=t%2F1&error=e&code=c1"}));
  EXPECT_EQ(sent(), R"(POST /v1/imports/mstodo/exchange {"state":"t/1","code":"c1"})");
  ASSERT_TRUE(answer(reply(200, R"({"id":"j1","rev":1,"state":"fetching"})")));
  EXPECT_NE(stored().find(R"("job_id":"j1","job":{"id":"j1","rev":1,"state":"fetching"},"rev":1)"), std::string::npos);
  EXPECT_NE(stored().find(R"("authorize_url":null)"), std::string::npos);
  EXPECT_EQ(ip.poll_deadline, clock.now_ms + 1500);

  // The job now has the id "j1", but the path still goes by the token, encoded again as "t%2F1".
  ASSERT_TRUE(wake());
  EXPECT_EQ(sent(), "GET /v1/imports/by-state/t%2F1");
  ASSERT_TRUE(answer(reply(200, R"({"id":"j1","rev":3,"state":"awaiting_confirm"})")));
  ASSERT_TRUE(run(cmd::ImportConfirm{"c"}));
  EXPECT_EQ(sent(), "POST /v1/imports/by-state/t%2F1/confirm");
  ASSERT_TRUE(answer(reply(200, R"({"id":"j1","rev":4,"state":"applying"})")));
  ASSERT_TRUE(wake());
  // Still zero after the applying answer: only the step to done starts a sync.
  EXPECT_EQ(sync.session_seq, 0u);
  ASSERT_TRUE(answer(reply(200, R"({"id":"j1","rev":5,"state":"done"})")));
  EXPECT_EQ(sync.session_seq, 1u) << "a finished import syncs";
  EXPECT_EQ(ip.poll_deadline, std::nullopt);
  // No deadline is left, so the clock stays and the timer step must send nothing.
  ASSERT_TRUE(wake());
  EXPECT_EQ(sent(), "");

  // Dismissing a finished import keeps the record and marks it seen; one that ended in an error is
  // deleted instead, as the signed-out test shows.
  ASSERT_TRUE(run(cmd::ImportDismiss{"d"}));
  EXPECT_NE(stored().find(R"("seen":true)"), std::string::npos);
  EXPECT_TRUE(run(cmd::ImportStart{"next", "", "UTC", false})) << "a finished import makes way for the next";
}

// The request key stays null because no connect went out, so nothing is left that an answer could
// match or a cancel could name.
TEST_F(ImportService, AStartWhileSignedOutStoresTheErrorAndSendsNothing) {
  net.set_tokens(std::nullopt);
  ASSERT_TRUE(run(cmd::ImportStart{"r", "", "UTC", false}));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(stored(), R"({"v":2,"state":null,"job_id":null,"job":null,"rev":0,"cancel_requested":false,"seen":false,"error":"signed_out","authorize_url":null,"request_key":null})");
  ASSERT_TRUE(run(cmd::ImportDismiss{"d"}));
  EXPECT_EQ(stored(), "none");
}

// The connect's answers, each from a fresh start (and a cancel asked before
// it came when `cancel` is set).
TEST_F(ImportService, ConnectAnswers) {
  // A consent page that is not https ends the import, and an answer naming another request key is
  // ignored. With a cancel asked, a 503 leaves the record waiting while a 400 deletes it, so the
  // same failure can mean different things depending on `cancel`.
  const struct {
    HttpAnswer answer;
    bool cancel;
    const char* after;  // the stored error, "none" when deleted, "-" when unchanged
  } cases[] = {
      {reply(200, R"({"authorize_url":"http://consent.example/a?state=s"})"), false, "unavailable"},
      {reply(200, R"({"request_key":"other","authorize_url":"https://c.example/?state=s"})"), false, "-"},
      {reply(503), false, "unavailable"},
      {reply(403, R"({"error":"account_deleted"})"), false, "account_deleted"},
      {reply(503), true, "-"},
      {reply(400), true, "none"},
      {failed(), false, "network"},
  };
  for (const auto& c : cases) {
    // An empty record replaces what the last case left, so the start is not refused as busy; the
    // service object itself is shared by the cases.
    put(R"({"v":2})");
    ASSERT_TRUE(run(cmd::ImportStart{"k", "", "UTC", false}));
    if (c.cancel) {
      ASSERT_TRUE(run(cmd::ImportCancel{"c"}));
    }
    sent();
    // Taken after the start and any cancel, so "-" means that the connecting or cancelling record
    // survived the answer, not that there was none.
    const std::string before = stored();
    ASSERT_TRUE(answer(c.answer));
    const std::string after = stored();
    if (std::string_view(c.after) == "-") {
      EXPECT_EQ(after, before) << c.answer.body;
    } else if (std::string_view(c.after) == "none") {
      EXPECT_EQ(after, "none") << c.answer.body;
    } else {
      EXPECT_NE(after.find(std::string(R"("error":")") + c.after + "\""), std::string::npos) << c.answer.body << after;
    }
    EXPECT_EQ(effects(), "") << c.answer.body;
    auto guard = store->lock();
    ASSERT_TRUE(store::commit_statements(guard.conn(), {store::delete_device_value("import")}));
  }
}

// An answer whose job, job id, token or consent page would take the record
// past its bound is refused as an unusable one: the import ends
// "unavailable" (a cancelling one is let go), and what is stored stays
// small. Up to the bound the answer is kept.
TEST_F(ImportService, AnAnswerTooLargeToKeepIsRefused) {
  // `big` alone fills the record's whole bound, so any field holding it goes over; `fits` leaves
  // 1000 bytes for the other fields.
  const std::string big(store::kImportStateMaxBytes, 'x'), fits(store::kImportStateMaxBytes - 1000, 'x');
  const char* running = R"({"v":2,"state":"t","job":{"rev":5,"state":"fetching"},"rev":5})";
  const char* cancelling = R"({"v":2,"request_key":"k","cancel_requested":true})";
  const struct {
    const char* record;  // none: a fresh start
    ImportRequestKind kind;
    std::string body;
    const char* after;  // the stored error, "none" when deleted, "kept" when the answer was taken
  } cases[] = {
      {nullptr, ImportRequestKind::Connect, R"({"job":{"id":"j","state":"fetching","error_code":")" + big + R"("}})",
       "unavailable"},
      {nullptr, ImportRequestKind::Connect, R"({"job":{"id":")" + big + R"(","state":"fetching"}})", "unavailable"},
      {nullptr, ImportRequestKind::Connect, R"({"authorize_url":"https://consent.example/?state=s&x=)" + big + R"("})",
       "unavailable"},
      {nullptr, ImportRequestKind::Connect, R"({"state":")" + big + R"(","authorize_url":"https://consent.example/"})",
       "unavailable"},
      {nullptr, ImportRequestKind::Connect, R"({"job":{"id":"j","state":"fetching","error_code":")" + fits + R"("}})",
       "kept"},
      {running, ImportRequestKind::Poll, R"({"rev":6,"state":"fetching","applied_seqs":{"a":")" + big + R"("}})",
       "unavailable"},
      {running, ImportRequestKind::Poll, R"({"id":")" + big + R"(","rev":6,"state":"failed"})", "unavailable"},
      {running, ImportRequestKind::Poll, R"({"rev":6,"state":"fetching","applied_seqs":{"a":")" + fits + R"("}})",
       "kept"},
      {cancelling, ImportRequestKind::CancelByKey, R"({"id":"j","state":"fetching","error_code":")" + big + R"("})",
       "none"},
  };
  for (const auto& c : cases) {
    const std::string what = c.body.substr(0, 60);
    if (c.record) {
      put(c.record);
      auto s = scope();
      if (c.kind == ImportRequestKind::CancelByKey) {
        ASSERT_TRUE(ip.cancel_import_by_key(s, "k"));
      } else {
        // The method does not matter here: the answer is applied by the request's kind, not by how
        // it was sent.
        ASSERT_TRUE(ip.send_import_job_request(s, c.kind, record(c.record), "GET", ""));
      }
    } else {
      put(R"({"v":2})");
      ASSERT_TRUE(run(cmd::ImportStart{"k", "", "UTC", false}));
    }
    ASSERT_TRUE(answer(reply(200, c.body))) << what;
    const std::string after = stored();
    if (std::string_view(c.after) == "none") {
      EXPECT_EQ(after, "none") << what;
    } else if (std::string_view(c.after) == "kept") {
      EXPECT_NE(after.find(fits), std::string::npos) << what;
      EXPECT_NE(after.find(R"("error":null)"), std::string::npos) << what;
    } else {
      EXPECT_NE(after.find(std::string(R"("error":")") + c.after + "\""), std::string::npos) << what;
      // The oversized value must not slip in beside the error: what remains is the small record
      // with its code.
      EXPECT_LT(after.size(), 1000u) << what;
    }
    EXPECT_EQ(effects(), "") << what << ": no consent page is opened";
    sent();
  }
}

// In cookie mode a "csrf_failed" is not an import error: the connect is saved, the host is asked
// to reload, and the record stays free of an error meanwhile.
TEST_F(ImportService, ARefusedWebSessionReloadsOnceAndTheConnectGoesAgain) {
  net.mode = net::AuthMode::Cookie;
  net.web_session_ready = true;
  ASSERT_TRUE(run(cmd::ImportStart{"k", "", "UTC", false}));
  ASSERT_TRUE(answer(reply(403, R"({"error":"csrf_failed"})")));
  EXPECT_EQ(effects(), "reload_web_session");
  EXPECT_TRUE(ip.start_pending);
  EXPECT_NE(stored().find(R"("error":null)"), std::string::npos);
  // The waiting start holds the poll at 5000 ms; the record alone would not be asked about sooner.
  EXPECT_EQ(ip.poll_deadline, clock.now_ms + 5000);
  // Rearming makes the poll due, and that wake sends the saved connect with the same request key
  // instead of polling a job.
  ASSERT_TRUE(step(&ImportPoll::rearm_import_poll));  // the new web session
  ASSERT_TRUE(wake());
  EXPECT_EQ(sent(), R"(POST /v1/imports/mstodo/connect {"tz":"UTC","request_key":"k"})");
  EXPECT_FALSE(ip.start_pending);
}

// A job is taken only if it is the record's own and not older: revision 4 against the stored 5
// changes nothing, nor does another id with revision 9. For a poll, 404 and 422 end the import
// while 429 and 500 leave it to the next poll; a failed confirm changes nothing. An exchange
// answered 404 polls the job at once.
TEST_F(ImportService, JobAnswers) {
  // There is no token, so paths go by the id, whose space must appear as "%20".
  const char* running = R"({"v":2,"job_id":"j 1","job":{"id":"j 1","rev":5,"state":"fetching"},"rev":5})";
  const struct {
    ImportRequestKind kind;
    HttpAnswer answer;
    const char* after;  // the stored error, "-" when unchanged
    const char* next;   // the request sent at once
  } cases[] = {
      {ImportRequestKind::Poll, reply(200, R"({"id":"j 1","rev":4,"state":"planning"})"), "-", ""},
      {ImportRequestKind::Poll, reply(200, R"({"id":"other","rev":9,"state":"done"})"), "-", ""},
      {ImportRequestKind::Poll, reply(422), "unavailable", ""},
      {ImportRequestKind::Poll, reply(429), "-", ""},
      {ImportRequestKind::Poll, reply(404), "not_found", ""},
      {ImportRequestKind::Poll, reply(500), "-", ""},
      {ImportRequestKind::Confirm, reply(422), "-", ""},
      {ImportRequestKind::Confirm, failed(), "-", ""},
      {ImportRequestKind::Exchange, reply(404), "-", "GET /v1/imports/j%201"},
  };
  for (const auto& c : cases) {
    put(running);
    const std::string before = stored();
    auto s = scope();
    ASSERT_TRUE(ip.send_import_job_request(s, c.kind, record(running), "POST", ""));
    ASSERT_TRUE(answer(c.answer));
    const std::string after = stored();
    if (std::string_view(c.after) == "-") {
      EXPECT_EQ(after, before) << c.answer.body;
    } else {
      EXPECT_NE(after.find(std::string(R"("error":")") + c.after + "\""), std::string::npos) << c.answer.body;
    }
    EXPECT_EQ(sent(), c.next) << c.answer.body;
    // a poll answered with its own request's failure waits
    EXPECT_FALSE(ip.import_reauth);
  }
  put(running);
  auto s = scope();
  ASSERT_TRUE(ip.send_import_job_request(s, ImportRequestKind::Poll, record(running), "GET", ""));
  ASSERT_TRUE(answer(reply(409)));
  // Due now, not after the usual 1500 ms for a running job.
  EXPECT_EQ(ip.poll_deadline, clock.now_ms) << "a conflict polls again at once";
}

// Until the cancel settles the record stays and refuses a new start; the job's "cancelled" state
// then deletes it along with the poll's deadline.
TEST_F(ImportService, ACancelSettlesWithTheServer) {
  put(R"({"v":2,"job_id":"j","job":{"id":"j","rev":1,"state":"fetching"},"rev":1})");
  ASSERT_TRUE(run(cmd::ImportCancel{"c"}));
  EXPECT_EQ(sent(), "POST /v1/imports/j/cancel");
  EXPECT_EQ(run(cmd::ImportStart{"k", "", "UTC", false}).error(), DomainError::invalid("import_cancelling"));
  // the poll's answer still cancels while the cancel is out: no second cancel
  ASSERT_TRUE(answer(reply(200, R"({"id":"j","rev":2,"state":"cancelled"})")));
  EXPECT_EQ(stored(), "none");
  EXPECT_EQ(ip.poll_deadline, std::nullopt);
}

// A cancel before the server named the job goes by the request key; the
// server may not know the key yet, and is asked again with a growing delay
// until 90 s after its first 404.
TEST_F(ImportService, ACancelByKeyIsGivenUpNinetySecondsAfterItsFirst404) {
  put(R"({"v":2,"request_key":"k/1","cancel_requested":true})");
  std::vector<int64_t> delays;  // of the next poll, planned as each cancel is sent
  for (int i = 0; i < 5; ++i) {
    // Makes the poll due without moving the clock, so the times below come only from the 20 s
    // steps.
    ip.poll_deadline = clock.now_ms;
    ASSERT_TRUE(wake());
    EXPECT_EQ(sent(), "POST /v1/imports/by-key/k%2F1/cancel");
    delays.push_back(*ip.poll_deadline - clock.now_ms);
    // Each 404 arrives 20 s after its cancel: the first at 20 s, the fifth at 100 s, which is 80 s
    // later and still within the 90 s limit.
    clock.now_ms += 20000;
    ASSERT_TRUE(answer(reply(404)));
  }
  // The first delay is planned before any 404, hence 1500; the next four follow one to four tries.
  EXPECT_EQ(delays, (std::vector<int64_t>{1500, 2000, 4000, 8000, 15000}));
  EXPECT_EQ(ip.key_cancel->tries, 5u);
  EXPECT_NE(stored(), "none") << "80 s after the first 404";
  ip.poll_deadline = clock.now_ms;
  ASSERT_TRUE(wake());
  // The sixth 404 comes at 120 s, 100 s after the first and past the limit, so the cancel counts
  // as settled and the record goes.
  clock.now_ms += 20000;
  ASSERT_TRUE(answer(reply(404)));
  EXPECT_EQ(stored(), "none");
}

TEST_F(ImportService, ADoneJobSyncsOnceAndAStaleRevisionKeepsTheFinalJob) {
  put(R"({"v":2,"job_id":"j","job":{"id":"j","rev":3,"state":"applying"},"rev":3})");
  const json::Value done = parse(R"({"id":"j","rev":4,"state":"done"})");
  auto s = scope();
  // Reads the record afresh on each call, so every step below starts from what the one before it
  // saved.
  auto load = [&] { return current_import_state(s).value().value(); };
  ASSERT_TRUE(ip.apply_import_job(s, load(), done));
  EXPECT_EQ(sync.session_seq, 1u);
  o.changed.clear();
  // The same job again is neither newly done nor a change, so it must cause no second sync and no
  // write.
  ASSERT_TRUE(ip.apply_import_job(s, load(), done));
  EXPECT_EQ(sync.session_seq, 1u);
  EXPECT_TRUE(o.changed.empty()) << "nothing changed, nothing saved";

  // The cancel and the page are set only on this copy, not in the store. Revision 2 is older than
  // the final revision 4, so the stored job wins, but the cancel is settled and the page dropped
  // all the same.
  ImportState r = load();
  r.cancel_requested = true;
  r.authorize_url = "https://x";
  ASSERT_TRUE(ip.apply_import_job(s, r, parse(R"({"id":"j","rev":2,"state":"failed"})")));
  EXPECT_EQ(load().job, done);
  EXPECT_FALSE(load().cancel_requested);
  EXPECT_EQ(load().authorize_url, std::nullopt);
}

// A "network" error passes while the job runs, since the next poll may succeed. "unavailable" ends
// it and drops the consent page; for a cancelling import "not_found" leaves nothing to cancel, so
// the record is deleted.
TEST_F(ImportService, ErrorsWhileRunningAreKeptOnlyWhenTheyEndTheJob) {
  const char* running = R"({"v":2,"job_id":"j","job":{"state":"planning"},"authorize_url":"https://x"})";
  put(running);
  const std::string before = stored();
  auto s = scope();
  ASSERT_TRUE(ip.apply_import_error(s, "network"));
  EXPECT_EQ(stored(), before);
  ASSERT_TRUE(ip.apply_import_error(s, "unavailable"));
  EXPECT_NE(stored().find(R"("error":"unavailable","authorize_url":null)"), std::string::npos);
  put(R"({"v":2,"job_id":"j","job":{"state":"planning"},"cancel_requested":true})");
  ASSERT_TRUE(ip.apply_import_error(s, "not_found"));
  EXPECT_EQ(stored(), "none");
}

TEST_F(ImportService, ARefreshIsAnsweredByTheNextApplicableAnswer) {
  put(R"({"v":2,"job_id":"j","job":{"state":"done"}})");
  ASSERT_TRUE(run(cmd::ImportRefresh{"r"}));
  EXPECT_EQ(ip.answered_seq, ip.refresh_seq) << "nothing to ask about a finished import";
  // The import view shows both counters: the pump names it when they move.
  o.changed.clear();
  // The first step reports the moved counters and remembers them; the second finds them unchanged
  // and must stay silent.
  ASSERT_TRUE(step(&ImportPoll::follow_import_view));
  EXPECT_EQ(o.changed, std::vector<ViewKey>{ViewKey::of(ViewKind::Import)});
  o.changed.clear();
  ASSERT_TRUE(step(&ImportPoll::follow_import_view));
  EXPECT_TRUE(o.changed.empty());

  put(R"({"v":2,"state":"t","job":{"state":"awaiting_consent"}})");
  ASSERT_TRUE(run(cmd::ImportCallback{"c", "/import/callback?state=t&code=c"}));
  ASSERT_EQ(sent(), R"(POST /v1/imports/mstodo/exchange {"state":"t","code":"c"})");
  const std::string exchange = last_id;
  // The exchange went out when one refresh had been received; this is the second, so the
  // exchange's answer can cover only the first.
  ASSERT_TRUE(run(cmd::ImportRefresh{"r"}));
  EXPECT_EQ(sent(), "") << "the exchange's answer serves the refresh";
  EXPECT_TRUE(ip.refresh_asked);
  EXPECT_LT(ip.answered_seq, ip.refresh_seq);
  // Names the exchange as the request to answer, whatever was sent since.
  last_id = exchange;
  ASSERT_TRUE(answer(reply(200, R"({"id":"j","rev":1,"state":"fetching"})")));
  // The second refresh is still open after the exchange's answer, so a poll goes at once; it
  // carries the counter 2, and its answer closes the refresh.
  EXPECT_EQ(sent(), "GET /v1/imports/by-state/t") << "the refresh asked after the exchange polls";
  ASSERT_TRUE(answer(reply(200, R"({"id":"j","rev":2,"state":"planning"})")));
  EXPECT_EQ(ip.answered_seq, ip.refresh_seq);
  EXPECT_FALSE(ip.refresh_asked);
}

// A 2xx that is no job (a captive portal's page, a cut body) is no answer:
// the record stays, the refresh it would answer stays open, and a connect
// answered so ends as unavailable.
TEST_F(ImportService, APageThatIsNoJobIsNoAnswer) {
  const char* running = R"({"v":2,"job_id":"j","job":{"id":"j","rev":5,"state":"fetching"},"rev":5})";
  put(running);
  const std::string before = stored();
  ASSERT_TRUE(run(cmd::ImportRefresh{"r"}));
  ASSERT_EQ(sent(), "GET /v1/imports/j");
  ASSERT_TRUE(answer(reply(200, "<html>Sign in to the network</html>")));
  EXPECT_EQ(stored(), before);
  EXPECT_LT(ip.answered_seq, ip.refresh_seq);

  put(R"({"v":2})");
  ASSERT_TRUE(run(cmd::ImportStart{"k", "", "UTC", false}));
  sent();
  // The body breaks off inside the job and does not parse. A running import can wait for its next
  // poll, but a connect has no job to ask about, so it ends.
  ASSERT_TRUE(answer(reply(200, R"({"job":{"id":)")));
  EXPECT_NE(stored().find(R"("error":"unavailable")"), std::string::npos) << stored();
}

// A finished import's card lists the sidebar's lists and Today's picks from
// the store until it is dismissed: the pump names it with the lists or All,
// which every change of a task's view names.
TEST_F(ImportService, AFinishedImportsCardFollowsTheListsAndTasks) {
  const struct {
    const char* record;
    ViewKind named;
    bool follows;
  } cases[] = {
      {R"({"v":2,"job_id":"j","job":{"state":"done"}})", ViewKind::All, true},
      {R"({"v":2,"job_id":"j","job":{"state":"done"}})", ViewKind::Lists, true},
      {R"({"v":2,"job_id":"j","job":{"state":"done"}})", ViewKind::Settings, false},
      {R"({"v":2,"job_id":"j","job":{"state":"done"},"seen":true})", ViewKind::All, false},
      {R"({"v":2,"job_id":"j","job":{"state":"planning"}})", ViewKind::All, false},
      {R"({"v":2,"job_id":"j","job":{"state":"done"},"error":"network"})", ViewKind::All, false},
  };
  // Settles the remembered counters and sign-in answer first, so that below the import view can be
  // named only because of the views put into `changed`.
  ASSERT_TRUE(step(&ImportPoll::follow_import_view));
  for (const auto& c : cases) {
    put(c.record);
    // Stands for a command that changed just this view; the step reads the list and may add the
    // import view to it.
    o.changed = {ViewKey::of(c.named)};
    ASSERT_TRUE(step(&ImportPoll::follow_import_view));
    const bool named = std::find(o.changed.begin(), o.changed.end(), ViewKey::of(ViewKind::Import)) != o.changed.end();
    EXPECT_EQ(named, c.follows) << c.record << " with " << view_kind_name(c.named);
  }
}

TEST_F(ImportService, APollWhileSignedOutIsHeldUntilTheSessionReturns) {
  put(R"({"v":2,"job_id":"j","job":{"state":"planning"}})");
  // At engine start the poll is due now, not after the 1500 ms a running job would otherwise wait.
  ASSERT_TRUE(step(&ImportPoll::start_import_poll));
  EXPECT_EQ(ip.poll_deadline, clock.now_ms);
  const auto tokens = net.tokens;
  net.set_tokens(std::nullopt);
  // The deadline has passed but the account is not ready, so the step holds the poll. Keeping the
  // deadline lets it run as soon as the hold is lifted.
  ASSERT_TRUE(wake());
  EXPECT_TRUE(ip.poll_blocked);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(ip.poll_deadline, clock.now_ms) << "the deadline stays";
  auto s = scope();
  EXPECT_TRUE(ip.import_needs_sign_in(s).value());
  net.set_tokens(tokens);
  // Signing in again does not lift the hold by itself in this test; the rearm clears it, and the
  // next wake sends the poll.
  ASSERT_TRUE(step(&ImportPoll::rearm_import_poll));
  EXPECT_FALSE(ip.poll_blocked);
  ASSERT_TRUE(wake());
  EXPECT_EQ(sent(), "GET /v1/imports/j");
}

}  // namespace
}  // namespace bx::import
