// The store's tables and indexes: the exact texts that create a new store at
// storage version 5 and the schema steps the storage ladder adds later
// (store/migrations.h). The file layout is fixed by these texts, all written
// out; nothing of the store's own is ever added to it.
#pragma once

#include <string>
#include <vector>

#include "store/catalogue.h"
#include "store/statement.h"

namespace bx::store {

// The statement that first made the kind's table ("CREATE TABLE IF NOT
// EXISTS {table} (id TEXT PRIMARY KEY NOT NULL, ..., deleted_at TEXT, fv TEXT
// NOT NULL DEFAULT '{}', extra TEXT NOT NULL DEFAULT '{}')"), in its storage-5
// layout (storage 8 for the three personal tables). Written out, not made
// from the catalogue: a column added to a kind later is added by its own step
// on the ladder.
std::string entity_table_ddl(EntityKind k);

// The 24 statements of a new store at storage version 5: ten entity tables
// (the three personal tables come with storage 8), seven other tables, seven
// indexes. Every one has IF NOT EXISTS.
std::vector<Statement> create_schema();

// Step to storage 6: request receipts and their expiry index.
std::vector<Statement> receipts_schema();

// Step to storage 8 (sixteen statements): assignee and access-epoch columns,
// the stream roles, the three personal tables, the members cache and their
// indexes.
std::vector<Statement> sharing_schema();

}  // namespace bx::store
