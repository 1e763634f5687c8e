/*
 * Folds a command's row changes into one entry per key: the index maps each key to a position in
 * the entry vector, which keeps recording order, and lookups use the same index.
 */
#include "domain/change_set.h"

#include "store/entity_kinds.h"

namespace bx::domain {

void ChangeSet::record(std::optional<store::Row> before, std::optional<store::Row> after) {
  const store::Row* keyed = before ? &*before : after ? &*after : nullptr;
  if (!keyed) return;
  std::string key = store::row_key(*keyed);
  // A row created and then removed by one command keeps its entry with neither image, and
  // find_change reports it as Removed.
  if (const auto it = index_.find(key); it != index_.end()) {
    entries_[it->second].after = std::move(after);
    return;
  }
  index_.emplace(std::move(key), entries_.size());
  entries_.push_back({std::move(before), std::move(after)});
}

const store::RowChange* ChangeSet::find(store::EntityKind kind, std::string_view id) const {
  const auto it = index_.find(store::entity_key(store::entity_kind_name(kind), id));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

ChangeLookup find_change(const ChangeSet& set, store::EntityKind kind, std::string_view id) {
  const store::RowChange* c = set.find(kind, id);
  if (!c) return {};
  if (!c->after) return {ChangeLookup::State::Removed, std::nullopt};
  return {ChangeLookup::State::Present, *c->after};
}

}  // namespace bx::domain
