/*
 * Drives the sharing service through its commands and checks three outputs: the requests it sends,
 * the views it marks and the state it keeps. A test runs a command, reads what was sent, then
 * answers that request; the answer goes through the queue to apply_membership_answer, which may
 * send a follow-up that the next read shows. Requests and marks collect in the harness's shared
 * outcome until a helper takes them, so the order of these reads matters. Members, tasks and
 * account data live in the harness's store, where tests seed them before a command and look at
 * them after an answer.
 */
#include "sharing/sharing.h"

#include <gtest/gtest.h>

#include "changes/test_support.h"
#include "command/command.h"
#include "store/members_cache.h"
#include "store/row_test_support.h"
#include "sync/test_support.h"

namespace bx::sharing {
namespace {

using sync::testing::failed;
using sync::testing::reply;

// Puts the service on top of the sync harness, which supplies the store, the clock, the request
// queue and the outcome that scopes write to. The service keeps references to the harness's queue
// and sync service, so a test can change sign-in state there and the service sees it at once.
struct SharingService : sync::testing::Harness {
  Sharing sh{net, sync};
  // Id of the newest request not yet answered. It outlives the clearing of the effects, so a test
  // may read the sent requests first and still answer the last one.
  std::string last_id;

  void SetUp() override {
    // A fixed clock makes join deadlines exact: a join answered now expires at 1000 + 15000 =
    // 16000.
    clock.now_ms = 1000;
    sync.make_flow = sync::testing::scripted(0);  // a kick shows as a sync report
    // A leave addresses the user's own membership, so the account needs a user id; "me" is the
    // path segment the leave requests end in.
    set_meta([](store::SyncMeta& m) { m.user = store::User{"me", "me@example.test"}; });
  }

  // Seeds the store directly, without a command, so it marks no view and sends nothing. It returns
  // void because ASSERT_TRUE needs that; a failed commit ends only this helper, not the test that
  // called it.
  void cache(const std::string& list_id, std::vector<store::ListMember> members) {
    auto guard = store->lock();
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::replace_members_statements(list_id, members)));
  }
  // Gives the cached members as "user:epoch" words, with "-" for a member without an epoch, so one
  // string comparison checks both who is cached and which epoch a later request would carry.
  std::string cached(const std::string& list_id) {
    auto guard = store->lock();
    std::string out;
    const std::vector<store::ListMember> members = store::load_list_members(guard.conn(), list_id).value();
    for (const store::ListMember& m : members)
      out += (out.empty() ? "" : " ") + m.user_id + ":" + m.access_epoch.value_or("-");
    return out;
  }

  // Each command gets a scope of its own. The status is returned unchecked, so that tests can also
  // look at the error of a refused command.
  template <class C>
  Status run(const C& command) {
    auto s = scope();
    return sh.handle(s, command);
  }

  // The requests sent since the last call; the last one is the one answer() answers.
  std::string sent() {
    // The id must be read before the effects are cleared. When nothing new was sent, the earlier
    // id stays, which lets answer() call this again after a test already did.
    if (std::string id = net::testing::last_request_id(o); !id.empty()) last_id = id;
    std::string words = net::testing::request_words(o);
    o.effects.clear();
    return words;
  }
  // The views marked since the last call.
  std::string marked() { return changes::testing::names(std::exchange(o.changed, {})); }
  // Answers the last request sent.
  Status answer(const HttpAnswer& a) {
    // Picks up the id of a request the test did not look at, and clears the old effects, so that
    // whatever sent() returns afterwards was caused by the answer.
    sent();
    auto s = scope();
    // Completing a request can yield several results, and each is applied in turn; the first error
    // ends the loop. Taking the id out means one request cannot be answered twice.
    for (const net::HttpResult& r : net.complete(std::exchange(last_id, {}), a, o)) BX_TRY(sh.apply_membership_answer(s, r));
    return Ok{};
  }
};

