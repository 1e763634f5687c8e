/*
 * Checks how the list of connected agents is read from JSON and how the flows load it and
 * disconnect agents from it. The reader tests call the parsing functions directly. The flow tests
 * share a fixture in which run() hands a command to Flows, sent() takes the requests it produced,
 * and answer() completes the latest one and applies the result. Each step builds on the state that
 * earlier steps left in flows.agents, so their order within a test matters.
 */
#include "account/agents.h"

#include <gtest/gtest.h>

#include "account/flows.h"
#include "command/command.h"
#include "json/scanner.h"
#include "sync/test_support.h"

namespace bx::account {
namespace {

using sync::testing::failed;
using sync::testing::reply;

// Creating without reading gives Add, while the same scope next to "tasks:read" gives Read. A
// decisions scope raises the level to Write, and no scopes at all fall back to Read.
TEST(AgentsReaders, AccessLevel) {
  const std::vector<std::string> read_create{"tasks:read", "tasks:create"}, create{"tasks:create"},
      read_decide{"tasks:read", "decisions:write"}, none{};
  EXPECT_EQ(agent_access_level(read_create), AgentAccess::Read);
  EXPECT_EQ(agent_access_level(create), AgentAccess::Add);
  EXPECT_EQ(agent_access_level(read_decide), AgentAccess::Write);
  EXPECT_EQ(agent_access_level(none), AgentAccess::Read);
}

// Four elements go in and two come out: the blank id and the bare number are passed over without
// ending the loop, because read_agents moves pos on itself and returns none at the end of the
// array.
TEST(AgentsReaders, TheListSkipsUnusableElementsAndCapsItsValues) {
  const json::Value body = json::parse_value(R"([
    {"id":"   "},
    {"id":" a1 ","name":")" + std::string(45, 'n') + R"(","verified":true,"scopes":["tasks:create",3],
     "tasks_added_30d":5000000000,"open_unchanged":-3,"connected_at":"2026-01-02T03:04:05.006Z"},
    {"id":"a2","name":"  ","verified":"yes","open_unchanged":2.5,"tasks_added_30d":7},
    7
  ])").value();
  std::vector<AgentItem> read;
  size_t pos = 0;
  while (auto a = read_agents(body.as_array(), pos)) read.push_back(std::move(*a));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].id, "a1");
  EXPECT_EQ(read[0].name, std::string(40, 'n'));
  EXPECT_TRUE(read[0].verified);
  EXPECT_EQ(read[0].access, AgentAccess::Add);
  // 5000000000 does not fit 32 bits, so it is held at the largest value instead of wrapping; a
  // negative or fractional count reads as 0.
  EXPECT_EQ(read[0].tasks_added_30d, 4294967295u);
  EXPECT_EQ(read[0].open_unchanged, 0u);
  // The start of 2026 is 1767225600 s; one day and 03:04:05 add 97445 s, and the fraction adds 6
  // ms.
  EXPECT_EQ(read[0].connected_at, 1767323045006);
  EXPECT_FALSE(read[0].last_used_at);
  EXPECT_EQ(read[1].name, "Agent");
  EXPECT_FALSE(read[1].verified);
  EXPECT_EQ(read[1].open_unchanged, 0u);
  EXPECT_EQ(read[1].tasks_added_30d, 7u);
}

// Keeps the id of the latest request across calls, since a test may look at the request with
// sent() before it answers it.
struct AgentsFlows : sync::testing::Harness {
  Flows flows{net, sync};
  std::string last_id;

  template <class C>
  Result<void, DomainError> run(const C& command) {
    auto s = scope();
    return flows.handle(s, command);
  }
  std::string sent() {
    // The id is saved before the effects are cleared below; with no new request the earlier id
    // stays.
    if (std::string id = net::testing::last_request_id(o); !id.empty()) last_id = id;
    std::string words = net::testing::request_words(o);
    o.effects.clear();
    return words;
  }
  Result<void, DomainError> answer(const HttpAnswer& a) {
    // Picks up the id of a request not yet looked at, and empties the effects so that what remains
    // afterwards comes from the answer alone.
    sent();
    auto s = scope();
    // The exchange uses the id up, so a second answer needs a new request.
    for (const net::HttpResult& r : net.complete(std::exchange(last_id, {}), a, o))
      BX_TRY(flows.apply_agents_answer(s, r));
    return Ok{};
  }
  // Null while no list was asked for and also while it is loading, failed or barred, so tests
  // assert it before reading through it.
  const agents_state::Ready* ready() const {
    return flows.agents.list ? std::get_if<agents_state::Ready>(&*flows.agents.list) : nullptr;
  }
};

// No request leaves in these three states, but the outcomes differ: Confirm leaves the list unset,
// ReauthRequired records an error, and a blank agent id is "not_found" even when synced.
TEST_F(AgentsFlows, WhoMayAskDecidesWhatIsSent) {
  set_meta([](store::SyncMeta& m) { m.account_state = store::AccountState::Confirm; });
  ASSERT_TRUE(run(cmd::LoadAgents{}));
  EXPECT_EQ(sent(), "");
  EXPECT_FALSE(flows.agents.list);

  set_meta([](store::SyncMeta& m) { m.account_state = store::AccountState::ReauthRequired; });
  ASSERT_TRUE(run(cmd::LoadAgents{}));
  ASSERT_TRUE(run(cmd::DisconnectAllAgents{"r1"}));
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(std::holds_alternative<agents_state::ReauthRequired>(*flows.agents.list));
  EXPECT_EQ(flows.agents.result->error, "reauth_required");

  set_meta([](store::SyncMeta& m) { m.account_state = store::AccountState::Synced; });
  ASSERT_TRUE(run(cmd::DisconnectAgent{"r2", "  ", false}));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(flows.agents.result, (AgentsReply{"r2", false, "not_found", 0, 0}));
}

