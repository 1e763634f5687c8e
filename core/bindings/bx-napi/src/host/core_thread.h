// The engine thread `bx-core`: the one thread that owns the open engine and
// its SQLite connection. The module reaches it only through these three
// calls, each of which queues one message and returns at once; the thread
// serves the messages one at a time in the order they were queued and
// answers each through its reply function, on the engine thread. The thread
// starts on first use and lives for the rest of the process.
#pragma once

#include <string>

#include "host/channel.h"
#include "host/open_cfg.h"

namespace bx::napi {

// Answers the open reply text, or "already open", the open failure text or
// "bx-core dropped the reply". The configuration is read by the caller, so
// that one that cannot be read never starts the thread.
void core_open(OpenCfg cfg, ReplyFn<std::string> reply);
// Answers `outcome`, after the replies to every message queued before it,
// without any engine work: an answer the caller knows at once (a
// configuration that cannot be read) keeps its place among the replies.
// When the thread never started, nothing is queued and the answer is given
// at once; this never starts the thread.
void core_answer_in_order(Result<std::string, std::string> outcome, ReplyFn<std::string> reply);
// Answers the reply envelope; before open, the closed reply.
void core_call(std::string request, ReplyFn<std::string> reply);
// Answers true when an engine was open; it is released before the answer.
void core_close(ReplyFn<bool> reply);

// {"status":"error","error":{"kind":"closed","message":"the core is not open"}}
extern const char* const kClosedReply;

}  // namespace bx::napi