TEST_F(SharingService, ALoadReplacesTheCachedMembers) {
  cache("L", {{"old", "Old", MemberRole::Editor, "2020", "e0"}});
  // A last sync at 0 ms has to come out as the start of the Unix epoch in the loaded state's text
  // form, checked below.
  set_meta([](store::SyncMeta& m) { m.last_synced_at["L"] = 0; });
  ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
  EXPECT_EQ(sent(), "GET /v1/lists/L/sharing");
  EXPECT_EQ(marked(), "list_sharing:L");
  EXPECT_TRUE(sh.entries["L"].loading);

  // The second member has no epoch, which is accepted and cached as absent ("u2:-"). The member
  // "old" is not in the answer and must go, since an answer replaces the cache and is not merged
  // into it.
  ASSERT_TRUE(answer(reply(200, R"({"members":[{"user_id":"u1","role":"owner","access_epoch":"e1"},
                                                {"user_id":"u2","role":"editor"}],"shared":true})")));
  EXPECT_EQ(cached("L"), "u1:e1 u2:-");
  EXPECT_EQ(marked(), "list:L any_task list_sharing:L");
  const ListSharingEntry& e = sh.entries["L"];
  EXPECT_FALSE(e.loading);
  ASSERT_TRUE(e.state);
  EXPECT_TRUE(e.state->shared);
  EXPECT_EQ(e.state->last_synced_at, "1970-01-01T00:00:00.000Z");

  // An empty member array is a valid answer and empties the cache, unlike the failed load that
  // follows, which leaves the state alone.
  ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
  ASSERT_TRUE(answer(reply(200, R"({"members":[]})")));
  EXPECT_EQ(cached("L"), "");

  ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
  ASSERT_TRUE(answer(failed()));
  EXPECT_EQ(sh.entries["L"].error, "network");
  EXPECT_TRUE(sh.entries["L"].state) << "a failed load keeps the last state";
}

// Ids from commands become path segments; one that would move the request
// elsewhere refuses the command before anything changes.
TEST_F(SharingService, IdsThatAreNoPathSegmentAreRefused) {
  EXPECT_EQ(run(cmd::LoadListSharing{".."}).error(), DomainError::invalid("list_id"));
  EXPECT_EQ(run(cmd::RemoveMember{"L", "."}).error(), DomainError::invalid("user_id"));
  // An empty id is refused too: as a segment it would leave the path ending at the collection
  // instead of naming one link.
  EXPECT_FALSE(run(cmd::LimitShareLink{"L", ""}));
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(sh.entries.empty());
  // Awkward but usable ids are escaped, so "a/b" stays one segment as "a%2Fb". The request is a
  // load and not a removal because no epoch is cached for this member.
  ASSERT_TRUE(run(cmd::RemoveMember{"a/b", "c d"}));
  EXPECT_EQ(sent(), "GET /v1/lists/a%2Fb/sharing");
}

TEST_F(SharingService, MemberRequestsCarryTheMembersOwnEpoch) {
  cache("L", {{"u1", "Ann", MemberRole::Editor, "2020", "e1"}});
  ASSERT_TRUE(run(cmd::ChangeMemberRole{"L", "u1", MemberRole::Viewer}));
  EXPECT_EQ(sent(), R"(PATCH /v1/lists/L/members/u1 {"role":"viewer","access_epoch":"e1"})");
  // Sending a role change marks no view, as nothing shown has changed yet; the new role arrives
  // with the load that follows the answer.
  EXPECT_EQ(marked(), "");
  ASSERT_TRUE(answer(reply(200, "{}")));
  EXPECT_EQ(sent(), "GET /v1/lists/L/sharing");
  EXPECT_EQ(sync.session_seq, 1u) << "a sharing change syncs";

  // The load after the role change is still unanswered, so the cache holds "e1" and the removal
  // uses it. A removal has no body here and carries the epoch as a header.
  ASSERT_TRUE(run(cmd::RemoveMember{"L", "u1"}));
  EXPECT_EQ(sent(), "DELETE /v1/lists/L/members/u1 X-Access-Epoch=e1");
}