TEST_F(AgentsFlows, DisconnectPathsAndQueries) {
  ASSERT_TRUE(run(cmd::DisconnectAgent{"r1", " a/1 ", true}));
  // The id is trimmed and its slash encoded, so it stays one path segment; the query appears
  // because the last argument is true.
  EXPECT_EQ(sent(), "DELETE /api/agents/a%2F1?remove_added=1");
  EXPECT_EQ(flows.agents.pending, "r1");
  ASSERT_TRUE(run(cmd::DisconnectAgent{"r2", "a1", false}));
  EXPECT_EQ(sent(), "DELETE /api/agents/a1");
  ASSERT_TRUE(run(cmd::DisconnectAllAgents{"r3"}));
  EXPECT_EQ(sent(), "DELETE /api/agents");
}

TEST_F(AgentsFlows, ADisconnectRemovesTheAgentAndLoadsTheListAgain) {
  ASSERT_TRUE(run(cmd::LoadAgents{}));
  EXPECT_EQ(sent(), "GET /api/agents");
  EXPECT_TRUE(std::holds_alternative<agents_state::Loading>(*flows.agents.list));
  ASSERT_TRUE(answer(reply(200, R"({"agents":[{"id":"a1"},{"id":"a2"}],"activity_available":false})")));
  ASSERT_TRUE(ready());
  EXPECT_EQ(ready()->agents.size(), 2u);
  EXPECT_FALSE(ready()->activity_available);

  ASSERT_TRUE(run(cmd::DisconnectAgent{"r1", "a1", false}));
  ASSERT_TRUE(answer(reply(200, R"({"revoked":true,"deleted":4})")));
  // The agent is gone from the list in memory before the reload is answered.
  ASSERT_EQ(ready()->agents.size(), 1u);
  EXPECT_EQ(ready()->agents[0].id, "a2");
  // A revoked value of true counts as 1 agent; the 4 deleted tasks are passed through.
  EXPECT_EQ(flows.agents.result, (AgentsReply{"r1", true, std::nullopt, 1, 4}));
  EXPECT_FALSE(flows.agents.pending);
  EXPECT_EQ(sent(), "GET /api/agents") << "the list is asked for again";

  // A refused list load is retryable only for server trouble.
  ASSERT_TRUE(answer(reply(404, "{}")));
  EXPECT_EQ(flows.agents.list, AgentsState(agents_state::Failed{false}));
  ASSERT_TRUE(run(cmd::LoadAgents{}));
  ASSERT_TRUE(answer(reply(429, "{}")));
  EXPECT_EQ(flows.agents.list, AgentsState(agents_state::Failed{true}));
}

TEST_F(AgentsFlows, RefusalsAndFailuresOfADisconnect) {
  ASSERT_TRUE(run(cmd::DisconnectAllAgents{"r1"}));
  ASSERT_TRUE(answer(failed()));
  EXPECT_EQ(flows.agents.result->error, "network");

  ASSERT_TRUE(run(cmd::DisconnectAllAgents{"r2"}));
  ASSERT_TRUE(answer(reply(403, R"({"error":"csrf_failed"})")));
  EXPECT_EQ(net::testing::effect_words(o), "") << "bearer tokens reload no web session";
  EXPECT_FALSE(flows.agents.result->ok);

  // An answer sent before the session changed is dropped.
  ASSERT_TRUE(run(cmd::DisconnectAllAgents{"r3"}));
  // Raising the generation by hand stands for a session change: the answer then records no result,
  // leaves r3 pending and triggers no reload.
  ++flows.agents.generation;
  ASSERT_TRUE(answer(reply(200, R"({"revoked":2})")));
  EXPECT_FALSE(flows.agents.result);
  EXPECT_EQ(flows.agents.pending, "r3");
  EXPECT_EQ(sent(), "");
}

// A 2xx that is not the list (a captive portal's page, a cut body, an
// object without "agents") or a list beyond its bound is a failed load,
// never "no assistants"; a disconnect answered so is no success.
TEST_F(AgentsFlows, AnAnswerThatDoesNotReadIsAFailure) {
  std::string many = R"({"agents":[)";
  // The loop includes 1000, so the list holds 1001 agents, a0 to a1000.
  for (int i = 0; i <= 1000; ++i) many += (i ? ",{\"id\":\"a" : "{\"id\":\"a") + std::to_string(i) + "\"}";
  many += "]}";
  for (const std::string& body : {std::string("<html>Sign in to the network</html>"), std::string(R"({"agents":[)"),
                                  std::string("{}"), many}) {
    ASSERT_TRUE(run(cmd::LoadAgents{}));
    ASSERT_TRUE(answer(reply(200, body)));
    EXPECT_EQ(flows.agents.list, AgentsState(agents_state::Failed{true})) << body.substr(0, 40);
  }

  ASSERT_TRUE(run(cmd::DisconnectAgent{"r1", "a1", false}));
  ASSERT_TRUE(answer(reply(200, "<html>Sign in to the network</html>")));
  EXPECT_EQ(flows.agents.result, (AgentsReply{"r1", false, "unavailable", 0, 0}));
  // A successful disconnect would have sent a list request here.
  EXPECT_EQ(sent(), "") << "no list is asked for";
}

}  // namespace
}  // namespace bx::account
