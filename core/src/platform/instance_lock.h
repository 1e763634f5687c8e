// The single-instance lock: an exclusive advisory lock on a file, held by
// this process until it ends. Any thread; a process-wide mutex serialises
// the callers.
#pragma once

#include <string>

#include "base/result.h"

namespace bx::platform {

// True when this process holds the lock (at once, whatever the path, once it
// has taken it), false while another process holds it. The file and its
// missing folders are created; nothing is written into the file. The
// descriptor is close-on-exec, so children the application starts do not keep
// the lock alive after it ends. Never blocks: anything at the path but a
// regular file fails with "not a regular file" (a folder with the system's
// text). Other errors are the system's text.
Result<bool, std::string> lock_instance(const std::string& path);

}  // namespace bx::platform