// A stale epoch reloads the list once and tries again with the reloaded
// epoch; a second refusal is final.
TEST_F(SharingService, AStaleEpochIsReloadedAndTriedOnce) {
  cache("L", {{"u1", "Ann", MemberRole::Editor, "2020", "e1"}});
  ASSERT_TRUE(run(cmd::RemoveMember{"L", "u1"}));
  EXPECT_EQ(sent(), "DELETE /v1/lists/L/members/u1 X-Access-Epoch=e1");
  ASSERT_TRUE(answer(reply(409, R"({"error":"invalid_epoch"})")));
  EXPECT_EQ(sent(), "GET /v1/lists/L/sharing");
  // The first refusal is not shown as an error, because the change is still under way and waits
  // for the reload.
  EXPECT_FALSE(sh.entries["L"].error);
  // The reloaded members must reach the cache before the removal is repeated; otherwise it would
  // go out with "e1" again and be refused for the same reason.
  ASSERT_TRUE(answer(reply(200, R"({"members":[{"user_id":"u1","role":"editor","access_epoch":"e2"}]})")));
  EXPECT_EQ(sent(), "DELETE /v1/lists/L/members/u1 X-Access-Epoch=e2");
  ASSERT_TRUE(answer(reply(409, R"({"error":"invalid_epoch"})")));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(sh.entries["L"].error, "invalid_epoch");
}

TEST_F(SharingService, AMemberWithoutEpochIsLookedUpOnce) {
  ASSERT_TRUE(run(cmd::RemoveMember{"L", "u9"}));
  EXPECT_EQ(sent(), "GET /v1/lists/L/sharing");
  ASSERT_TRUE(sh.member_retry);
  // The reload does not know the member either, so there is still no epoch. The second attempt
  // then ends without sending a removal, and the error comes from the service itself, not from the
  // server.
  ASSERT_TRUE(answer(reply(200, R"({"members":[]})")));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(sh.entries["L"].error, "membership_changed");

  // A second member command drops the first one's retry; a failed reload
  // ends the attempt with its own error.
  ASSERT_TRUE(run(cmd::RemoveMember{"L", "u9"}));
  sent();
  ASSERT_TRUE(run(cmd::LeaveSharedList{"L"}));
  EXPECT_EQ(sent(), "GET /v1/lists/L/sharing");
  // There is one retry slot for the whole service, not one per list or member. The leave takes the
  // place of the waiting removal, so the reload's answer can repeat only the leave.
  EXPECT_EQ(sh.member_retry->change.kind, MemberChange::Kind::Leave);
  EXPECT_EQ(sh.entries["L"].pending, "leaving");
  ASSERT_TRUE(answer(reply(500, "")));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(sh.entries["L"].error, "network");
  EXPECT_FALSE(sh.entries["L"].pending);
  EXPECT_FALSE(sh.member_retry);
}

TEST_F(SharingService, LeavingSendsTheUsersOwnEpochAndClosesTheList) {
  struct Case {
    const char* name;
    std::vector<store::ListMember> cached;
    std::optional<std::string> stream_epoch;
    const char* header;
  };
  // The user's own cached epoch comes first, and the epoch of the list's sync stream is used only
  // when that is absent. With "mine" cached and "list" on the stream the header is "mine"; without
  // a cached epoch it is "list".
  const Case cases[] = {
      {"own cached member", {{"me", "Me", MemberRole::Editor, "2020", "mine"}}, "list", "mine"},
      {"the stream's", {{"me", "Me", MemberRole::Editor, "2020", std::nullopt}}, "list", "list"},
  };
  for (const Case& c : cases) {
    cache("L", c.cached);
    set_meta([&](store::SyncMeta& m) {
      m.streams["L"] = store::SyncStream{"L", c.stream_epoch, std::nullopt, true, MemberRole::Editor};
    });
    // The first case's leave is left unanswered, and the second still goes out: a pending leave
    // does not hold back another one. Only the second is answered below.
    ASSERT_TRUE(run(cmd::LeaveSharedList{"L"})) << c.name;
    EXPECT_EQ(sent(), std::string("DELETE /v1/lists/L/members/me X-Access-Epoch=") + c.header) << c.name;
  }
  marked();
  ASSERT_TRUE(answer(reply(204, "")));
  EXPECT_EQ(cached("L"), "");
  EXPECT_EQ(marked(), "list_sharing:L list:L home assigned sync");
  // The entry starts afresh after a leave, so the pending mark and any loaded state are gone and
  // only the status "left" remains.
  const ListSharingEntry& e = sh.entries["L"];
  EXPECT_EQ(e.status, "left");
  EXPECT_FALSE(e.pending);
  EXPECT_FALSE(e.state);
}

