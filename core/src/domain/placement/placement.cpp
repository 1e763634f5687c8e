/*
 * Finds where lists and groups stand and records each move as a row change. A list's group and
 * position come from the row `load_placement_row` picks. The home order is built by
 * `load_home_items`, which also gives keys to items lacking one, so even reading the order can add
 * to the change set. `place_in_home_order` takes its key from `home_key`, which goes straight past
 * the remembered end when it can and otherwise loads the home items and may move some of them.
 */
#include "domain/placement/placement.h"

#include <algorithm>
#include <unordered_map>

#include "domain/access.h"
#include "domain/edge_watch.h"
#include "domain/orderings.h"
#include "domain/rows.h"
#include "store/live_rows.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// The after-image the change set holds for the row, if any.
const Row* changed_after(const ChangeSet& changes, EntityKind kind, std::string_view id) {
  // Null means either no change or a removal, so `load_home_items` queries the change set itself
  // where the two differ. The pointer leads into the change set; callers copy the row before they
  // record anything.
  const store::RowChange* c = changes.find(kind, id);
  return c && c->after ? &*c->after : nullptr;
}

Row new_home_row(std::string id, std::string_view kind, std::string position) {
  Row r;
  r.kind = EntityKind::Home;
  r.id = std::move(id);
  r.fields.set(Field::kind, json::Value(kind));
  r.fields.set(Field::position, json::Value(std::move(position)));
  return r;
}

// Records the home-order row with a new key: the row as the command has it,
// else as stored; `as_read` is the row when neither has it yet.
void record_home_position(ChangeSet& changes, const Row* stored, Row as_read, std::string key) {
  // The image from the change set replaces the whole row, so other fields the command has set
  // survive. The before image remains the stored row, not the intermediate one.
  if (const Row* a = changed_after(changes, EntityKind::Home, as_read.id)) as_read = *a;
  as_read.fields.set(Field::position, json::Value(std::move(key)));
  record_change(changes, stored ? std::optional<Row>(*stored) : std::nullopt, std::move(as_read));
}

}  // namespace

DomainResult<Placement> load_placement_row(DomainCtx& ctx, const ChangeSet& changes, const Row& list) {
  BX_LET(const bool shared, is_list_shared(ctx, list.id));
  if (shared) {
    BX_LET(std::vector<Row> stored,
           from_store(store::load_any_children(ctx.conn(), EntityKind::ListPersonal, {ParentColumn::ListId, list.id})));
    // The first stored row is the one used. It can be a deleted row, hence the `deleted_at` tests
    // below.
    const Row* first = stored.empty() ? nullptr : &stored.front();
    const std::string id = first ? first->id : list.id;
    Placement p;
    if (const Row* a = changed_after(changes, EntityKind::ListPersonal, id)) {
      p.after = *a;
    } else if (first && !first->deleted_at) {
      p.after = *first;
    } else {
      // A first arrangement starts from a fresh row under the list's own id, with no group and the
      // list's position. A shared `l1` at "a1" gives id `l1`, `list_id` `l1`, a null group and
      // "a1".
      p.after.kind = EntityKind::ListPersonal;
      p.after.id = list.id;
      p.after.fields.set(Field::list_id, json::Value(list.id));
      p.after.fields.set(Field::group_id, json::Value());
      const auto pos = store::json_str(list, Field::position);
      p.after.fields.set(Field::position, pos ? json::Value(*pos) : json::Value());
    }
    // The before image is set only for a live stored row with the same id as `after`; without it
    // the change counts as a new row.
    if (first && first->id == p.after.id && !first->deleted_at) p.before = *first;
    return p;
  }
  Placement p;
  BX_LET(p.before, from_store(store::select_row_by_id(ctx.conn(), EntityKind::List, list.id)));
  const Row* a = changed_after(changes, EntityKind::List, list.id);
  p.after = a ? *a : list;
  return p;
}

