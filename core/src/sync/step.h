// Step<T>: one awaitable step of a sync flow, written as a C++20 coroutine.
// The flow of a session is a long sequence of requests and store writes
// (upload, replica, snapshot pages, push and pull rounds); as coroutines it
// reads as that sequence while it still runs only when the session polls it.
//
// A step starts when it is awaited and runs inside the step that awaits it.
// Awaiting a request (`await_reply`) leaves the request in the exchange slot
// and suspends the whole chain; the StepRunner resumes it at that point
// once the engine has delivered the answer. Nothing runs between polls, so
// the engine thread never blocks on the network, and dropping the runner
// (a session ended by sign-out or close) destroys every suspended frame:
// what a step has committed stays committed, the rest is simply gone.
//
// Steps never throw; an exception escaping one ends the process.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "net/http_request.h"
#include "net/http_result.h"
#include "store/meta_commit.h"
#include "sync/exchange_slot.h"
#include "sync/flow.h"
#include "sync/sync_error.h"

namespace bx::sync {

using StepStatus = Result<void, SyncError>;
template <class T>
using StepResult = Result<T, SyncError>;

class StepRunner;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;  // the step that awaits this one
  StepRunner* runner = nullptr;          // the chain's runner, handed down by each await

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Final {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      const std::coroutine_handle<> next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { std::terminate(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Step {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Step get_return_object() { return Step(Handle::from_promise(*this)); }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Step(Step&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Step& operator=(Step&&) = delete;
  ~Step() {
    if (h_) h_.destroy();
  }

  // Awaiting a step runs it as part of the awaiting one.
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    h_.promise().continuation = parent;
    h_.promise().runner = parent.promise().runner;
    return h_;
  }
  T await_resume() { return std::move(*h_.promise().value); }

 private:
  friend class StepRunner;
  explicit Step(Handle h) : h_(h) {}
  Handle h_;
};

// Runs the root step of a flow, one poll at a time.
class StepRunner {
 public:
  StepRunner(ExchangeSlot& slot, Step<StepStatus> root);
  StepRunner(const StepRunner&) = delete;
  StepRunner& operator=(const StepRunner&) = delete;

  // Runs the chain until it waits for an answer (none) or the root ends.
  // A chain waiting for an answer that has not been delivered stays where
  // it is.
  FlowPoll poll();

  // Called by a suspending request: the chain goes on at `at` once an
  // answer is in the slot, which is moved into `into` first.
  void wait_for_answer(std::coroutine_handle<> at, std::optional<net::HttpResult>* into);

 private:
  ExchangeSlot& slot_;
  Step<StepStatus> root_;
  std::coroutine_handle<> resume_at_;
  std::optional<net::HttpResult>* answer_into_ = nullptr;
};

// A flow that runs the step: the sessions run sync_flow's root step, tests
// any step of their choice.
std::unique_ptr<Flow> step_flow(ExchangeSlot& slot, Step<StepStatus> root);

// One request awaited by a step: offered through the slot (take_flow_answer)
// and completed with the engine's answer.
class AwaitReply {
 public:
  AwaitReply(ExchangeSlot& slot, net::HttpRequest request) : slot_(slot), pending_(std::move(request)) {}

  bool await_ready() {
    answer_ = take_flow_answer(slot_, pending_);
    return answer_.has_value();
  }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    h.promise().runner->wait_for_answer(h, &answer_);
  }
  net::HttpResult await_resume() { return std::move(*answer_); }

 private:
  ExchangeSlot& slot_;
  std::optional<net::HttpRequest> pending_;
  std::optional<net::HttpResult> answer_;
};

// An authorised request with the method, path and body, and no time-out,
// wait or extra headers (await_http_reply).
inline AwaitReply await_reply(ExchangeSlot& slot, std::string method, std::string path,
                              std::optional<json::Value> body = std::nullopt) {
  return AwaitReply(slot, net::new_http_request(std::move(method), std::move(path), std::move(body), true));
}

// A store failure as the step's error: "storage: {}".
template <class T>
StepResult<T> stored(store::TextResult<T> r) {
  if (!r) return err(storage_error_text(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return Ok{};
  } else {
    return std::move(*r);
  }
}

}  // namespace bx::sync

// Inside a step: ends it with the error of a failed result.
#define BX_CO_TRY(expr)                                        \
  do {                                                         \
    auto bx_co_r_ = (expr);                                    \
    if (!bx_co_r_.ok()) co_return ::bx::err(std::move(bx_co_r_).error()); \
  } while (0)

#define BX_CO_CAT2_(a, b) a##b
#define BX_CO_CAT_(a, b) BX_CO_CAT2_(a, b)
// Inside a step: declares `decl` from the value of a result, or ends the
// step with its error.
#define BX_CO_LET(decl, expr)                                                  \
  auto BX_CO_CAT_(bx_co_let_, __LINE__) = (expr);                              \
  if (!BX_CO_CAT_(bx_co_let_, __LINE__).ok())                                  \
    co_return ::bx::err(std::move(BX_CO_CAT_(bx_co_let_, __LINE__)).error()); \
  decl = std::move(*BX_CO_CAT_(bx_co_let_, __LINE__))