TEST_F(SharingService, AShareLinkIsKeptOnlyOnALoadedState) {
  ASSERT_TRUE(run(cmd::CreateShareLink{"r1", "L", std::nullopt}));
  EXPECT_EQ(sent(), R"(POST /v1/lists/L/share-link {"request_id":"r1"})");
  EXPECT_EQ(marked(), "list_sharing:L");
  // While a link is being made, the entry's pending value is the command's own request id, not a
  // fixed word such as "leaving" or "stopping".
  EXPECT_EQ(sh.entries["L"].pending, "r1");
  // No sharing state is loaded for this list yet. The answered link is not turned into a partial
  // state; it is left for the load that follows.
  ASSERT_TRUE(answer(reply(201, R"({"link_id":"k1","url":"https://x/k1"})")));
  EXPECT_FALSE(sh.entries["L"].state);
  EXPECT_FALSE(sh.entries["L"].pending);
  EXPECT_EQ(sent(), "GET /v1/lists/L/sharing") << "the following load brings it";
  // Gives the list a loaded state with sharing off, which the next answer needs: the new link is
  // stored in it and turns its shared flag on before the reload is answered.
  ASSERT_TRUE(answer(reply(200, R"({"shared":false})")));

  ASSERT_TRUE(run(cmd::CreateShareLink{"r2", "L", "k1"}));
  EXPECT_EQ(sent(), R"(POST /v1/lists/L/share-link {"request_id":"r2","replace_link_id":"k1"})");
  ASSERT_TRUE(answer(reply(201, R"({"link_id":"k2"})")));
  EXPECT_EQ(sh.entries["L"].state->link, (ShareLink{"k2", false, std::nullopt}));
  EXPECT_TRUE(sh.entries["L"].state->shared);
  EXPECT_EQ(sent(), "GET /v1/lists/L/sharing");

  marked();
  ASSERT_TRUE(run(cmd::LimitShareLink{"L", "k2"}));
  EXPECT_EQ(sent(), R"(PATCH /v1/lists/L/share-link/k2 {"limited":true})");
  EXPECT_EQ(marked(), "");
}

TEST_F(SharingService, StoppingSharingDropsTheMembers) {
  cache("L", {{"u1", "Ann", MemberRole::Editor, "2020", "e1"}});
  ASSERT_TRUE(run(cmd::StopSharing{"L"}));
  EXPECT_EQ(sent(), "DELETE /v1/lists/L/sharing");
  EXPECT_EQ(sh.entries["L"].pending, "stopping");
  // A refused stop changes nothing but the entry: pending is cleared, the server's code becomes
  // the error, and the cached members stay.
  ASSERT_TRUE(answer(reply(403, R"({"error":"owner_required"})")));
  EXPECT_EQ(sh.entries["L"].error, "owner_required");
  EXPECT_FALSE(sh.entries["L"].pending);
  EXPECT_EQ(cached("L"), "u1:e1");

  ASSERT_TRUE(run(cmd::StopSharing{"L"}));
  marked();
  ASSERT_TRUE(answer(reply(204, "")));
  EXPECT_EQ(cached("L"), "");
  EXPECT_EQ(sh.entries["L"].status, "stopped");
  // The error of the refused first try must not remain beside the "stopped" status.
  EXPECT_FALSE(sh.entries["L"].error);
  EXPECT_EQ(marked(), "list_sharing:L list:L home assigned sync");
}

// A member's name shows on the tasks assigned to them, and the members on
// the list's header: an answer that gives, changes or takes a name names the
// views of those tasks as an edit of the task would, and no other task's.
TEST_F(SharingService, AMembersNameNamesTheViewsOfTheirTasks) {
  {
    using store::testing::make_row;
    // The store lock is held only for this block, so it is released before cache() takes it again.
    auto guard = store->lock();
    auto task = [](const char* id, const char* list, const char* assignee) {
      return make_row(store::EntityKind::Task, id,
                      {{"list_id", json::Value(list)}, {"title", json::Value("t")}, {"is_done", json::Value(false)},
                       {"assignee_user_id", json::Value(assignee)}});
    };
    // Two members have tasks in L, and one of them, u2, also has tasks in M and in the inbox.
    // Those two tasks show whether names are treated per list: a change in L's members must not
    // mark m2 or i2.
    store::testing::put_rows(guard.conn(), {make_row(store::EntityKind::List, "I", {{"kind", json::Value("inbox")}}),
                                            task("t2", "L", "u2"), task("t3", "L", "u3"), task("m2", "M", "u2"),
                                            task("i2", "I", "u2")});
  }
  cache("L", {{"u2", "Two", MemberRole::Editor, "2020", "e2"}, {"u3", "Three", MemberRole::Viewer, "2020", "e3"}});
  // Only u2's name differs from the cache. The epochs are missing as well, but an epoch shows on
  // no task, so u3's task t3 must stay unmarked.
  const char* renamed = R"({"members":[{"user_id":"u2","display_name":"Renamed","role":"editor"},
                                       {"user_id":"u3","display_name":"Three","role":"viewer"}]})";
  ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
  marked();
  ASSERT_TRUE(answer(reply(200, renamed)));
  EXPECT_EQ(marked(), "list:L any_task task:t2 today suggestions all inbox search any_label assigned list_sharing:L");

  ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
  marked();
  ASSERT_TRUE(answer(reply(200, renamed)));
  EXPECT_EQ(marked(), "list:L any_task list_sharing:L") << "the same members again";

  ASSERT_TRUE(run(cmd::StopSharing{"L"}));
  marked();
  // Dropping the members takes away both names, so t2 and t3 are both marked this time, while m2
  // and i2 still are not.
  ASSERT_TRUE(answer(reply(204, "")));
  EXPECT_EQ(marked(),
            "list_sharing:L list:L home assigned task:t2 today suggestions all inbox search any_label task:t3 sync");

  // The inbox's header is the inbox view's.
  ASSERT_TRUE(run(cmd::LoadListSharing{"I"}));
  marked();
  // The new member has no task, and the inbox task belongs to someone who is not a member here, so
  // no task view is marked. The inbox view is marked for its header alone.
  ASSERT_TRUE(answer(reply(200, R"({"members":[{"user_id":"u1","display_name":"Me","role":"owner"}]})")));
  EXPECT_EQ(marked(), "list:I any_task inbox list_sharing:I");
}

