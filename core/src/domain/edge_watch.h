// EdgeWatch: the lowest and highest valid ordering keys among the live
// children of a parent (the tasks of a list, the Today entries of a day, the
// steps of a task, the user lists), with whether a row without a valid key
// stands beyond them, remembered across commands. A row placed at the top or
// bottom of a long list then costs no read of the list.
//
// Up to a bound, it keeps every valid key of such a parent, sorted, so that
// a row leaving an edge (a task taken off Today right after it was put on)
// moves the edge to the next key without a read. Past the bound it keeps
// the edges alone, and a row leaving an edge forgets them.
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
#include <vector>

#include "domain/rows.h"
#include "domain/try.h"
#include "store/connection.h"
#include "store/rows.h"

namespace bx::domain {

class EdgeWatch {
 public:
  using Edges = EdgeKeys;
  // What a whole read of a parent's live children gives: every valid key
  // (in any order), and the lowest and highest of the keys that are not
  // valid (no key at all shows first, as the empty text).
  struct ChildKeys {
    std::vector<std::string> valid;
    std::optional<std::string> bad_low, bad_high;
  };
  static Edges edges_of(const ChildKeys& keys);
  // The most valid keys kept, over all parents.
  static constexpr size_t kMostKeys = 50000;
  explicit EdgeWatch(size_t most_keys = kMostKeys) : most_keys_(most_keys) {}

  // At the start of a command: forgets everything when the store changed
  // behind the watch since it last agreed with it.
  Status check(store::Connection& c);
  const Edges* find(store::EntityKind kind, ParentColumn column, std::string_view value) const;
  void remember(store::EntityKind kind, ParentColumn column, std::string_view value, Edges edges);
  // The same from a whole read, keeping the keys within the bound.
  void remember(store::EntityKind kind, ParentColumn column, std::string_view value, ChildKeys keys);
  // Whether a parent's keys would be kept if read now.
  bool keeps_keys() const { return kept_keys_ < most_keys_; }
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

  struct Known {
    Edges edges;
    // Sorted; with the bad keys' bounds, when kept.
    std::optional<std::vector<std::string>> keys;
    std::optional<std::string> bad_low, bad_high;
  };
  // Takes a kept key out, or forgets the parent's edges when none are kept.
  static bool leave(Known& known, const std::string& position);
  static void enter(Known& known, const std::string& position);
  void drop(std::unordered_map<std::string, Known>::iterator it);

  std::unordered_map<std::string, Known> edges_;
  size_t most_keys_;
  size_t kept_keys_ = 0;
  std::optional<std::optional<std::string>> home_end_;
  int64_t total_changes_ = -1;
  int64_t data_version_ = -1;
};

}  // namespace bx::domain
