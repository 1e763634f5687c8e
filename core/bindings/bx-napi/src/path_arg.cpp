#include "path_arg.h"

#include "platform/files.h"

namespace bx::napi {

bool check_path_args(napi_env env, const std::vector<std::string>& args, PathArgs paths) {
  for (const auto& [i, name] : paths) {
    if (!platform::has_nul(args[i])) continue;
    const std::string msg = std::string("The argument '") + name + "' must not contain null bytes";
    napi_throw_type_error(env, "ERR_INVALID_ARG_VALUE", msg.c_str());
    return false;
  }
  return true;
}

}  // namespace bx::napi