TEST_F(SharingService, ACsrfRefusalReloadsTheWebSessionInCookieModeOnly) {
  for (const net::AuthMode mode : {net::AuthMode::Cookie, net::AuthMode::Bearer}) {
    net.mode = mode;
    // Set in each round, so that both modes start from the same state and differ only in how
    // requests are authenticated.
    net.web_session_ready = true;
    ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
    sent();
    ASSERT_TRUE(answer(reply(403, R"({"error":"csrf_failed"})")));
    EXPECT_EQ(std::count_if(o.effects.begin(), o.effects.end(),
                            [](const Effect& e) { return std::holds_alternative<effect::ReloadWebSession>(e); }),
              mode == net::AuthMode::Cookie ? 1 : 0);
    // The server's "csrf_failed" is not passed on as the list's error; in both modes the entry
    // shows "unknown".
    EXPECT_EQ(sh.entries["L"].error, "unknown");
    o.effects.clear();
  }
}

TEST_F(SharingService, APreviewTrimsItsTokenAndAJoinDoesNot) {
  ASSERT_TRUE(run(cmd::PreviewShareLink{"   "}));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(marked(), "");
  ASSERT_TRUE(run(cmd::PreviewShareLink{" t1 "}));
  EXPECT_EQ(sent(), R"(POST /v1/share-links/preview {"token":"t1"})");
  EXPECT_TRUE(sh.join.preview_loading);
  ASSERT_TRUE(answer(reply(200, R"({"list_id":"S","title":"Trip","member_count":3})")));
  EXPECT_EQ(sh.join.preview, (LinkPreview{"S", "Trip", "", 3, false}));
  EXPECT_FALSE(sh.join.preview_loading);

  ASSERT_TRUE(run(cmd::PreviewShareLink{"t1"}));
  ASSERT_TRUE(answer(failed()));
  EXPECT_EQ(sh.join.join_error, "network");
  EXPECT_TRUE(sh.join.preview) << "a failure keeps the earlier preview";
  // Here the server says that the link itself changed, so the preview no longer describes it and
  // is dropped. A network failure says nothing about the link, which is why the earlier preview
  // survived it.
  ASSERT_TRUE(run(cmd::PreviewShareLink{"t1"}));
  ASSERT_TRUE(answer(reply(410, R"({"error":"link_changed"})")));
  EXPECT_EQ(sh.join.join_error, "link_changed");
  EXPECT_FALSE(sh.join.preview);

  ASSERT_TRUE(run(cmd::JoinShareLink{" t1 "}));
  EXPECT_EQ(sent(), R"(POST /v1/share-links/join {"token":" t1 "})");
  EXPECT_TRUE(sh.join.joining);
  // Starting a join clears the "link_changed" left by the preview, so an old error does not show
  // beside a running join.
  EXPECT_FALSE(sh.join.join_error);
}

