// Entry point of the Node-API module: registers the export table.
#include <node_api.h>

#include "exports.h"

namespace {

napi_value init(napi_env env, napi_value exports) {
  bx::napi::register_exports(env, exports);
  return exports;
}

}  // namespace

NAPI_MODULE_INIT() { return init(env, exports); }
