#include "posted_task.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "host/channel.h"
#include "napi_util.h"

namespace bx::napi {

namespace {

// One per runtime environment, shared with the replies in flight, which may
// outlive the environment (a worker torn down while the engine works).
struct Poster {
  std::mutex m;
  napi_threadsafe_function tsfn = nullptr;  // null once the environment is torn down
  size_t pending = 0;                       // promises not yet settled; JavaScript thread only
};
using PosterRef = std::shared_ptr<Poster>;

struct Settled {
  napi_deferred deferred;
  Result<std::string, std::string> outcome;
};

// One call in flight: its promise and, for a call with no reply before it,
// the reply the JavaScript thread may take straight from the engine thread
// while it still waits in the export. Whoever moves `state` from Waiting
// decides the road: the engine thread to Ready (the export settles the
// promise before it returns), the export to Posted (the reply goes through
// the thread-safe function as any other). One allocation per call, and the
// settle function holds only a pointer to it.
struct InFlight {
  enum State : int { Waiting, Ready, Posted };
  PosterRef poster;
  napi_deferred deferred = nullptr;
  bool handover = false;
  std::atomic<int> state{Waiting};
  Result<std::string, std::string> outcome = err(std::string());
};

void settle_on_js(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Settled> s(static_cast<Settled*>(data));
  if (!env) return;  // the environment is being torn down: nothing to settle
  settle_promise(env, s->deferred, s->outcome);
  auto* poster = static_cast<Poster*>(context);
  if (--poster->pending == 0) napi_unref_threadsafe_function(env, poster->tsfn);
}

void tsfn_gone(napi_env, void* data, void*) {
  std::unique_ptr<PosterRef> ref(static_cast<PosterRef*>(data));
  std::lock_guard lock((*ref)->m);
  (*ref)->tsfn = nullptr;
}

void drop_instance(napi_env, void* data, void*) { delete static_cast<PosterRef*>(data); }

// The environment's poster, created with its thread-safe function on first
// use. The function is unreferenced while no promise waits, so an idle
// module never holds the process open.
PosterRef poster_of(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) == napi_ok && data) return *static_cast<PosterRef*>(data);
  auto poster = std::make_shared<Poster>();
  napi_value name = nullptr;
  if (napi_create_string_utf8(env, "bx-core reply", NAPI_AUTO_LENGTH, &name) != napi_ok) return nullptr;
  auto* finalize_ref = new PosterRef(poster);
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, finalize_ref, tsfn_gone, poster.get(),
                                      settle_on_js, &poster->tsfn) != napi_ok) {
    delete finalize_ref;
    return nullptr;
  }
  napi_unref_threadsafe_function(env, poster->tsfn);
  auto* instance_ref = new PosterRef(poster);
  if (napi_set_instance_data(env, instance_ref, drop_instance, nullptr) != napi_ok) delete instance_ref;
  return poster;
}

}  // namespace

napi_value posted_task(napi_env env, napi_callback_info info, size_t nargs, const PostWork& post) {
  std::vector<std::string> args;
  if (nargs > 0) {
    auto a = string_args(env, info, nargs);
    if (!a) return nullptr;
    args = std::move(*a);
  }
  PosterRef poster = poster_of(env);
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  const napi_status st = poster ? napi_create_promise(env, &deferred, &promise) : napi_generic_failure;
  if (st != napi_ok) {
    throw_error(env, st, "Failed to start the promise task");
    return nullptr;
  }
  // Only a call with no reply before it may be settled here: replies settle
  // in the order of the calls.
  auto call = std::make_shared<InFlight>();
  call->poster = poster;
  call->deferred = deferred;
  call->handover = poster->pending++ == 0;
  if (call->handover) napi_ref_threadsafe_function(env, poster->tsfn);
  post(args, [call](Result<std::string, std::string> outcome) {
    if (call->handover) {
      call->outcome = std::move(outcome);
      int waiting = InFlight::Waiting;
      if (call->state.compare_exchange_strong(waiting, InFlight::Ready, std::memory_order_acq_rel)) return;
      outcome = std::move(call->outcome);
    }
    auto s = std::make_unique<Settled>(Settled{call->deferred, std::move(outcome)});
    std::lock_guard lock(call->poster->m);
    if (call->poster->tsfn &&
        napi_call_threadsafe_function(call->poster->tsfn, s.get(), napi_tsfn_nonblocking) == napi_ok)
      s.release();
  });
  if (call->handover) {
    spin_until([&] { return call->state.load(std::memory_order_acquire) != InFlight::Waiting; }, kReplySpin);
    int waiting = InFlight::Waiting;
    if (!call->state.compare_exchange_strong(waiting, InFlight::Posted, std::memory_order_acq_rel)) {
      settle_promise(env, deferred, call->outcome);
      if (--poster->pending == 0) napi_unref_threadsafe_function(env, poster->tsfn);
    }
  }
  return promise;
}

}  // namespace bx::napi
