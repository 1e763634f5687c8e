// Opening a store: an existing one (storage version 5 or later) is brought
// up to the current layout; a database without a store, or with one too old
// to migrate, gets a new store written from the older data files, or from
// the empty data set when there are none. Every successful open answers with
// the renames that retire the older files.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "open/new_store.h"
#include "open/retirement.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::open {

// The whole texts of the older data files, each absent when not read.
struct LegacyTexts {
  std::optional<std::string> todo;   // "todo.json"
  std::optional<std::string> tasks;  // "tasks.json"
  std::optional<std::string> sync;   // "sync.json"
};

// Reads the older data files. It is asked only once the read-write
// connection has looked for a store, which rolls back a hot journal first:
// a first start killed while it wrote the store leaves such a journal, and
// only after the rollback does the file show that it holds no store. An
// empty reader reads no files.
using LegacyReader = std::function<LegacyTexts()>;

struct OpenedStore {
  LegacyRetirement retirement;
  bool read_legacy = false;  // a new store was written from older texts read at this open
};

// Migrates or writes the store; on success the retirement record: the three
// renames, and for a todo.json of format 2 or 3 a copy of its text to write.
// A new store is written in one transaction: on any failure (older text not
// JSON or refused by its reader, no ordering key, SQLite) nothing is written
// and no retirement is returned, so the older files stay where they are.
// Until that transaction commits the file holds no store, so a start that
// was cut off reads the older files again at the next open.
store::StoreResult<OpenedStore> open_store(store::Connection& c, const LegacyReader& read_texts,
                                           const StoreSeed& seed);

}  // namespace bx::open
