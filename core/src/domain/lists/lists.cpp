// The list and group commands.
#include "domain/lists/lists.h"

#include <algorithm>
#include <array>

#include "command/command.h"
#include "domain/access.h"
#include "domain/delete_event.h"
#include "domain/orderings.h"
#include "domain/placement/placement.h"
#include "domain/restore/restore.h"
#include "domain/rows.h"
#include "domain/settings/settings.h"
#include "domain/text.h"
#include "hlc/iso_time.h"
#include "store/device_keys.h"
#include "store/key_values.h"
#include "store/live_rows.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

// The ids of the collapsed groups.
constexpr std::string_view kCollapsed = store::device_key("collapsed");

using store::EntityKind;
using store::Row;

// Compared exactly and in lower case: "teal" matches, "Teal" doesn't.
constexpr std::array<std::string_view, 12> kThemes = {"red",   "blue",  "pink",   "teal",   "gray",   "mint",
                                                      "green", "brown", "purple", "orange", "indigo", "yellow"};

DomainError list_gone() { return DomainError::not_found("That list was deleted."); }
DomainError group_gone() { return DomainError::not_found("That group was removed."); }

}  // namespace

// Does no trimming of its own; the theme handler trims before it asks.
bool is_list_theme(std::string_view theme) { return std::find(kThemes.begin(), kThemes.end(), theme) != kThemes.end(); }

// The inbox gets the same answer as a deleted list, which keeps it out of the handlers that load
// their list here.
DomainResult<Row> load_list(DomainCtx& ctx, std::string_view list_id) {
  auto list = load_row_by_id(ctx, EntityKind::List, list_id);
  if (!list || store::json_str(*list, Field::kind) == "inbox") return err(list_gone());
  return std::move(*list);
}

DomainResult<Row> load_group(DomainCtx& ctx, std::string_view group_id) {
  auto group = load_row_by_id(ctx, EntityKind::Group, group_id);
  if (!group) return err(group_gone());
  return std::move(*group);
}

