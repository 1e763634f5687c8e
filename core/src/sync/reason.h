// SyncReason: why a sync is asked for, handed to the scheduler's kick and on
// to the session.
#pragma once

#include <cstdint>

namespace bx::sync {

enum class SyncReason : uint8_t {
  Account = 0,      // sign-in, account-state and session changes
  Foreground = 1,   // the application came to the foreground
  LocalChange = 2,  // a committed data command
  Wake = 3,         // the host's wake timer, or a long poll refused for authentication
  Push = 4,         // a push, or news from the long poll
  Explicit = 6,     // the user or a finished step asked for it
  Again = 7,        // a session ended while another was asked for
  Redownload = 8,   // a complete re-download was asked for
};

// Explicit and Redownload start a session even while the back-off lasts.
constexpr bool ignores_backoff(SyncReason r) { return r == SyncReason::Explicit || r == SyncReason::Redownload; }

}  // namespace bx::sync
