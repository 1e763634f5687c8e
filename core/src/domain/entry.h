// The entry of every data command: the domain's route table (the handler of
// each kind the command table gives the domain), the undo record of a user
// delete, and the commit.
#pragma once

#include <optional>
#include <string_view>

#include "command/kind.h"
#include "domain/context.h"
#include "domain/edge_watch.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/handle.h"

namespace bx::domain {

// Runs one data command in one transaction, a batch all or nothing. None
// when no handler takes the command: nothing is written and no receipt is
// stored. The caller holds the store lock and has looked the request id up
// among the receipts; `edges`, when given, lives as long as the store.
// `today_entries`, when given, is asked by a command that is not in a batch.
DomainResult<std::optional<AppliedCommand>> apply_data_command(store::StoreState& store, EdgeWatch* edges,
                                                               const CommandClock& clock, const Command& command,
                                                               std::string_view request_id,
                                                               const KnownTodayEntries* today_entries = nullptr);

// Runs the handler of the command's kind; NotMine for a kind the domain
// does not own.
HandlerResult run_domain_handler(DomainCtx& ctx, const Command& command, DomainOutcome& outcome);

}  // namespace bx::domain
