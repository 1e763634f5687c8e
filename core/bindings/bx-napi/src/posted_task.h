// Promise exports served by the engine thread: the export queues its message
// on the JavaScript thread and the engine thread posts the reply back through
// a thread-safe function, which settles the promise on the JavaScript thread.
// No pool thread waits, and replies settle in the order the engine serves
// them, which is the order of the calls. A call with no reply before it
// looks for its reply for a few tens of microseconds before returning and,
// when it came, settles the promise at once: a short call then costs no
// thread wake-up (the engine thread, too, looks for the next message for a
// moment before it sleeps).
#pragma once

#include <node_api.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace bx::napi {

// Settles the export's promise; callable once, from any thread.
using Settle = std::function<void(Result<std::string, std::string>)>;
// Hands the converted arguments and the promise's settle function on; runs
// on the JavaScript thread and must not block.
using PostWork = std::function<void(std::vector<std::string>& args, Settle settle)>;

// Converts exactly `nargs` arguments (throwing as `spawn_task` does), creates
// the promise and runs `post`. The pending promise keeps the event loop
// alive until it is settled.
napi_value posted_task(napi_env env, napi_callback_info info, size_t nargs, const PostWork& post);

}  // namespace bx::napi
