// EdgeWatch: the lowest and highest valid ordering keys among the live
// children of a parent (the tasks of a list, the Today entries of a day, the
// steps of a task, the user lists), remembered across commands. A row placed
// at the top or bottom of a long list then costs no read of the list.
//
// The watch follows the store only through the commits it is told about.
// Any other write on the connection (sync, imports, batches) changes
// SQLite's count of changed rows, and a write by another connection changes
// the data version; either makes the watch forget everything, so a stale
// edge is never used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/rows.h"
#include "domain/try.h"
#include "store/connection.h"
#include "store/rows.h"

namespace bx::domain {

class EdgeWatch {
 public:
  using Edges = EdgeKeys;

  // At the start of a command: forgets everything when the store changed
  // behind the watch since it last agreed with it.
  Status check(store::Connection& c);
  const Edges* find(store::EntityKind kind, ParentColumn column, std::string_view value) const;
  void remember(store::EntityKind kind, ParentColumn column, std::string_view value, Edges edges);
  // After a commit of these changes: the edges move with the rows written,
  // and the store as it now is counts as known.
  void note_commit(store::Connection& c, std::span<const store::RowChange> changes);
  void forget();

 private:
  static std::string key(store::EntityKind kind, ParentColumn column, std::string_view value);
  void apply(const store::RowChange& change);

  std::unordered_map<std::string, Edges> edges_;
  int64_t total_changes_ = -1;
  int64_t data_version_ = -1;
};

}  // namespace bx::domain