// A join answered with its list waits for the list to arrive by sync; the
// stored token goes with the first successful join.
TEST_F(SharingService, AJoinWaitsForItsList) {
  set_meta([](store::SyncMeta& m) { m.pending_join_token = "t1"; });
  ASSERT_TRUE(run(cmd::JoinShareLink{"t1"}));
  // The list "S" is not in the store yet, so the join stays open. The stored token is removed
  // already at this answer, not when the list arrives.
  ASSERT_TRUE(answer(reply(200, R"({"list_id":"S"})")));
  EXPECT_FALSE(meta().pending_join_token);
  EXPECT_TRUE(sh.join.joining);
  EXPECT_EQ(sh.join.awaited_list_id, "S");
  EXPECT_EQ(sh.join.join_deadline, 1000 + kJoinWaitMs);
  EXPECT_EQ(sh.join.session_threshold, 1u) << "the sync it kicks is session 1";
  EXPECT_EQ(sync.session_seq, 1u);

  store::testing::put_rows(store->lock().conn(), {store::testing::make_row(store::EntityKind::List, "S")});
  auto s = scope();
  // The wait ends by finding the list in the store; no sync report is needed. The awaited id
  // becomes the joined id.
  ASSERT_TRUE(sh.settle_pending_join(s));
  EXPECT_FALSE(sh.join.joining);
  EXPECT_EQ(sh.join.joined_list_id, "S");
  EXPECT_FALSE(sh.join.awaited_list_id);

  // Joining a list already here ends at once; an answer without a list id
  // ends without one and without error.
  ASSERT_TRUE(run(cmd::JoinShareLink{"t2"}));
  ASSERT_TRUE(answer(reply(200, R"({"list_id":"S"})")));
  EXPECT_FALSE(sh.join.joining);
  EXPECT_EQ(sh.join.joined_list_id, "S");
  // An empty object reads correctly and counts as a successful join. The joined id "S" of the
  // earlier join must be cleared, or this join would seem to have ended in that list.
  ASSERT_TRUE(run(cmd::JoinShareLink{"t3"}));
  ASSERT_TRUE(answer(reply(200, "{}")));
  EXPECT_FALSE(sh.join.joining);
  EXPECT_FALSE(sh.join.joined_list_id);
  EXPECT_FALSE(sh.join.join_error);

  ASSERT_TRUE(run(cmd::JoinShareLink{"t4"}));
  ASSERT_TRUE(answer(reply(404, "")));
  EXPECT_FALSE(sh.join.joining);
  EXPECT_EQ(sh.join.join_error, "not_found");
}

