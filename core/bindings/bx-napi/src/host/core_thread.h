// The engine thread `bx-core`: the one thread that owns the open engine and
// its SQLite connection. The module reaches it only through these three
// calls, each of which queues one message and returns at once; the thread
// serves the messages one at a time in the order they were queued and
// answers each through its reply function, on the engine thread. The thread
// starts on first use and lives for the rest of the process.
#pragma once

#include <string>

#include "host/channel.h"

namespace bx::napi {

// Answers the open reply text, or "open config: {error}" when `cfg_json` is
// no open configuration, "already open", the open failure text or "bx-core
// dropped the reply".
void core_open(std::string cfg_json, ReplyFn<std::string> reply);
// Answers the reply envelope; before open, the closed reply.
void core_call(std::string request, ReplyFn<std::string> reply);
// Answers true when an engine was open; it is released before the answer.
void core_close(ReplyFn<bool> reply);

// {"status":"error","error":{"kind":"closed","message":"the core is not open"}}
extern const char* const kClosedReply;

}  // namespace bx::napi
