// Helpers shared by the sync service's tests: a scheduler over a store in
// memory whose account is in a chosen state, and a scripted flow that sends
// a series of requests through the exchange slot.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "changes/scope.h"
#include "net/test_support.h"
#include "store/test_support.h"
#include "sync/service.h"

namespace bx::sync::testing {

using net::testing::effect_words;
using net::testing::failed;
using net::testing::reply;

// Sends GET "/x/1", "/x/2", ... up to `requests`, each after the answer to
// the one before; ends with the first answer that classifies as an error,
// or with success. Every flow it made records its polls in `log`.
struct ScriptedFlow final : Flow {
  ScriptedFlow(FlowContext cx, int requests, std::vector<std::string>* log) : cx(cx), requests(requests), log(log) {}

  FlowPoll poll() override {
    for (;;) {
      if (!await) {
        if (sent == requests) return Ok{};
        ++sent;
        await.emplace("GET", "/x/" + std::to_string(sent), std::nullopt);
      }
      std::optional<net::HttpResult> answer = await->poll(*cx.inputs.slot);
      if (!answer) return std::nullopt;
      await.reset();
      auto body = classify_http_answer(*answer);
      if (log) log->push_back("/x/" + std::to_string(sent) + (body ? " ok" : " " + body.error().text));
      if (!body) return err(std::move(body).error());
    }
  }

  FlowContext cx;
  int requests;
  std::vector<std::string>* log;
  int sent = 0;
  std::optional<AwaitHttpReply> await;
};

inline FlowFactory scripted(int requests, std::vector<std::string>* log = nullptr) {
  return [=](FlowContext cx) { return std::make_unique<ScriptedFlow>(cx, requests, log); };
}

// A scheduler with bearer tokens, over a store whose account is synced with
// the replica "r1"; each step runs at `clock.now_ms` and collects into `o`.
struct Harness : ::testing::Test {
  store::SharedStore store = store::make_store_handle("UTC", store::testing::current_memory_store(),
                                                      hlc::IdGen::from_entropy(0));
  changes::Clock clock;
  changes::OutcomeBuilder o;
  net::Queue net;
  Service sync{net};

  Harness() {
    clock.now_ms = 1'000'000;
    net.set_tokens(net::testing::tokens("tok"));
    set_meta([](store::SyncMeta& m) {
      m.account_state = store::AccountState::Synced;
      m.replica_id = "r1";
    });
  }

  changes::Scope scope() { return {store, clock, o}; }

  void set_meta(const std::function<void(store::SyncMeta&)>& change) {
    auto guard = store->lock();
    store::SyncMeta m = store::load_sync_meta(guard.conn()).value();
    change(m);
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::write_sync_meta(m)));
  }
  store::SyncMeta meta() {
    auto guard = store->lock();
    return store::load_sync_meta(guard.conn()).value();
  }

  // Effects collected since the last call.
  std::string take_effects() {
    std::string words = effect_words(o);
    o = {};
    return words;
  }

  // The host answers request `id`; the queue settles it and the scheduler
  // takes the results, as the engine's router does for these purposes.
  void answer(const std::string& id, const HttpAnswer& a) {
    changes::Scope s = scope();
    for (net::HttpResult& r : net.complete(id, a, o)) ASSERT_TRUE(sync.apply_sync_http_answer(s, std::move(r)));
  }

  void kick(SyncReason reason) {
    changes::Scope s = scope();
    ASSERT_TRUE(sync.kick_sync(s, reason));
  }
};

}  // namespace bx::sync::testing
