// Command batches: data commands applied all together or not at all. The
// batch runs inside the savepoint `bx_batch`, writing each command's rows
// and operation-log entries as soon as it is handled so that the next
// command reads them, and closes with one receipt, one revision bump and one
// purge. Any failure rolls the whole batch back and leaves no transaction
// open.
#pragma once

#include <span>
#include <string_view>

#include "command/kind.h"
#include "domain/context.h"
#include "domain/edge_watch.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/connection.h"
#include "store/handle.h"
#include "store/statement.h"

namespace bx::domain {

// The 51 data commands a batch may hold; not a batch, nor add_attachment
// (which copies a file first).
bool batch_accepts(CommandKind kind);

// Runs the commands in order under the batch's request id; the caller holds
// the store lock and has looked the request id up among the receipts.
// `edges`, when given, lives as long as the store.
DomainResult<AppliedCommand> run_batch(store::StoreState& store, EdgeWatch* edges, const CommandClock& clock,
                                       std::string_view request_id, std::span<const Command> commands);

// Runs the statements in order in the open savepoint; the first failure
// ends the list as Store with SQLite's own text.
Status run_batch_statements(store::Connection& conn, std::span<const store::Statement> statements);

}  // namespace bx::domain
