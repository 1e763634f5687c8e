// The module's export table: the functions the JavaScript side sees, in
// registration order.
#pragma once

#include <node_api.h>

namespace bx::napi {

struct Export {
  const char* js_name;   // name on the exports object
  const char* name;      // registration name, used in failure messages
  napi_callback callback;
};

// Creates every function of the table on `exports`; a function that cannot
// be created throws "Failed to register function `{name}`" and the rest are
// still registered.
void register_exports(napi_env env, napi_value exports);

}  // namespace bx::napi
