// What a domain handler produces for one command (DomainOutcome), and what
// the engine receives once it is committed (AppliedCommand).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "domain/change_set.h"
#include "domain/delete_event.h"
#include "base/error.h"
#include "protocol/request/view_key.h"
#include "store/record.h"
#include "store/sync_meta.h"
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
  // The keys of the device values written.
  std::vector<std::string> device_keys;

  void mark(ViewKind kind, std::string id = {}) { changed.push_back(ViewKey::of(kind, std::move(id))); }
  // A synced setting or a device value written in the commit, with every
  // view that shows the key marked: the key tables decide, never the writer.
  void put_setting(std::string_view key, const json::Value& value);
  void put_device_value(std::string_view key, const json::Value& value);
};

struct AppliedCommand {
  std::vector<ViewKey> changed;
  std::vector<store::RowChange> changes;  // as committed
  std::vector<std::string> setting_keys;  // set_setting's key
  std::vector<std::string> device_keys;   // of the device values written
  // The lists' sync streams as the commit saw them; none when it did not
  // read them.
  std::optional<store::StreamMap<store::SyncStream>> streams;
  std::optional<std::string> created;
};

// A handler either leaves a command to the next one or takes it; a refusal
// is the error.
enum class Handled : uint8_t { NotMine, Done };
using HandlerResult = Result<Handled, DomainError>;

}  // namespace bx::domain
