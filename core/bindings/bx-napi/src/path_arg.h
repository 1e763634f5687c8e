// Path arguments of the exports: one holding a NUL (host/paths.h) is refused
// the way Node's own file functions refuse it, with a thrown TypeError.
#pragma once

#include <node_api.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace bx::napi {

// False, with the TypeError "{name} contains a NUL character" thrown, when one
// of the listed arguments (its index and name) holds a NUL.
using PathArgs = std::initializer_list<std::pair<size_t, const char*>>;
bool check_path_args(napi_env env, const std::vector<std::string>& args, PathArgs paths);

}  // namespace bx::napi