DomainResult<std::optional<std::string>> effective_group_id(DomainCtx& ctx, const ChangeSet& changes,
                                                            const Row& list) {
  BX_LET(const bool shared, is_list_shared(ctx, list.id));
  if (!shared) {
    // The placement row is the list itself; its stored image is not needed.
    const Row* a = changed_after(changes, EntityKind::List, list.id);
    return store::json_str(a ? *a : list, Field::group_id);
  }
  BX_LET(const Placement p, load_placement_row(ctx, changes, list));
  return store::json_str(p.after, Field::group_id);
}

Status set_list_placement(DomainCtx& ctx, ChangeSet& changes, const Row& list, const GroupChange& group,
                          std::optional<std::string> position) {
  BX_LET(Placement p, load_placement_row(ctx, changes, list));
  if (group.kind == GroupChange::Kind::Set) p.after.fields.set(Field::group_id, json::Value(group.group_id));
  // Clear writes a JSON null, which `effective_group_id` reads as no group. Keep leaves the field
  // alone, so a default `GroupChange` changes the position at most.
  if (group.kind == GroupChange::Kind::Clear) p.after.fields.set(Field::group_id, json::Value());
  if (position) p.after.fields.set(Field::position, json::Value(std::move(*position)));
  record_change(changes, std::move(p.before), std::move(p.after));
  return Ok{};
}

DomainResult<std::vector<Row>> load_group_lists(DomainCtx& ctx, const ChangeSet& changes, std::string_view group_id) {
  BX_LET(std::vector<Row> lists,
         from_store(store::load_live_rows(ctx.conn(), EntityKind::List)));
  std::vector<Row> kept;
  for (Row& list : lists) {
    BX_LET(const bool shared, is_list_shared(ctx, list.id));
    Row placement;
    if (shared) {
      BX_LET(Placement p, load_placement_row(ctx, changes, list));
      placement = std::move(p.after);
    } else {
      // The after-image is enough for an unshared list, which spares the store read that
      // `load_placement_row` makes for the before image.
      const Row* a = changed_after(changes, EntityKind::List, list.id);
      placement = a ? *a : list;
    }
    // An absent group differs from every text, so ungrouped lists drop out here whatever
    // `group_id` holds.
    if (store::json_str(placement, Field::group_id) != group_id) continue;
    const auto pos = store::json_str(placement, Field::position);
    // For a shared list this replaces the list's own position with the user's, so that sorting and
    // key placement work on it. The returned row is therefore not a true image of the stored list.
    list.fields.set(Field::position, pos ? json::Value(*pos) : json::Value());
    kept.push_back(std::move(list));
  }
  std::stable_sort(kept.begin(), kept.end(), compare_position_id);
  return kept;
}

MoveSibling move_list_placements(DomainCtx& ctx, ChangeSet& changes, std::span<const Row> members) {
  // The function keeps references to `ctx` and `changes` and a span over the members, so all three
  // must outlive it. The empty `GroupChange` keeps each list's group; a sibling that is not a
  // member is passed over.
  return [&ctx, &changes, members](const Sibling& sibling, std::string key) -> Status {
    for (const Row& list : members)
      if (list.id == sibling.id) return set_list_placement(ctx, changes, list, {}, std::move(key));
    return Ok{};
  };
}

