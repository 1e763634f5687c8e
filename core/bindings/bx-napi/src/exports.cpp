/*
 * Exposes the native functions to JavaScript: callbacks take string arguments, run the work, and
 * turn its result into a JavaScript value or an error. Work done within the call goes through
 * immediate(), which throws on failure. Engine requests go through posted_task and other longer
 * work through spawn_task, both of which answer later through a promise. register_exports attaches
 * the callbacks by walking one table, so a new export needs both a callback and a table entry.
 */
#include "exports.h"

#include <sqlite3.h>

#include <string>

#include "host/core_thread.h"
#include "napi_util.h"
#include "path_arg.h"
#include "posted_task.h"
#include "platform/instance_lock.h"
#include "platform/keychain.h"
#include "platform/process_info.h"
#include "services/backup_copy.h"
#include "services/notifications.h"
#include "services/secret_files.h"
#include "services/web_auth.h"

namespace bx::napi {

namespace {

// Runs `work` on the converted arguments (those named in `paths` refused
// when they hold a NUL) and answers its result; a failure is thrown with its
// text.
template <class Work>
napi_value immediate(napi_env env, napi_callback_info info, size_t nargs, PathArgs paths, Work work) {
  // The callbacks index their arguments without a bounds check, so nargs must cover the highest
  // index that work reads.
  auto args = string_args(env, info, nargs);
  // The order matters: args is dereferenced for the path check only once it is known to hold a
  // value. Either refusal returns before work runs.
  if (!args || !check_path_args(env, *args, paths)) return nullptr;
  auto r = work(*args);
  if (!r) {
    throw_error(env, napi_generic_failure, r.error());
    return nullptr;
  }
  // Decided at compile time, because a Result<void, std::string> has no value to convert. Any
  // other result type needs a to_js overload.
  if constexpr (std::is_same_v<decltype(r), Result<void, std::string>>)
    return js_undefined(env);
  else
    return to_js(env, std::move(r).value());
}

// ---- promise exports: the engine thread

napi_value call(napi_env env, napi_callback_info info) {
  return posted_task(env, info, 1, [](std::vector<std::string>& args, Settle settle) {
    // The request string is moved on unparsed, and settle goes with it, so core_call becomes
    // responsible for answering the promise.
    core_call(std::move(args[0]), std::move(settle));
  });
}

// The configuration is read here, before anything is queued: one that
// cannot be read rejects without starting the engine thread.
napi_value open(napi_env env, napi_callback_info info) {
  return posted_task(env, info, 1, [](std::vector<std::string>& args, Settle settle) {
    auto cfg = read_open_cfg(args[0]);
    // The failure is handed over together with settle instead of being settled here, which leaves
    // its timing to core_answer_in_order. JavaScript sees the reader's text after "open config: ".
    if (!cfg) return core_answer_in_order(err("open config: " + cfg.error()), std::move(settle));
    core_open(std::move(cfg).value(), std::move(settle));
  });
}

napi_value close(napi_env env, napi_callback_info info) {
  return posted_task(env, info, 0, [](std::vector<std::string>&, Settle settle) {
    // The callback takes ownership of settle, because the parameter is gone once this function
    // returns and the answer may come later.
    core_close([settle = std::move(settle)](Result<bool, std::string> r) {
      if (!r) return settle(err(std::move(r).error()));
      // The promise settles with text, so JavaScript receives the string "true" or "false" and not
      // a boolean. The string "false" is truthy there.
      settle(std::string(*r ? "true" : "false"));
    });
  });
}

// ---- immediate exports: process information

const char* platform() {
#if defined(__APPLE__)
  const char* os = "macos";
#elif defined(__linux__)
  const char* os = "linux";
#else
  const char* os = "unknown";
#endif
#if defined(__aarch64__)
  static const std::string p = std::string(os) + "-aarch64";
#elif defined(__x86_64__)
  static const std::string p = std::string(os) + "-x86_64";
#else
  static const std::string p = std::string(os) + "-unknown";
#endif
  // The pointer outlives the call only because p is static; a local string would leave it
  // dangling. On 64-bit x86 Linux the text is "linux-x86_64".
  return p.c_str();
}

napi_value addon_info(napi_env env, napi_callback_info) {
  // The SQLite version is asked of the library in use at run time, not taken from the header this
  // was compiled with.
  return js_string(env, std::string("bx-napi 0.1.0 ") + platform() + " sqlite " + sqlite3_libversion());
}

napi_value process_args(napi_env env, napi_callback_info) {
  // The function platform() above does not get in the way here: a name before :: is looked up
  // among namespaces and types only.
  const std::vector<std::string> args = platform::own_args();
  napi_value array = nullptr;
  napi_status st = napi_create_array_with_length(env, args.size(), &array);
  if (st != napi_ok) {
    throw_error(env, st, "Failed to create the argument array");
    return nullptr;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    st = napi_set_element(env, array, uint32_t(i), js_string(env, args[i]));
    // The first element that cannot be stored ends the call with an exception, and the partly
    // filled array is not returned.
    if (st != napi_ok) {
      throw_error(env, st, "Failed to set element with index `" + std::to_string(i) + "`");
      return nullptr;
    }
  }
  return array;
}

napi_value lock_instance(napi_env env, napi_callback_info info) {
  // Argument 0 is listed as a path, so one holding a NUL is refused; C file calls would end the
  // name at that byte and act on another file.
  return immediate(env, info, 1, {{0, "path"}}, [](auto& a) { return platform::lock_instance(a[0]); });
}

napi_value show_toast(napi_env env, napi_callback_info info) {
  // The arguments are still converted first, so a call that fails conversion ends there and does
  // not reach the platform error.
  if (!string_args(env, info, 3)) return nullptr;
  throw_error(env, napi_generic_failure, "toasts are Windows-only");
  return nullptr;
}

// ---- immediate exports: keychain secrets

napi_value secret_get(napi_env env, napi_callback_info info) {
  // The path list is empty, so neither argument is subject to the NUL refusal that the file
  // secrets below apply to their folder.
  return immediate(env, info, 2, {}, [](auto& a) { return platform::keychain_get(a[0], a[1]); });
}

napi_value secret_set(napi_env env, napi_callback_info info) {
  return immediate(env, info, 3, {}, [](auto& a) { return platform::keychain_set(a[0], a[1], a[2]); });
}

napi_value secret_delete(napi_env env, napi_callback_info info) {
  return immediate(env, info, 2, {}, [](auto& a) { return platform::keychain_delete(a[0], a[1]); });
}

// ---- immediate exports: file secrets

napi_value secret_file_get(napi_env env, napi_callback_info info) {
  // The napi:: prefix selects the service function of the same name. Unqualified, the lookup would
  // stop at this callback, which takes other arguments.
  return immediate(env, info, 2, {{0, "folder"}}, [](auto& a) { return napi::secret_file_get(a[0], a[1]); });
}

napi_value secret_file_set(napi_env env, napi_callback_info info) {
  return immediate(env, info, 3, {{0, "folder"}}, [](auto& a) { return napi::secret_file_set(a[0], a[1], a[2]); });
}

napi_value exact_secret_get(napi_env env, napi_callback_info info) {
  return immediate(env, info, 2, {{0, "folder"}}, [](auto& a) { return napi::exact_secret_get(a[0], a[1]); });
}

napi_value secret_file_delete(napi_env env, napi_callback_info info) {
  return immediate(env, info, 2, {{0, "folder"}}, [](auto& a) { return napi::secret_file_delete(a[0], a[1]); });
}

// ---- promise exports beside the engine

napi_value web_auth(napi_env env, napi_callback_info info) {
  return spawn_task(env, info, 2, [](std::vector<std::string>& args) -> Result<std::string, std::string> {
    // The second argument is examined before any waiting starts, so a refused one rejects the
    // promise without web_auth_wait being called.
    auto callback = web_auth_request(args[1]);
    if (!callback) return err(std::move(callback).error());
    return web_auth_result(web_auth_wait(args[0], *callback));
  });
}

napi_value web_auth_cancel(napi_env env, napi_callback_info) {
  // Called directly and not as a task, so it need not queue behind a wait in progress. The answer
  // is undefined and does not tell whether anything was cancelled.
  cancel_web_auth();
  return js_undefined(env);
}

napi_value notification_status(napi_env env, napi_callback_info info) {
  return spawn_task(env, info, 0, [](std::vector<std::string>&) -> Result<std::string, std::string> {
    return read_notification_status();
  });
}

napi_value notification_request(napi_env env, napi_callback_info info) {
  return spawn_task(env, info, 0, [](std::vector<std::string>&) -> Result<std::string, std::string> {
    // A refused permission is an ordinary answer, the string "false", and does not reject the
    // promise.
    return std::string(request_notification_permission() ? "true" : "false");
  });
}

napi_value backup_copy(napi_env env, napi_callback_info info) {
  return spawn_task(
      env, info, 2,
      [](std::vector<std::string>& args) -> Result<std::string, std::string> {
        auto pages = copy_database_backup(args[0], args[1]);
        if (!pages) return err(std::move(pages).error());
        // The page count travels as decimal text, so 12 pages arrive in JavaScript as "12".
        return std::to_string(*pages);
      },
      {{0, "source"}, {1, "destination"}});
}

// The export table, in registration order.
constexpr Export kExports[] = {
    {"call", "call", &call},
    {"open", "open", &open},
    {"close", "close", &close},
    {"webAuth", "web_auth", &web_auth},
    {"secretGet", "secret_get", &secret_get},
    {"secretSet", "secret_set", &secret_set},
    {"addonInfo", "addon_info", &addon_info},
    {"backupCopy", "backup_copy", &backup_copy},
    {"showToast", "show_toast", &show_toast},
    {"processArgs", "process_args", &process_args},
    {"secretDelete", "secret_delete", &secret_delete},
    {"lockInstance", "lock_instance", &lock_instance},
    {"secretFileGet", "secret_file_get", &secret_file_get},
    {"secretFileSet", "secret_file_set", &secret_file_set},
    {"webAuthCancel", "web_auth_cancel", &web_auth_cancel},
    {"exactSecretGet", "exact_secret_get", &exact_secret_get},
    {"secretFileDelete", "secret_file_delete", &secret_file_delete},
    {"notificationStatus", "notification_status", &notification_status},
    {"notificationRequest", "notification_request", &notification_request},
};

}  // namespace

void register_exports(napi_env env, napi_value exports) {
  for (const Export& e : kExports) {
    napi_value fn;
    // The two names in an entry serve different ends: JavaScript sees js_name, such as
    // "secretFileGet", while name, "secret_file_get", appears only in the error text below.
    napi_status st = napi_create_function(env, e.js_name, NAPI_AUTO_LENGTH, e.callback, nullptr, &fn);
    // Runs only when the function was created, because fn holds no usable handle otherwise. The
    // single check that follows covers both steps.
    if (st == napi_ok) st = napi_set_named_property(env, exports, e.js_name, fn);
    if (st != napi_ok) throw_error(env, st, std::string("Failed to register function `") + e.name + "`");
  }
}

}  // namespace bx::napi
