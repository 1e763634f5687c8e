// ChangeSet: the row changes of one command, at most one per entity key
// ("task:<id>"), in the order each key was first recorded. An entry keeps
// the row as stored before the command and the row as the command leaves
// it, so recording a row twice keeps the first before-image and the last
// after-image. Works alike for every entity kind.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/rows.h"

namespace bx::domain {

class ChangeSet {
 public:
  // Adds a change, or folds it into the entry of the same key: that entry
  // takes the new after-image (none when the row is now removed) and keeps
  // its before-image. A change with neither image is ignored.
  void record(std::optional<store::Row> before, std::optional<store::Row> after);

  // The entry of a row, or null when the command has not changed it.
  const store::RowChange* find(store::EntityKind kind, std::string_view id) const;

  std::span<const store::RowChange> entries() const { return entries_; }
  // For markers put on after-images; ids and kinds must stay as they are.
  std::span<store::RowChange> entries() { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  std::vector<store::RowChange> take() && { return std::move(entries_); }

 private:
  std::vector<store::RowChange> entries_;
  std::unordered_map<std::string, size_t> index_;  // entity key to entry
};

inline void record_change(ChangeSet& set, std::optional<store::Row> before, std::optional<store::Row> after) {
  set.record(std::move(before), std::move(after));
}

// What the change set says of a row.
struct ChangeLookup {
  enum class State : uint8_t { NotInSet, Removed, Present };
  State state = State::NotInSet;
  std::optional<store::Row> after;  // a copy, when Present
};
ChangeLookup find_change(const ChangeSet& set, store::EntityKind kind, std::string_view id);

}  // namespace bx::domain
