// EdgeWatch: the lowest and highest valid ordering keys among the live
// children of a parent (the tasks of a list, the Today entries of a day, the
// steps of a task, the user lists), with whether a row without a valid key
// stands beyond them, remembered across commands. A row placed at the top or
// bottom of a long list then costs no read of the list.
//
// It also keeps the last key of the home order, so that a list or group
// added at the end of the home screen reads none of the others. That end is
// learnt from a whole read of the home items (which gives every item a key)
// and followed only through commits that add new home items with their home
// rows after it; any other change to lists, groups, their personal rows or
// home rows forgets it.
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
  // The greatest home key among the home items as stored (none for an
  // empty home order), known only while it is a valid key; null when not
  // known.
  const std::optional<std::string>* home_end() const { return home_end_ ? &*home_end_ : nullptr; }
  void remember_home_end(std::optional<std::string> end) { home_end_ = std::move(end); }
  // After a commit of these changes: the edges move with the rows written,
  // and the store as it now is counts as known.
  void note_commit(store::Connection& c, std::span<const store::RowChange> changes);
  void forget();

 private:
  static std::string key(store::EntityKind kind, ParentColumn column, std::string_view value);
  void apply(const store::RowChange& change);
  void follow_home_end(std::span<const store::RowChange> changes);

  std::unordered_map<std::string, Edges> edges_;
  std::optional<std::optional<std::string>> home_end_;
  int64_t total_changes_ = -1;
  int64_t data_version_ = -1;
};

}  // namespace bx::domain
