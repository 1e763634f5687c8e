// Small helpers over the Node-API C interface: argument fetching and
// conversion, thrown errors carrying a status name as their code, and
// promise tasks that run on the runtime's pool threads.
#pragma once

#include <node_api.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "path_arg.h"

namespace bx::napi {

// "StringExpected" and the other status names used as error codes.
const char* status_name(napi_status status);

// Throws an Error whose code is the status name and whose message is `msg`;
// a pending exception is left to propagate instead.
void throw_error(napi_env env, napi_status status, const std::string& msg);

// Fetches exactly `n` arguments (missing ones read as undefined) and converts
// each to UTF-8 text. On failure the JavaScript exception is set and none is
// returned.
std::optional<std::vector<std::string>> string_args(napi_env env, napi_callback_info info, size_t n);

napi_value js_string(napi_env env, const std::string& s);
napi_value js_undefined(napi_env env);
napi_value js_bool(napi_env env, bool b);
napi_value js_null(napi_env env);

// The JavaScript value of a work's result: a string, a boolean, or null for
// none.
inline napi_value to_js(napi_env env, const std::string& s) { return js_string(env, s); }
inline napi_value to_js(napi_env env, bool b) { return js_bool(env, b); }
inline napi_value to_js(napi_env env, const std::optional<std::string>& s) {
  return s ? js_string(env, *s) : js_null(env);
}

// A promise export: converts the arguments on the JavaScript thread, runs
// `work` on a pool thread, and settles the promise with its text or rejects
// it with its error text (code "GenericFailure").
// Arguments named in `paths` are refused, with a thrown TypeError, when they
// hold a NUL byte.
using TaskWork = std::function<Result<std::string, std::string>(std::vector<std::string>& args)>;
napi_value spawn_task(napi_env env, napi_callback_info info, size_t nargs, TaskWork work, PathArgs paths = {});

}  // namespace bx::napi
