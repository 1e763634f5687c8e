// Whether a file is in use by someone else than the caller: open in this
// process, or locked by another one. Files are told apart by device and
// inode. Any thread.
#pragma once

#include <string>

namespace bx::platform {

// True when a descriptor of this process names the file, or another
// process holds an advisory record lock (POSIX or open file description, as
// SQLite's connections take) on any part of it. This process's descriptors are looked at through the
// proc file system without opening the file: closing a descriptor of a file
// drops every POSIX lock the process holds on it, those of its own SQLite
// connections included. False when nothing is at the path.
bool file_in_use(const std::string& path);

}  // namespace bx::platform