// Checks run from existence to ownership to title, so a blank new name for a missing list reports
// the missing list.
Status handle(DomainCtx& ctx, const cmd::RenameList& c, DomainOutcome& outcome) {
  BX_LET(const Row list, load_list(ctx, c.list_id));
  BX_TRY(require_list_owner(ctx, list.id));
  BX_TRY(record_renamed(outcome.changes, list, c.title, "A list needs a name."));
  outcome.mark(ViewKind::Lists);
  outcome.mark(ViewKind::List, list.id);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::DeleteList& c, DomainOutcome& outcome) {
  BX_LET(const Row list, load_list(ctx, c.list_id));
  BX_TRY(require_list_owner(ctx, list.id));
  // Formatted once and passed on, so the list and its tasks carry an identical deletion time.
  const std::string deleted_at = hlc::format_iso_time_ms(ctx.clock.now);
  BX_TRY(delete_list_tasks(ctx, outcome, list.id, deleted_at));

  Row after = clone_row_base(list);
  // The list's entry is saved in the row before it is taken out of the setting. With X third of
  // three entries, the row keeps index 2 and the entry itself, and the setting is left with two.
  // Without an entry the setting isn't written at all.
  BX_LET(const json::Value sorts, read_setting(ctx, "sorts"));
  if (sorts.is_array())
    if (const std::optional<size_t> index = index_of_list_id(sorts.as_array(), list.id)) {
      after.extra.set(kDeletedSortKey, json::Value(json::Object{{"index", json::Value(uint64_t(*index))},
                                                                {"value", sorts.as_array()[*index]}}));
      // Passing no sort removes the entry.
      BX_TRY(set_list_sort(ctx, outcome, list.id, std::nullopt, false));
    }
  after.deleted_at = deleted_at;
  record_change(outcome.changes, clone_row_base(list), std::move(after));
  outcome.mark(ViewKind::Lists);
  outcome.mark(ViewKind::Today);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::SetListTheme& c, DomainOutcome& outcome) {
  // Loads the row directly instead of through load_list, because the inbox may have a theme too.
  BX_LET(const Row list, load_row_by_id(ctx, EntityKind::List, c.id));
  BX_TRY(require_list_owner(ctx, list.id));
  json::Value theme;
  // An absent, empty or blank theme leaves the value null, which clears the theme. Other text must
  // be one of the known names after trimming.
  if (const std::string t = c.theme ? trimmed(*c.theme) : std::string(); !t.empty()) {
    if (!is_list_theme(t)) return err(DomainError::invalid("list theme " + t));
    theme = json::Value(t);
  }
  // `lists` has no theme column: the value lives in the row's extras.
  Row after = clone_row_base(list);
  // Copied here, since the next line moves the value away.
  after.fields.set(Field::theme, theme);
  after.extra.set(Field::theme, std::move(theme));
  record_change(outcome.changes, clone_row_base(list), std::move(after));
  outcome.mark(ViewKind::Home);
  outcome.mark(ViewKind::Lists);
  outcome.mark(ViewKind::List, list.id);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::MoveListToGroup& c, DomainOutcome& outcome) {
  BX_LET(const Row list, load_list(ctx, c.list_id));
  // Asks for the group as this user sees it: a viewer's grouping of a shared list is kept apart
  // from the list row.
  BX_LET(const std::optional<std::string> current, effective_group_id(ctx, outcome.changes, list));
  // Empty text means the same as no group. It isn't trimmed, so a single space counts as a group
  // id and fails the lookup.
  if (!c.group_id || c.group_id->empty()) {
    // Already outside a group: nothing is recorded or marked.
    if (!current) return Ok{};
    // The list comes back onto the home screen right after its former group.
    BX_LET(const std::optional<std::string> next, home_item_after(ctx, outcome.changes, *current));
    BX_TRY(set_list_placement(ctx, outcome.changes, list, {GroupChange::Kind::Clear, {}}, std::nullopt));
    // With the home screen G, Y and X leaving G, `next` is Y, so the order becomes G, X, Y.
    BX_TRY(place_in_home_order(ctx, outcome, list.id, "list", next));
  } else {
    BX_LET(const Row group, load_group(ctx, *c.group_id));
    // Choosing the group it is already in keeps the list's position instead of sending it to the
    // end.
    if (current == group.id) return Ok{};
    BX_LET(const std::vector<Row> members, load_group_lists(ctx, outcome.changes, group.id));
    // No row to stand before, so the list joins after the last member: A, B becomes A, B, X.
    BX_LET(std::string position, position_before_row(ctx, siblings_of(members), std::nullopt,
                                                         move_list_placements(ctx, outcome.changes, members)));
    // Group and position are set together, because a position has meaning just among the members
    // of that group.
    BX_TRY(set_list_placement(ctx, outcome.changes, list, {GroupChange::Kind::Set, group.id}, std::move(position)));
  }
  outcome.mark(ViewKind::Lists);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::AddGroup& c, DomainOutcome& outcome) {
  std::string title = trimmed(c.title);
  if (title.empty()) return err(DomainError::invalid("Name the group first."));
  Row group;
  group.kind = EntityKind::Group;
  group.id = ctx.ids().new_entity_id();
  // Loaded in position order, as the new group goes after the last of them.
  BX_LET(std::vector<Row> groups,
         from_store(store::load_live_rows(ctx.conn(), EntityKind::Group, store::RowOrder::PositionId)));
  BX_LET(std::string position, position_before_row(ctx, siblings_of(groups), std::nullopt,
                                                       move_rows(ctx, outcome.changes, EntityKind::Group)));
  group.fields = {{Field::title, json::Value(std::move(title))}, {Field::position, json::Value(std::move(position))}};
  group.local = {{Field::created_at, json::Value(ctx.clock.now)}};
  // The id has to be taken before the row is moved into the change.
  const std::string id = group.id;
  record_change(outcome.changes, std::nullopt, std::move(group));
  BX_TRY(place_in_home_order(ctx, outcome, id, "group", std::nullopt));
  outcome.created = id;
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::RenameGroup& c, DomainOutcome& outcome) {
  BX_LET(const Row group, load_group(ctx, c.group_id));
  BX_TRY(record_renamed(outcome.changes, group, c.title, "A group needs a name."));
  outcome.mark(ViewKind::Lists);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::Ungroup& c, DomainOutcome& outcome) {
  BX_LET(const Row group, load_group(ctx, c.group_id));
  // Read before the lists are moved, while the item after the group is still the original one.
  BX_LET(const std::optional<std::string> next, home_item_after(ctx, outcome.changes, group.id));
  BX_LET(const std::vector<Row> members, load_group_lists(ctx, outcome.changes, group.id));
  // The lists go before the same item one after another, which keeps their order: with Y next,
  // placing A gives G, A, Y and placing B gives G, A, B, Y.
  for (const Row& list : members) {
    BX_TRY(set_list_placement(ctx, outcome.changes, list, {GroupChange::Kind::Clear, {}}, std::nullopt));
    BX_TRY(place_in_home_order(ctx, outcome, list.id, "list", next));
  }
  // Removed, not tombstoned: a group has no undo. Its home-order row stays;
  // the home order passes over rows of groups that are gone.
  record_change(outcome.changes, clone_row_base(group), std::nullopt);
  outcome.mark(ViewKind::Lists);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::SetGroupCollapsed& c, DomainOutcome& outcome) {
  // Loaded for the check alone; an unknown group must not enter the record.
  BX_TRY(load_group(ctx, c.group_id));
  BX_LET(const std::optional<json::Value> stored, from_store(store::get_device_value(ctx.conn(), kCollapsed)));
  // A missing value or one that isn't an array, such as a stored 5, counts as an empty list.
  json::Array ids = stored && stored->is_array() ? stored->as_array() : json::Array{};
  // Taken out first and appended afterwards if collapsed, so collapsing twice leaves one entry.
  // Entries that aren't text are kept.
  std::erase_if(ids, [&](const json::Value& v) { return v.is_string() && v.as_string() == c.group_id; });
  if (c.collapsed) ids.push_back(json::Value(c.group_id));
  // Goes out as a device value and not as a row change, so the state stays on this device.
  outcome.put_device_value(kCollapsed, json::Value(std::move(ids)));
  outcome.mark(ViewKind::Lists);
  return Ok{};
}

