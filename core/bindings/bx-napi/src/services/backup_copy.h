// The backup copy: a SQLite database copied to another path with SQLite's
// online backup, verified before it replaces anything. Runs on a pool thread
// with connections of its own; backups to one destination wait for each
// other.
//
// The copy is made inside one read transaction of the source, so it holds
// the source as it was at one moment and ends in a time set by the size of
// the source, however often others write. Meanwhile a writer of a store in
// WAL mode (the engine's) goes on, but no checkpoint moves past that moment,
// so the log grows until the copy is done; a writer of a database in
// rollback-journal mode waits for the copy (its busy timeout) or fails busy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::napi {

// The page count of the finished copy. Refused before anything is written:
// a source that is not a regular file reading as a database ("open
// {source}: not a regular file" for a FIFO, device or folder, never waited
// on; "open {source}: file is not a database", an empty file among them); a
// destination whose copy would write over the source database or a file
// beside it ("the backup would write over the source database or one of its
// files"), and one that another connection has open, in this process or
// locked in another ("the destination is in use by another connection";
// asked again before the rename). The destination's stale side files (log,
// index, journal) go with the file the copy replaces; one that could not be
// removed (a folder, a FIFO, one in a folder this process may not change)
// is refused first: "the destination's side file {path} cannot be removed:
// {why}". Other errors: "open {source}: {error}", the system's text
// (folder, rename), the SQLite text (temporary file, backup steps, checks)
// or "integrity_check: {first line of the report}". A refused or failed
// backup leaves the destination as it was. An idle connection of another
// process in rollback-journal mode holds no lock and goes unseen: it keeps
// reading the replaced file and can no longer write to it ("attempt to
// write a readonly database").
Result<int64_t, std::string> copy_database_backup(const std::string& source, const std::string& destination);

// Where the copy is written and checked before the rename: the destination
// with its last extension replaced by "db.partial" (backup.db, backup.sqlite
// and backup all give backup.db.partial).
std::string backup_temp_path(std::string_view destination);

}  // namespace bx::napi