// A 2xx answer that is not what its request asked for (a captive portal's
// page, a cut body, JSON of another kind, an id beyond its bound) is a
// failure: nothing kept is replaced, and the error shows where the
// request's errors show.
TEST_F(SharingService, AnAnswerThatDoesNotReadIsAFailure) {
  const char* portal = "<html><body>Sign in to the hotel network</body></html>";
  // Stands for an id that is well-formed JSON text but longer than the service accepts.
  const std::string long_id(300, 'u');
  cache("L", {{"u1", "Ann", MemberRole::Editor, "2020", "e1"}});
  ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
  ASSERT_TRUE(answer(reply(200, R"({"members":[{"user_id":"u1","role":"editor","access_epoch":"e1"}]})")));
  // The four bodies fail in different ways: no JSON at all, JSON cut short, valid JSON that is an
  // array instead of an object, and a right shape with an overlong id. Each is spelled as
  // std::string because a braced list in a range-for needs a single element type.
  for (const std::string& body : {std::string(portal), std::string(R"({"members":[{"user_id")"), std::string("[]"),
                                  R"({"members":[{"user_id":")" + long_id + R"(","role":"editor"}]})"}) {
    ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
    marked();
    ASSERT_TRUE(answer(reply(200, body)));
    EXPECT_EQ(cached("L"), "u1:e1") << body;
    EXPECT_EQ(sh.entries["L"].error, "unavailable") << body;
    EXPECT_EQ(sh.entries["L"].state->members.size(), 1u) << body;
    EXPECT_EQ(marked(), "list_sharing:L") << body;
  }

  // Requests whose answer is not read: a body that does not read is no
  // success either; an empty one is.
  ASSERT_TRUE(run(cmd::StopSharing{"L"}));
  ASSERT_TRUE(answer(reply(200, portal)));
  EXPECT_EQ(sh.entries["L"].error, "unavailable");
  EXPECT_FALSE(sh.entries["L"].status);
  EXPECT_EQ(cached("L"), "u1:e1");
  ASSERT_TRUE(run(cmd::RemoveMember{"L", "u1"}));
  ASSERT_TRUE(answer(reply(200, portal)));
  EXPECT_EQ(sent(), "") << "no reload follows";
  EXPECT_EQ(sh.entries["L"].error, "unavailable");
  ASSERT_TRUE(run(cmd::CreateShareLink{"r1", "L", std::nullopt}));
  ASSERT_TRUE(answer(reply(201, R"({"link_id":")" + long_id + R"("})")));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(sh.entries["L"].error, "unavailable");
  EXPECT_FALSE(sh.entries["L"].state->link);

  ASSERT_TRUE(run(cmd::PreviewShareLink{"t1"}));
  ASSERT_TRUE(answer(reply(200, R"({"list_id":"S","title":"Trip"})")));
  // Unlike a join, a preview needs a list id, so "{}" is a failure here. The preview loaded just
  // before must survive all three bodies.
  for (const std::string& body : {std::string(portal), std::string("{}"), R"({"list_id":")" + long_id + R"("})"}) {
    ASSERT_TRUE(run(cmd::PreviewShareLink{"t1"}));
    ASSERT_TRUE(answer(reply(200, body)));
    EXPECT_EQ(sh.join.join_error, "unavailable") << body;
    EXPECT_EQ(sh.join.preview, (LinkPreview{"S", "Trip", "", 0, false})) << body;
  }

  set_meta([](store::SyncMeta& m) { m.pending_join_token = "t1"; });
  // "{}" is left out of these bodies because a join accepts it as a success without a list.
  for (const std::string& body : {std::string(portal), R"({"list_id":")" + long_id + R"("})"}) {
    ASSERT_TRUE(run(cmd::JoinShareLink{"t1"}));
    ASSERT_TRUE(answer(reply(200, body)));
    EXPECT_FALSE(sh.join.joining) << body;
    EXPECT_EQ(sh.join.join_error, "unavailable") << body;
    EXPECT_EQ(meta().pending_join_token, "t1") << "the token stays for another try";
  }
}

// One settling step: the deadline of the join, the sync that ended in this step (none when empty),
// and whether the join must fail.
struct WaitCase {
  const char* name;
  std::optional<int64_t> deadline;
  std::optional<changes::SyncReport> report;
  bool failed;
};

// A join that waits for session 5 and has a deadline at 1000, settled at 1000
// unless the case says otherwise: it fails on its deadline, or when a session
// from 5 on ended badly; a good end, or an earlier session, leaves it waiting.
TEST_F(SharingService, AWaitingJoinFailsOnItsDeadlineOrABadSyncEnd) {
  // The clock stands at 1000 and the deadline is inclusive: 1000 fails, 1001 still waits. Against
  // the threshold 5, a bad end of session 4 is ignored because that sync began before the join's
  // answer, while 5 and 6 both count.
  const WaitCase cases[] = {
      {"deadline reached", 1000, std::nullopt, true},
      {"deadline ahead", 1001, std::nullopt, false},
      {"no deadline", std::nullopt, std::nullopt, false},
      {"its session failed", 5000, changes::SyncReport{5, false}, true},
      {"a later session failed", 5000, changes::SyncReport{6, false}, true},
      {"an earlier session failed", 5000, changes::SyncReport{4, false}, false},
      {"its session succeeded", 5000, changes::SyncReport{5, true}, false},
  };
  for (const WaitCase& c : cases) {
    sh.join = JoinState{};
    sh.join.awaited_list_id = "L";
    sh.join.joining = true;
    sh.join.session_threshold = 5;
    sh.join.join_deadline = c.deadline;
    // Drops the marks of the previous case, so an expected empty string really means that this
    // case marked nothing.
    o = changes::OutcomeBuilder{};
    o.sync_report = c.report;
    auto s = scope();
    ASSERT_TRUE(sh.settle_pending_join(s)) << c.name;
    EXPECT_EQ(sh.join.join_error, c.failed ? std::optional<std::string>("sync_failed") : std::nullopt) << c.name;
    EXPECT_EQ(sh.join.joining, !c.failed) << c.name;
    EXPECT_EQ(marked(), c.failed ? "join_preview" : "") << c.name;
    EXPECT_EQ(sh.join.awaited_list_id, "L") << c.name << ": a list that arrives later still ends the join";
  }
}

