/* A Node-API addon with one function that returns a constant string: the
   bare cost of crossing into native code, the baseline of the module's
   round-trip benchmark. */
#include <node_api.h>

static napi_value value(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value s;
  napi_create_string_utf8(env, "{\"status\":\"ok\"}", NAPI_AUTO_LENGTH, &s);
  return s;
}

NAPI_MODULE_INIT() {
  napi_value fn;
  napi_create_function(env, "value", NAPI_AUTO_LENGTH, value, NULL, &fn);
  napi_set_named_property(env, exports, "value", fn);
  return exports;
}
