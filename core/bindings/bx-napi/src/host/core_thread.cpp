#include "host/core_thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <typeinfo>
#include <variant>

#include "engine/engine.h"
#include "engine/handle.h"
#include "host/channel.h"
#include "host/open_core.h"

namespace bx::napi {

const char* const kClosedReply =
    R"({"status":"error","error":{"kind":"closed","message":"the core is not open"}})";

namespace {

struct OpenMsg {
  OpenCfg cfg;
  Reply<std::string> reply;
};
struct CallMsg {
  std::string json;
  Reply<std::string> reply;
};
struct CloseMsg {
  Reply<bool> reply;
};
// An answer known when it was queued, relayed in its turn.
struct AnswerMsg {
  Result<std::string, std::string> outcome;
  Reply<std::string> reply;
};
using HostMsg = std::variant<OpenMsg, CallMsg, CloseMsg, AnswerMsg>;

// Set once the thread runs; read by callers that must not start it.
std::atomic<Queue<HostMsg>*> core_sender = nullptr;

void serve(std::unique_ptr<engine::Engine>& slot, OpenMsg& m) {
  if (slot) return m.reply.send(err(std::string("already open")));
  auto opened = open_core(std::move(m.cfg));
  if (!opened) return m.reply.send(err(std::move(opened).error()));
  slot = std::move(opened->engine);
  m.reply.send(std::move(opened->reply));
}

void serve(std::unique_ptr<engine::Engine>& slot, CallMsg& m) {
  m.reply.send(slot ? engine::handle_request_json(*slot, m.json) : std::string(kClosedReply));
}

void serve(std::unique_ptr<engine::Engine>& slot, CloseMsg& m) {
  // The engine and its SQLite connection are released before the answer, so
  // the caller may move or copy the database file as soon as it has it.
  const bool was_open = slot != nullptr;
  slot.reset();
  m.reply.send(was_open);
}

void serve(std::unique_ptr<engine::Engine>&, AnswerMsg& m) { m.reply.send(std::move(m.outcome)); }

constexpr const char* kMessageNames[] = {"open", "call", "close", "answer"};

// One line on standard error for what the loop caught while serving a
// message: the message's kind and the exception's type, with the code of a
// system error. Never the exception's text, which may quote a request.
// Called only inside a handler.
void report_caught(const char* message) noexcept {
  try {
    std::string type = "an exception of unknown type";
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      type = status == 0 && name ? name : t->name();
      std::free(name);
    }
    std::string code;
    try {
      throw;
    } catch (const std::system_error& e) {
      code = std::string(" (") + e.code().category().name() + " error " + std::to_string(e.code().value()) + ")";
    } catch (...) {
    }
    std::fprintf(stderr, "bx-core: the reply to a %s message was dropped: %s%s\n", message, type.c_str(), code.c_str());
  } catch (...) {
    std::fprintf(stderr, "bx-core: the reply to a %s message was dropped\n", message);
  }
}

void core_main_loop(Queue<HostMsg>& queue) {
  std::unique_ptr<engine::Engine> slot;
  for (;;) {
    HostMsg msg = queue.receive();
    // A failure while handling one message drops its reply (the caller sees
    // "bx-core dropped the reply") and is reported; the thread goes on
    // serving.
    try {
      std::visit([&](auto& m) { serve(slot, m); }, msg);
    } catch (...) {
      report_caught(kMessageNames[msg.index()]);
    }
  }
}

size_t stack_size() {
  size_t size = 2 * 1024 * 1024;
  if (const char* v = std::getenv("BX_MIN_STACK")) {
    const char* p = v + (*v == '+');
    char* end = nullptr;
    if (*p >= '0' && *p <= '9') {
      const unsigned long long n = std::strtoull(p, &end, 10);
      if (end && *end == '\0') size = size_t(n);
    }
  }
  return size;
}

void* thread_main(void* queue) {
  pthread_setname_np(pthread_self(), "bx-core");
  core_main_loop(*static_cast<Queue<HostMsg>*>(queue));
  return nullptr;
}

void spawn_core_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* queue = new Queue<HostMsg>();  // lives for the process, as the thread does
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t size = stack_size();
    if (size < size_t(PTHREAD_STACK_MIN)) size = size_t(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, size);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, thread_main, queue);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      std::fprintf(stderr, "spawn bx-core: %s (os error %d)\n", std::strerror(rc), rc);
      std::abort();
    }
    core_sender.store(queue, std::memory_order_release);
  });
}

void post(HostMsg msg) {
  spawn_core_thread();
  core_sender.load(std::memory_order_acquire)->send(std::move(msg));
}

}  // namespace

void core_open(OpenCfg cfg, ReplyFn<std::string> reply) {
  post(OpenMsg{std::move(cfg), Reply<std::string>(std::move(reply))});
}

void core_answer_in_order(Result<std::string, std::string> outcome, ReplyFn<std::string> reply) {
  if (Queue<HostMsg>* queue = core_sender.load(std::memory_order_acquire))
    return queue->send(AnswerMsg{std::move(outcome), Reply<std::string>(std::move(reply))});
  reply(std::move(outcome));
}

void core_call(std::string request, ReplyFn<std::string> reply) {
  post(CallMsg{std::move(request), Reply<std::string>(std::move(reply))});
}

void core_close(ReplyFn<bool> reply) { post(CloseMsg{Reply<bool>(std::move(reply))}); }

}  // namespace bx::napi
