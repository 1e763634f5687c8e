#include "domain/edge_watch.h"

#include <sqlite3.h>

#include <algorithm>

namespace bx::domain {

namespace {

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
  if (!parent || (position && position::is_valid_position(*position))) return std::nullopt;
  return parent;
}

}  // namespace

std::string EdgeWatch::key(store::EntityKind kind, ParentColumn column, std::string_view value) {
  std::string k;
  k.reserve(value.size() + 2);
  k.push_back(char('a' + int(kind)));
  k.push_back(char('a' + int(column)));
  k.append(value);
  return k;
}

Status EdgeWatch::check(store::Connection& c) {
  const int64_t total = sqlite3_total_changes64(c.raw());
  BX_LET(const int64_t version, from_store(store::data_version(c)));
  if (total != total_changes_ || version != data_version_) {
    edges_.clear();
    home_end_.reset();
    total_changes_ = total;
    data_version_ = version;
  }
  return Ok{};
}

const EdgeWatch::Edges* EdgeWatch::find(store::EntityKind kind, ParentColumn column, std::string_view value) const {
  const auto it = edges_.find(key(kind, column, value));
  return it == edges_.end() ? nullptr : &it->second;
}

void EdgeWatch::remember(store::EntityKind kind, ParentColumn column, std::string_view value, Edges edges) {
  edges_.insert_or_assign(key(kind, column, value), std::move(edges));
}

void EdgeWatch::apply(const store::RowChange& change) {
  const store::Row& image = change.before ? *change.before : *change.after;
  for (ParentColumn column : kColumns) {
    if (!store::is_entity_column(image.kind, parent_column_name(column))) continue;
    // A row without a valid key coming or going may change the loose marks:
    // the parent's edges are read again.
    for (const auto* side : {&change.before, &change.after})
      if (const auto parent = loose_parent(*side, column)) edges_.erase(key(image.kind, column, *parent));
    const std::optional<Place> was = place_of(change.before, column), is = place_of(change.after, column);
    if (was && !(is && is->parent == was->parent && is->position == was->position)) {
      // A child leaves its place: an edge it held may move inwards.
      const auto it = edges_.find(key(image.kind, column, was->parent));
      if (it != edges_.end() && (it->second.low == was->position || it->second.high == was->position))
        edges_.erase(it);
    }
    if (is) {
      const auto it = edges_.find(key(image.kind, column, is->parent));
      if (it == edges_.end()) continue;
      Edges& e = it->second;
      if (!e.low || is->position < *e.low) e.low = is->position;
      if (!e.high || *e.high < is->position) e.high = is->position;
    }
  }
}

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
      if (!followed) break;
    } else if (image.kind == K::ListPersonal) {
      followed = false;
      break;
    }
  }
  std::sort(items.begin(), items.end());
  std::sort(homed.begin(), homed.end());
  if (followed && items == homed)
    home_end_ = std::move(end);
  else
    home_end_.reset();
}

void EdgeWatch::note_commit(store::Connection& c, std::span<const store::RowChange> changes) {
  if (home_end_) follow_home_end(changes);
  if (!edges_.empty())
    for (const store::RowChange& change : changes)
      if (change.before || change.after) apply(change);
  const auto version = data_version(c);
  if (!version) return forget();
  total_changes_ = sqlite3_total_changes64(c.raw());
  data_version_ = *version;
}

void EdgeWatch::forget() {
  edges_.clear();
  home_end_.reset();
  total_changes_ = data_version_ = -1;
}

}  // namespace bx::domain
