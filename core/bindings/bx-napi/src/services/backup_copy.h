// The backup copy: a SQLite database copied to another path with SQLite's
// online backup, consistent while the engine keeps writing to the source, and
// verified before it replaces anything. Runs on a pool thread with
// connections of its own; backups to one destination wait for each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::napi {

// The page count of the finished copy. Errors: "open {source}: {error}",
// the system's text (folder, rename), the SQLite text (temporary file,
// backup steps, checks) or "integrity_check: {first line of the report}".
Result<int64_t, std::string> copy_database_backup(const std::string& source, const std::string& destination);

// Where the copy is written and checked before the rename: the destination
// with its last extension replaced by "db.partial" (backup.db, backup.sqlite
// and backup all give backup.db.partial).
std::string backup_temp_path(std::string_view destination);

}  // namespace bx::napi
