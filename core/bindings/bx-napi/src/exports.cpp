#include "exports.h"

#include <string>

namespace bx::napi {

namespace {

// Services whose implementation has not landed yet answer with a clear error.
template <const char* Name>
napi_value not_available(napi_env env, napi_callback_info) {
  std::string msg = std::string(Name) + " is not available yet";
  napi_value code, text, error;
  napi_create_string_utf8(env, "GenericFailure", NAPI_AUTO_LENGTH, &code);
  napi_create_string_utf8(env, msg.c_str(), msg.size(), &text);
  napi_create_error(env, code, text, &error);
  napi_throw(env, error);
  return nullptr;
}

#define BX_PENDING(js, reg)           \
  constexpr char k_##reg[] = #reg;    \
  constexpr Export e_##reg{js, #reg, &not_available<k_##reg>};

BX_PENDING("call", call)
BX_PENDING("open", open)
BX_PENDING("close", close)
BX_PENDING("webAuth", web_auth)
BX_PENDING("secretGet", secret_get)
BX_PENDING("secretSet", secret_set)
BX_PENDING("addonInfo", addon_info)
BX_PENDING("backupCopy", backup_copy)
BX_PENDING("showToast", show_toast)
BX_PENDING("processArgs", process_args)
BX_PENDING("secretDelete", secret_delete)
BX_PENDING("lockInstance", lock_instance)
BX_PENDING("secretFileGet", secret_file_get)
BX_PENDING("secretFileSet", secret_file_set)
BX_PENDING("webAuthCancel", web_auth_cancel)
BX_PENDING("exactSecretGet", exact_secret_get)
BX_PENDING("secretFileDelete", secret_file_delete)
BX_PENDING("notificationStatus", notification_status)
BX_PENDING("notificationRequest", notification_request)
#undef BX_PENDING

constexpr Export kExports[] = {
    e_call,          e_open,           e_close,           e_web_auth,
    e_secret_get,    e_secret_set,     e_addon_info,      e_backup_copy,
    e_show_toast,    e_process_args,   e_secret_delete,   e_lock_instance,
    e_secret_file_get, e_secret_file_set, e_web_auth_cancel, e_exact_secret_get,
    e_secret_file_delete, e_notification_status, e_notification_request,
};

}  // namespace

void register_exports(napi_env env, napi_value exports) {
  for (const Export& e : kExports) {
    napi_value fn;
    napi_status st = napi_create_function(env, e.js_name, NAPI_AUTO_LENGTH, e.callback, nullptr, &fn);
    if (st == napi_ok) st = napi_set_named_property(env, exports, e.js_name, fn);
    if (st != napi_ok) {
      std::string msg = std::string("Failed to register function `") + e.name + "`";
      napi_throw_error(env, nullptr, msg.c_str());
    }
  }
}

}  // namespace bx::napi
