// Path arguments: a path holding a NUL byte would be cut short by the
// system, so such an argument is refused the way Node's own file functions
// refuse it, with a thrown TypeError.
#pragma once

#include <node_api.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace bx::napi {

// False, with the TypeError thrown, when one of the listed arguments (its
// index, and its name as the message gives it) holds a NUL byte.
using PathArgs = std::initializer_list<std::pair<size_t, const char*>>;
bool check_path_args(napi_env env, const std::vector<std::string>& args, PathArgs paths);

}  // namespace bx::napi
