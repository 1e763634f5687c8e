/* A Node-API addon that returns a constant string, directly and as a promise
   settled by an empty task on the libuv pool: the bare costs of crossing into
   native code and of a promise task, the baselines of the module's round-trip
   benchmark. */
#include <node_api.h>
#include <stdlib.h>

static const char kValue[] = "{\"status\":\"ok\"}";

static napi_value value(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value s;
  napi_create_string_utf8(env, kValue, NAPI_AUTO_LENGTH, &s);
  return s;
}

typedef struct {
  napi_deferred deferred;
  napi_async_work work;
} Task;

static void execute(napi_env env, void* data) {
  (void)env;
  (void)data;
}

static void complete(napi_env env, napi_status status, void* data) {
  (void)status;
  Task* t = data;
  napi_value s;
  napi_create_string_utf8(env, kValue, NAPI_AUTO_LENGTH, &s);
  napi_resolve_deferred(env, t->deferred, s);
  napi_delete_async_work(env, t->work);
  free(t);
}

static napi_value value_task(napi_env env, napi_callback_info info) {
  (void)info;
  Task* t = calloc(1, sizeof *t);
  napi_value promise, name;
  napi_create_promise(env, &t->deferred, &promise);
  napi_create_string_utf8(env, "const-task", NAPI_AUTO_LENGTH, &name);
  napi_create_async_work(env, NULL, name, execute, complete, t, &t->work);
  napi_queue_async_work(env, t->work);
  return promise;
}

NAPI_MODULE_INIT() {
  napi_value fn;
  napi_create_function(env, "value", NAPI_AUTO_LENGTH, value, NULL, &fn);
  napi_set_named_property(env, exports, "value", fn);
  napi_create_function(env, "valueTask", NAPI_AUTO_LENGTH, value_task, NULL, &fn);
  napi_set_named_property(env, exports, "valueTask", fn);
  return exports;
}