DomainResult<std::vector<Row>> load_home_items(DomainCtx& ctx, ChangeSet& changes) {
  struct Item {
    bool is_list;
    Row row;  // the group or list as the command has it
  };
  std::vector<Item> items;
  BX_LET(std::vector<Row> groups,
         from_store(store::load_live_rows(ctx.conn(), EntityKind::Group)));
  for (Row& g : groups) {
    // A change without an after-image is a removal, so the group is left out rather than taken
    // from the store.
    if (const store::RowChange* c = changes.find(EntityKind::Group, g.id)) {
      if (c->after) items.push_back({false, *c->after});
    } else {
      items.push_back({false, std::move(g)});
    }
  }
  BX_LET(std::vector<Row> lists,
         from_store(store::load_live_rows(ctx.conn(), EntityKind::List)));
  for (Row& l : lists) {
    Row row;
    if (const store::RowChange* c = changes.find(EntityKind::List, l.id)) {
      if (!c->after) continue;
      row = *c->after;
    } else {
      row = std::move(l);
    }
    if (store::json_str(row, Field::kind) == "inbox") continue;
    // Having a group text is what keeps a list off the home screen; whether that group exists is
    // not checked.
    BX_LET(const std::optional<std::string> group, effective_group_id(ctx, changes, row));
    if (group) continue;
    items.push_back({true, std::move(row)});
  }

  // The stored home-order rows, read once and found by id.
  BX_LET(std::vector<Row> stored_home, from_store(store::load_every_row(ctx.conn(), EntityKind::Home)));
  // The map holds views and pointers into `stored_home`, which must not change while the map is in
  // use.
  std::unordered_map<std::string_view, const Row*> home_by_id;
  for (const Row& h : stored_home) home_by_id.emplace(h.id, &h);
  auto stored_home_row = [&](std::string_view id) -> const Row* {
    const auto it = home_by_id.find(id);
    return it == home_by_id.end() ? nullptr : it->second;
  };

  std::vector<Row> positioned;
  std::vector<HomeFallbackItem> fallback;
  for (Item& item : items) {
    const Row* home = nullptr;
    if (const store::RowChange* c = changes.find(EntityKind::Home, item.row.id))
      home = c->after ? &*c->after : nullptr;
    else
      home = stored_home_row(item.row.id);
    if (home && store::json_str(*home, Field::position))
      positioned.push_back(*home);
    else
      fallback.push_back({item.is_list, std::move(item.row)});
  }
  std::stable_sort(positioned.begin(), positioned.end(), compare_position_id);
  // Items without a home key line up by their own positions. With `l2` at "a0" and `g1` and `l1`
  // both at "a1", they are appended as `l2`, `g1`, `l1`.
  std::stable_sort(fallback.begin(), fallback.end(), compare_position_group_first);

  for (HomeFallbackItem& f : fallback) {
    // After the last positioned row; rows there whose keys are invalid keep
    // their place with new keys.
    std::vector<std::string> texts;
    texts.reserve(positioned.size());
    for (const Row& h : positioned) texts.push_back(store::json_str(h, Field::position).value_or(""));
    // These are views into `texts`, and both are rebuilt on each pass because the pass before
    // appended a row and may have changed keys.
    const std::vector<std::string_view> keys(texts.begin(), texts.end());
    auto key = position::place_among(keys, keys.size());
    if (!key) return err(position_error(key.error()));
    // `moved[k]` belongs to the row at `first + k`: with `first` 3 and two moved keys, rows 3 and
    // 4 change. The recorded change gets a copy of the key before the line after it moves the text
    // out.
    for (size_t k = 0; k < key->moved.size(); ++k) {
      Row& moved = positioned[key->first + k];
      record_home_position(changes, stored_home_row(moved.id), moved, key->moved[k]);
      moved.fields.set(Field::position, json::Value(std::move(key->moved[k])));
    }
    const Row* stored = stored_home_row(f.row.id);
    Row row;
    if (stored) {
      row = *stored;
      row.fields.set(Field::position, json::Value(key->key));
    } else {
      row = new_home_row(f.row.id, f.is_list ? "list" : "group", key->key);
    }
    record_change(changes, stored ? std::optional<Row>(*stored) : std::nullopt, row);
    // Appending the row makes the next fallback item land after this one.
    positioned.push_back(std::move(row));
  }
  return positioned;
}

DomainResult<std::optional<std::string>> home_item_after(DomainCtx& ctx, ChangeSet& changes, std::string_view id) {
  BX_LET(const std::vector<Row> items, load_home_items(ctx, changes));
  // The last item and an id that is not on the home screen both give none.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].id == id) return i + 1 < items.size() ? std::optional<std::string>(items[i + 1].id) : std::nullopt;
  return std::optional<std::string>();
}

