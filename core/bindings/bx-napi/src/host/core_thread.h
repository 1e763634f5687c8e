// The engine thread `bx-core`: the one thread that owns the open engine and
// its SQLite connection. The module's pool threads reach it only through
// these three calls, each of which sends one message and blocks until the
// thread answers. The thread starts on first use and lives for the rest of
// the process.
#pragma once

#include <string>

#include "base/result.h"
#include "host/open_cfg.h"

namespace bx::napi {

// The open reply text, or "already open", the open failure text, "bx-core
// thread gone" or "bx-core dropped the reply".
Result<std::string, std::string> core_open(OpenCfg cfg);
// The reply envelope; before open, the closed reply.
Result<std::string, std::string> core_call(std::string request);
// True when an engine was open and is now released.
Result<bool, std::string> core_close();

// {"status":"error","error":{"kind":"closed","message":"the core is not open"}}
extern const char* const kClosedReply;

}  // namespace bx::napi
