/*
 * Remembers, per parent, the lowest and highest valid positions of its children, and the last
 * position of the home screen, so that later commands need not read them again. Entries come in
 * through remember after a store read and are answered by find. check must run before the answers
 * are used, as it empties the watch when the store has changed unnoticed; note_commit carries the
 * entries across a commit whose changes are known. Where memory allows, an entry also holds all
 * its keys in sorted order, and kept_keys_ counts these over all entries.
 */
#include "domain/edge_watch.h"

#include <sqlite3.h>

#include <algorithm>

namespace bx::domain {

namespace {

// A row can be a child under more than one of these columns, so apply tries them all and skips
// those its kind lacks.
constexpr ParentColumn kColumns[] = {ParentColumn::TaskId, ParentColumn::ListId, ParentColumn::LocalDate,
                                     ParentColumn::LabelId, ParentColumn::Kind};

// The parent and key by which a row image counts as a child: live, with a
// text parent and a valid key.
struct Place {
  std::string parent;
  std::string position;
};
std::optional<Place> place_of(const std::optional<store::Row>& image, ParentColumn column) {
  if (!image || image->deleted_at) return std::nullopt;
  auto parent = store::json_str(*image, parent_column_name(column));
  auto position = store::json_str(*image, Field::position);
  if (!parent || !position || !position::is_valid_position(*position)) return std::nullopt;
  return Place{std::move(*parent), std::move(*position)};
}

// The parent of a live child shown without a valid key: such a row bounds
// no edge but may stand beyond one, which the edges' loose marks record.
std::optional<std::string> loose_parent(const std::optional<store::Row>& image, ParentColumn column) {
  if (!image || image->deleted_at) return std::nullopt;
  auto parent = store::json_str(*image, parent_column_name(column));
  const auto position = store::json_str(*image, Field::position);
  // The counterpart of place_of: a live row with a text parent gives a result from exactly one of
  // the two.
  if (!parent || (position && position::is_valid_position(*position))) return std::nullopt;
  return parent;
}

}  // namespace

// The two leading characters have a fixed width, so the value needs no separator: kind 0, column 1
// and value "L" give "abL".
std::string EdgeWatch::key(store::EntityKind kind, ParentColumn column, std::string_view value) {
  std::string k;
  k.reserve(value.size() + 2);
  k.push_back(char('a' + int(kind)));
  k.push_back(char('a' + int(column)));
  k.append(value);
  return k;
}

// Two marks are needed: SQLite's change count moves with writes on this connection, its data
// version with commits by others. If the version cannot be read, the error returns before anything
// is touched.
Status EdgeWatch::check(store::Connection& c) {
  const int64_t total = sqlite3_total_changes64(c.raw());
  BX_LET(const int64_t version, from_store(store::data_version(c)));
  if (total != total_changes_ || version != data_version_) {
    edges_.clear();
    kept_keys_ = 0;
    home_end_.reset();
    total_changes_ = total;
    data_version_ = version;
  }
  return Ok{};
}

namespace {

// The loose marks of edges from the bad keys' bounds.
void mark_loose(EdgeKeys& e, const std::optional<std::string>& bad_low, const std::optional<std::string>& bad_high) {
  // A bad key matters just when it lies beyond the edge, or when there is no edge. With a high of
  // "a2", a bad "zz0" sets loose_high; with a low of "a0" it does not set loose_low.
  e.loose_low = bad_low && (!e.low || *bad_low < *e.low);
  e.loose_high = bad_high && (!e.high || *e.high < *bad_high);
}

}  // namespace

EdgeWatch::Edges EdgeWatch::edges_of(const ChildKeys& keys) {
  Edges e;
  if (!keys.valid.empty()) {
    const auto [low, high] = std::minmax_element(keys.valid.begin(), keys.valid.end());
    e.low = *low;
    e.high = *high;
  }
  mark_loose(e, keys.bad_low, keys.bad_high);
  return e;
}

// Null means that the parent is not known, while an entry without edges means that it has no child
// with a valid key. The pointer leads into the map and dies with its entry.
const EdgeWatch::Edges* EdgeWatch::find(store::EntityKind kind, ParentColumn column, std::string_view value) const {
  const auto it = edges_.find(key(kind, column, value));
  return it == edges_.end() ? nullptr : &it->second.edges;
}

// Gives the entry's keys back to the budget before it goes; erasing it directly would leave
// kept_keys_ too high for good.
void EdgeWatch::drop(std::unordered_map<std::string, Known>::iterator it) {
  if (it->second.keys) kept_keys_ -= it->second.keys->size();
  edges_.erase(it);
}

void EdgeWatch::remember(store::EntityKind kind, ParentColumn column, std::string_view value, Edges edges) {
  std::string k = key(kind, column, value);
  // emplace does not replace an existing entry, so the old one must go first.
  if (const auto it = edges_.find(k); it != edges_.end()) drop(it);
  edges_.emplace(std::move(k), Known{std::move(edges), std::nullopt, std::nullopt, std::nullopt});
}

void EdgeWatch::remember(store::EntityKind kind, ParentColumn column, std::string_view value, ChildKeys keys) {
  std::string k = key(kind, column, value);
  if (const auto it = edges_.find(k); it != edges_.end()) drop(it);
  // The braces are evaluated from left to right, so edges_of reads the bad bounds before they are
  // moved out.
  Known known{edges_of(keys), std::nullopt, std::move(keys.bad_low), std::move(keys.bad_high)};
  // With a limit of 100 and 90 keys kept, 10 more still fit; with 11 the entry holds its edges
  // alone.
  if (kept_keys_ + keys.valid.size() <= most_keys_) {
    std::sort(keys.valid.begin(), keys.valid.end());
    kept_keys_ += keys.valid.size();
    known.keys = std::move(keys.valid);
  }
  edges_.emplace(std::move(k), std::move(known));
}

// Takes one key out and says whether the entry still holds. Without the keys it cannot find the
// next edge inwards, so it must give up when an edge itself leaves. It returns false before
// changing anything, which lets apply drop the entry with a correct count.
bool EdgeWatch::leave(Known& known, const std::string& position) {
  if (!known.keys) return !(known.edges.low == position || known.edges.high == position);
  std::vector<std::string>& keys = *known.keys;
  const auto at = std::lower_bound(keys.begin(), keys.end(), position);
  // A key the watch does not hold: it no longer shows the store.
  if (at == keys.end() || *at != position) return false;
  // Removes one occurrence: from a0, a0, a1 the departure of a0 leaves a0 as the low edge.
  keys.erase(at);
  known.edges.low = keys.empty() ? std::nullopt : std::optional<std::string>(keys.front());
  known.edges.high = keys.empty() ? std::nullopt : std::optional<std::string>(keys.back());
  mark_loose(known.edges, known.bad_low, known.bad_high);
  return true;
}

void EdgeWatch::enter(Known& known, const std::string& position) {
  Edges& e = known.edges;
  if (!e.low || position < *e.low) e.low = position;
  if (!e.high || *e.high < position) e.high = position;
  if (!known.keys) return;
  known.keys->insert(std::upper_bound(known.keys->begin(), known.keys->end(), position), position);
  mark_loose(e, known.bad_low, known.bad_high);
}

void EdgeWatch::apply(const store::RowChange& change) {
  const store::Row& image = change.before ? *change.before : *change.after;
  for (ParentColumn column : kColumns) {
    if (!store::is_entity_column(image.kind, parent_column_name(column))) continue;
    // A row without a valid key coming or going may change the loose marks:
    // the parent's edges are read again.
    for (const auto* side : {&change.before, &change.after})
      if (const auto parent = loose_parent(*side, column))
        if (const auto it = edges_.find(key(image.kind, column, *parent)); it != edges_.end()) drop(it);
    // A row that keeps its parent and position, such as a renamed one, changes no edge and is
    // passed over.
    const std::optional<Place> was = place_of(change.before, column), is = place_of(change.after, column);
    if (was && is && is->parent == was->parent && is->position == was->position) continue;
    if (was) {
      // A child leaves its place: an edge it held may move inwards.
      const auto it = edges_.find(key(image.kind, column, was->parent));
      if (it != edges_.end()) {
        const size_t kept = it->second.keys ? it->second.keys->size() : 0;
        if (leave(it->second, was->position)) {
          // One key less if the entry holds its keys, none otherwise.
          kept_keys_ -= kept - (it->second.keys ? it->second.keys->size() : 0);
        } else {
          drop(it);
        }
      }
    }
    if (is) {
      const auto it = edges_.find(key(image.kind, column, is->parent));
      if (it == edges_.end()) continue;
      // At the limit this entry gives up its keys but keeps its edges, which enter can still
      // widen.
      if (it->second.keys && kept_keys_ >= most_keys_) {
        kept_keys_ -= it->second.keys->size();
        it->second.keys.reset();
      }
      enter(it->second, is->position);
      if (it->second.keys) ++kept_keys_;
    }
  }
}

// Carries the known end of the home screen over a commit, or forgets it. home_end_ must be set on
// entry; its inner optional is empty when the home screen has no end. The end survives when each
// new home item has a new home row beyond the old end, and no existing item changed its place.
// Copying the last ungrouped list fits this, with one list and one home row; a new list in a group
// does not.
void EdgeWatch::follow_home_end(std::span<const store::RowChange> changes) {
  using K = store::EntityKind;
  const std::optional<std::string> was = *home_end_;
  std::optional<std::string> end = was;
  std::vector<std::string_view> items, homed;  // new home items; new home rows
  bool followed = true;
  for (const store::RowChange& c : changes) {
    const store::Row& image = c.after ? *c.after : *c.before;
    const bool added = !c.before && c.after && !c.after->deleted_at;
    if (image.kind == K::Home) {
      const auto key = added ? store::json_str(image, Field::position) : std::nullopt;
      // Compared with the old end, not the running one, so new rows may come in any order: after
      // a2, first a4 and then a3 both pass, and the end becomes a4.
      followed = key && position::is_valid_position(*key) && (!was || *was < *key);
      if (!followed) break;
      if (!end || *end < *key) end = key;
      homed.push_back(image.id);
    } else if (image.kind == K::List || image.kind == K::Group) {
      if (added) {
        // A group, or a list in no group that is not the inbox.
        followed = image.kind == K::Group ||
                   (!store::json_str(image, Field::group_id) && store::json_str(image, Field::kind) != "inbox");
        items.push_back(image.id);
      } else {
        // Kept as it was on the home screen: live or not, its kind and group.
        followed = c.before && c.after && !c.before->deleted_at == !c.after->deleted_at &&
                   store::json_str(*c.before, Field::kind) == store::json_str(*c.after, Field::kind) &&
                   store::json_str(*c.before, Field::group_id) == store::json_str(*c.after, Field::group_id);
      }
      // A rename gets past this, as does a changed deletion time, since the comparison looks at
      // whether a row is deleted and not when.
      if (!followed) break;
    } else if (image.kind == K::ListPersonal) {
      followed = false;
      break;
    }
  }
  // Sorted so that the order of the changes does not matter; an item without its home row, or the
  // reverse, makes the lists differ.
  std::sort(items.begin(), items.end());
  std::sort(homed.begin(), homed.end());
  if (followed && items == homed)
    home_end_ = std::move(end);
  else
    home_end_.reset();
}

// Call it after the commit with all of its changes: the marks taken at the end make check accept
// the entries, so a change left out would go unnoticed.
void EdgeWatch::note_commit(store::Connection& c, std::span<const store::RowChange> changes) {
  if (home_end_) follow_home_end(changes);
  if (!edges_.empty())
    for (const store::RowChange& change : changes)
      if (change.before || change.after) apply(change);
  const auto version = data_version(c);
  // Without a version the entries could not be checked later, so all are given up.
  if (!version) return forget();
  total_changes_ = sqlite3_total_changes64(c.raw());
  data_version_ = *version;
}

void EdgeWatch::forget() {
  edges_.clear();
  kept_keys_ = 0;
  home_end_.reset();
  // The change count is not negative, so -1 makes the next check start afresh.
  total_changes_ = data_version_ = -1;
}

}  // namespace bx::domain