TEST_F(SharingService, APendingTokenWaitsForAUsableSession) {
  ASSERT_TRUE(run(cmd::SetPendingJoinToken{" t1 "}));
  EXPECT_EQ(meta().pending_join_token, "t1");
  EXPECT_EQ(sent(), "") << "a token set starts nothing";
  EXPECT_EQ(marked(), "join_preview");

  // Signs out, so the first resume finds a token but no usable session and must keep it without
  // sending. The same call after the tokens are set starts the preview.
  net.set_tokens(std::nullopt);
  auto s = scope();
  ASSERT_TRUE(sh.resume_pending_join(s));
  EXPECT_EQ(sent(), "");
  net.set_tokens(net::testing::tokens("a"));
  ASSERT_TRUE(sh.resume_pending_join(s));
  EXPECT_EQ(sent(), R"(POST /v1/share-links/preview {"token":"t1"})");
  EXPECT_EQ(meta().pending_join_token, "t1") << "only a join removes it";

  ASSERT_TRUE(answer(reply(200, R"({"list_id":"S"})")));
  // A blank token is how the stored one is removed, and the preview that belonged to it goes too.
  ASSERT_TRUE(run(cmd::SetPendingJoinToken{"  "}));
  EXPECT_FALSE(meta().pending_join_token);
  EXPECT_FALSE(sh.join.preview);
}

TEST_F(SharingService, AnswersOfAnEarlierSessionAreDropped) {
  cache("L", {{"u1", "Ann", MemberRole::Editor, "2020", "e1"}});
  ASSERT_TRUE(run(cmd::LoadListSharing{"L"}));
  sent();
  // The preview below becomes the newest request, so the load's id is kept here in order to answer
  // the older of the two.
  const std::string load = last_id;
  ASSERT_TRUE(run(cmd::PreviewShareLink{"t"}));
  auto s = scope();
  // The host answered before the cancel reached it.
  net::HttpResults results = net.complete(load, reply(200, R"({"members":[]})"), o);
  // The results were taken from the queue before this call, so cancelling requests cannot stop
  // them. What drops them is their sharing generation, which is one behind after the reset.
  sh.cancel_sharing_requests(s);
  EXPECT_TRUE(sh.entries.empty());
  EXPECT_FALSE(sh.join.preview_loading);
  for (const net::HttpResult& r : results) ASSERT_TRUE(sh.apply_membership_answer(s, r));
  // The reset clears state in memory but not the cached members, and the late answer with its
  // empty member array must not empty them.
  EXPECT_EQ(cached("L"), "u1:e1");
  EXPECT_TRUE(sh.entries.empty());
}

TEST_F(SharingService, DismissingEveryErrorLeavesWhatIsUnderWay) {
  // List A has a stop in flight and no error; list B has an error and a finished status.
  // Dismissing without a list id covers both and the join, but may clear only what has ended.
  ASSERT_TRUE(run(cmd::StopSharing{"A"}));
  sh.entries["B"].error = "not_found";
  sh.entries["B"].status = "left";
  sh.join.join_error = "sync_failed";
  marked();
  ASSERT_TRUE(run(cmd::DismissShareError{std::nullopt}));
  EXPECT_EQ(sh.entries["A"].pending, "stopping");
  EXPECT_FALSE(sh.entries["B"].error);
  EXPECT_FALSE(sh.entries["B"].status);
  EXPECT_FALSE(sh.join.join_error);
  // List A is marked although nothing of it was cleared. The lists come in id order, the order of
  // the entries map.
  EXPECT_EQ(marked(), "list_sharing:A list_sharing:B join_preview");
}

}  // namespace
}  // namespace bx::sharing