// The id may name a list or a group. Lists are tried first; the inbox fails that lookup and the
// group lookup too, and so ends in the same error as an unknown id.
Status handle(DomainCtx& ctx, const cmd::MoveHomeItem& c, DomainOutcome& outcome) {
  const std::optional<std::string_view> before =
      c.before_id ? std::optional<std::string_view>(*c.before_id) : std::nullopt;
  if (auto list = load_list(ctx, c.id)) {
    BX_LET(const std::optional<std::string> group, effective_group_id(ctx, outcome.changes, *list));
    // Outside a group the list moves within the home order; inside one it moves among the group's
    // members.
    if (!group) return place_in_home_order(ctx, outcome, list->id, "list", before);
    BX_LET(std::vector<Row> siblings, load_group_lists(ctx, outcome.changes, *group));
    // The list must not count as its own neighbour. Moving B before A in A, B leaves A as the sole
    // sibling, and B gets a position ahead of it.
    std::erase_if(siblings, [&](const Row& r) { return r.id == list->id; });
    BX_LET(std::string position, position_before_row(ctx, siblings_of(siblings), before,
                                                         move_list_placements(ctx, outcome.changes, siblings)));
    // The empty group change leaves the group as it is; the position alone is new.
    BX_TRY(set_list_placement(ctx, outcome.changes, *list, {}, std::move(position)));
    outcome.mark(ViewKind::Lists);
    return Ok{};
  }
  if (load_row_by_id(ctx, EntityKind::Group, c.id)) return place_in_home_order(ctx, outcome, c.id, "group", before);
  return err(list_gone());
}

}  // namespace bx::domain
