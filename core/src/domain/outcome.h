// What a domain handler produces for one command (DomainOutcome), and what
// the engine receives once it is committed (AppliedCommand).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "domain/change_set.h"
#include "domain/delete_event.h"
#include "base/error.h"
#include "protocol/request/view_key.h"
#include "store/record.h"
#include "store/statement.h"

namespace bx::domain {

struct DomainOutcome {
  ChangeSet changes;
  // Run in the commit after the row writes (device records, settings).
  std::vector<store::Statement> statements;
  // Logged after the changes derived from the rows.
  std::vector<store::OpChange> op_changes;
  // Views to refresh; repeats are removed by the engine.
  std::vector<ViewKey> changed;
  std::optional<std::string> created;
  // Only for a user delete that changed at least one row.
  std::optional<DeleteEvent> delete_event;

  void mark(ViewKind kind, std::string id = {}) { changed.push_back(ViewKey::of(kind, std::move(id))); }
};

struct AppliedCommand {
  std::vector<ViewKey> changed;
  std::vector<store::RowChange> changes;  // as committed
  std::vector<std::string> setting_keys;  // set_setting's key
  std::optional<std::string> created;
};

// A handler either leaves a command to the next one or takes it; a refusal
// is the error.
enum class Handled : uint8_t { NotMine, Done };
using HandlerResult = Result<Handled, DomainError>;

}  // namespace bx::domain
