// The entry of every data command: the chain of domain handlers, the undo
// record of a user delete, and the commit.
#pragma once

#include <optional>
#include <string_view>

#include "command/command.h"
#include "domain/context.h"
#include "domain/edge_watch.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/handle.h"

namespace bx::domain {

// Runs one data command in one transaction, a batch all or nothing. None
// when no handler takes the command: nothing is written and no receipt is
// stored. The caller holds
// the store lock and has looked the request id up among the receipts;
// `edges`, when given, lives as long as the store.
DomainResult<std::optional<AppliedCommand>> apply_data_command(store::StoreState& store, EdgeWatch* edges,
                                                               const CommandClock& clock, const Command& command,
                                                               std::string_view request_id);

// Offers the command to each handler in the chain's order; the first that
// does not pass it on ends the search.
HandlerResult run_handler_chain(DomainCtx& ctx, const Command& command, DomainOutcome& outcome);

}  // namespace bx::domain
