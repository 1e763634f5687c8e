/*
 * Checks the listed arguments in order and throws for the first one refused; each index must lie
 * within `args`.
 */
#include "path_arg.h"

#include "host/paths.h"

namespace bx::napi {

bool check_path_args(napi_env env, const std::vector<std::string>& args, PathArgs paths) {
  for (const auto& [i, name] : paths) {
    auto refused = nul_path_error(name, args[i]);
    if (!refused) continue;
    napi_throw_type_error(env, "ERR_INVALID_ARG_VALUE", refused->c_str());
    return false;
  }
  return true;
}

}  // namespace bx::napi
