/*
 * Moves text, booleans and errors between C++ and JavaScript, and runs promise work off the
 * JavaScript thread. A promise export goes through spawn_task, which converts and checks the
 * arguments, then queues a heap-allocated task. The pool thread runs execute, which only fills in
 * the task's outcome; complete then settles the promise on the JavaScript thread and frees the
 * task. Failures before queuing become a thrown exception, later ones a rejection.
 */
#include "napi_util.h"

namespace bx::napi {

const char* status_name(napi_status status) {
  // Indexed by the numeric napi_status, so the order must follow that enum: napi_string_expected
  // is 3 and gives "StringExpected". A value past the end gives "Unknown".
  static const char* const kNames[] = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArraybufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
  };
  const auto i = size_t(status);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "Unknown";
}

namespace {

napi_value make_error(napi_env env, napi_status status, const std::string& msg) {
  napi_value code, text, error;
  napi_create_string_utf8(env, status_name(status), NAPI_AUTO_LENGTH, &code);
  napi_create_string_utf8(env, msg.data(), msg.size(), &text);
  napi_create_error(env, code, text, &error);
  return error;
}

const char* type_name(napi_valuetype t) {
  switch (t) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

}  // namespace

// Callers may report a failure without checking whether the failed call already threw: the earlier
// exception wins and `msg` is dropped.
void throw_error(napi_env env, napi_status status, const std::string& msg) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) return;
  napi_throw(env, make_error(env, status, msg));
}

namespace {
constexpr size_t kFirstGuess = 255;
}

std::optional<std::vector<std::string>> string_args(napi_env env, napi_callback_info info, size_t n) {
  // Exports take a few arguments: held on the stack, without an allocation.
  napi_value few[4];
  std::vector<napi_value> many(n > 4 ? n : 0);
  napi_value* argv = n > 4 ? many.data() : few;
  size_t argc = n;
  napi_status st = napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  if (st != napi_ok) {
    throw_error(env, st, "Failed to initialize napi function call.");
    return std::nullopt;
  }
  if (argc < n) napi_get_undefined(env, &argv[argc]);
  // After the call argc holds the number of arguments passed: with n = 3 and one given, slots 1
  // and 2 are filled here; with more than n the loop does nothing.
  for (size_t i = argc; i < n; ++i) napi_get_undefined(env, &argv[i]);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Most arguments fit a first guess, which spares asking for the length.
    std::string s(kFirstGuess, '\0');
    size_t len = 0;
    // The size passed counts the terminating NUL, which lands on the string's own terminator, so
    // up to 255 bytes of text fit.
    st = napi_get_value_string_utf8(env, argv[i], s.data(), s.size() + 1, &len);
    // A text cut short stops within one character (at most 4 bytes) of the end.
    if (st == napi_ok && len + 4 > s.size()) {
      st = napi_get_value_string_utf8(env, argv[i], nullptr, 0, &len);
      if (st == napi_ok) {
        s.resize(len);
        st = napi_get_value_string_utf8(env, argv[i], s.data(), len + 1, &len);
      }
    }
    if (st == napi_ok) {
      s.resize(len);
      out.push_back(std::move(s));
      continue;
    }
    napi_valuetype t = napi_undefined;
    napi_typeof(env, argv[i], &t);
    // Passing a number throws code "StringExpected" with `Number` in the message.
    throw_error(env, st, std::string("Failed to convert JavaScript value `") + type_name(t) +
                             "` into a string");
    return std::nullopt;
  }
  return out;
}

napi_value js_string(napi_env env, const std::string& s) {
  napi_value v = nullptr;
  napi_create_string_utf8(env, s.data(), s.size(), &v);
  return v;
}

napi_value js_undefined(napi_env env) {
  napi_value v = nullptr;
  napi_get_undefined(env, &v);
  return v;
}

napi_value js_bool(napi_env env, bool b) {
  napi_value v = nullptr;
  napi_get_boolean(env, b, &v);
  return v;
}

napi_value js_null(napi_env env) {
  napi_value v = nullptr;
  napi_get_null(env, &v);
  return v;
}

// Either call uses up the deferred, so this runs once per promise, on the JavaScript thread.
void settle_promise(napi_env env, napi_deferred deferred, const Result<std::string, std::string>& outcome) {
  if (outcome)
    napi_resolve_deferred(env, deferred, js_string(env, outcome.value()));
  else
    napi_reject_deferred(env, deferred, make_error(env, napi_generic_failure, outcome.error()));
}

namespace {

struct AsyncTask {
  std::vector<std::string> args;
  TaskWork work;
  // Stays in place if the work is cancelled before execute runs; complete ignores its status
  // argument and rejects with this text.
  Result<std::string, std::string> outcome = err(std::string("task did not run"));
  napi_deferred deferred = nullptr;
  napi_async_work handle = nullptr;
};

// Runs on a pool thread, so it makes no Node-API calls. Exceptions are caught because they must
// not unwind into the runtime that called it.
void execute(napi_env, void* data) {
  auto* task = static_cast<AsyncTask*>(data);
  try {
    task->outcome = task->work(task->args);
  } catch (const std::exception& e) {
    task->outcome = err(std::string(e.what()));
  } catch (...) {
    task->outcome = err(std::string("unexpected failure"));
  }
}

void complete(napi_env env, napi_status, void* data) {
  auto* task = static_cast<AsyncTask*>(data);
  settle_promise(env, task->deferred, task->outcome);
  napi_delete_async_work(env, task->handle);
  delete task;
}

}  // namespace

// `paths` is only a view of the caller's list, so it is used up before returning and not stored in
// the task.
napi_value spawn_task(napi_env env, napi_callback_info info, size_t nargs, TaskWork work, PathArgs paths) {
  std::vector<std::string> args;
  if (nargs > 0) {
    auto a = string_args(env, info, nargs);
    if (!a || !check_path_args(env, *a, paths)) return nullptr;
    args = std::move(*a);
  }
  auto* task = new AsyncTask{std::move(args), std::move(work)};
  napi_value promise = nullptr, name = nullptr;
  napi_status st = napi_create_promise(env, &task->deferred, &promise);
  if (st == napi_ok) st = napi_create_string_utf8(env, "bx-task", NAPI_AUTO_LENGTH, &name);
  if (st == napi_ok) st = napi_create_async_work(env, nullptr, name, execute, complete, task, &task->handle);
  // Once queued, the task belongs to complete, which deletes it; until then this function must
  // free it on failure.
  if (st == napi_ok) st = napi_queue_async_work(env, task->handle);
  if (st != napi_ok) {
    if (task->handle) napi_delete_async_work(env, task->handle);
    delete task;  // a created promise is left unsettled; the export throws instead
    throw_error(env, st, "Failed to start the promise task");
    return nullptr;
  }
  return promise;
}

}  // namespace bx::napi