namespace {

// True when the command so far has only recorded the new row `id` among the
// rows that make up the home screen: the stored home items are then the
// ones the edge watch's home end was learnt from.
bool only_new_item(const ChangeSet& changes, std::string_view id) {
  // An empty change set passes too, as nothing then differs from the store. A removal has no
  // after-image, so its before image supplies the kind.
  for (const store::RowChange& c : changes.entries()) {
    const Row& image = c.after ? *c.after : *c.before;
    switch (image.kind) {
      case EntityKind::List:
      case EntityKind::Group:
        if (image.id != id || c.before) return false;
        break;
      case EntityKind::Home:
      case EntityKind::ListPersonal: return false;
      default: break;
    }
  }
  return true;
}

// The key for the item placed before `before_id` or at the end: at the end
// of a home order whose end is known, after that end; otherwise from every
// home item read whole.
DomainResult<std::string> home_key(DomainCtx& ctx, ChangeSet& changes, std::string_view id,
                                   std::optional<std::string_view> before_id) {
  const bool as_stored = ctx.edges && only_new_item(changes, id);
  if (as_stored && !before_id)
    if (const std::optional<std::string>* end = ctx.edges->home_end()) {
      // The end has three states: a null pointer when unknown, an empty optional for a home order
      // without items, and otherwise the last key. If placing fails or would move another key, the
      // code falls through to the full read, since no rows are loaded here to move.
      std::vector<std::string_view> keys;
      if (*end) keys.push_back(**end);
      auto placed = position::place_among(keys, keys.size(), position_suffixes(ctx));
      if (placed && placed->moved.empty()) return std::move(placed->key);
    }
  // Taken before `load_home_items`, which may append changes; the loop below inspects just the
  // entries added since.
  const size_t recorded = changes.size();
  BX_LET(std::vector<Row> items, load_home_items(ctx, changes));
  // With the item itself gone from the siblings, a `before_id` that names it matches nothing and
  // the item goes to the end.
  std::erase_if(items, [&](const Row& r) { return r.id == id; });
  const std::vector<Sibling> siblings = siblings_of(items);
  // Learnt only from the home items exactly as stored: none changed by the
  // command, none but the new item given a key just now.
  bool repaired = false;  // another item given a key just now
  for (size_t i = recorded; i < changes.size(); ++i) {
    const store::RowChange& c = changes.entries()[i];
    repaired |= (c.after ? *c.after : *c.before).id != id;
  }
  if (as_stored && !repaired) {
    std::optional<std::string> end;
    for (const Sibling& s : siblings)
      if (!end || *end < s.position) end = s.position;
    // No siblings is remembered as an empty end. An end that is not a valid position is left
    // unlearnt.
    if (!end || position::is_valid_position(*end)) ctx.edges->remember_home_end(std::move(end));
  }
  const auto move = [&](const Sibling& sibling, std::string key) -> Status {
    const auto it = std::find_if(items.begin(), items.end(), [&](const Row& r) { return r.id == sibling.id; });
    if (it == items.end()) return Ok{};
    // The before image has to be the stored row; `*it` may already carry a key given during this
    // command.
    BX_LET(const std::optional<Row> stored,
           from_store(store::select_row_by_id(ctx.conn(), EntityKind::Home, sibling.id)));
    record_home_position(changes, stored ? &*stored : nullptr, *it, std::move(key));
    return Ok{};
  };
  return position_before_row(ctx, siblings, before_id, move);
}

}  // namespace

Status place_in_home_order(DomainCtx& ctx, DomainOutcome& outcome, std::string_view id, std::string_view kind,
                           std::optional<std::string_view> before_id) {
  // The key must come first: `home_key` may itself record a home row for this item, and the lookup
  // below then has to find that row and build on it.
  BX_LET(std::string key, home_key(ctx, outcome.changes, id, before_id));
  BX_LET(std::optional<Row> stored, from_store(store::select_row_by_id(ctx.conn(), EntityKind::Home, id)));
  Row row;
  if (const Row* a = changed_after(outcome.changes, EntityKind::Home, id))
    row = *a;
  else if (stored)
    row = *stored;
  else
    row = new_home_row(std::string(id), kind, {});
  row.fields.set(Field::position, json::Value(std::move(key)));
  record_change(outcome.changes, std::move(stored), std::move(row));
  outcome.mark(ViewKind::Lists);
  return Ok{};
}

}  // namespace bx::domain
