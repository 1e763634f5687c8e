/*
 * Holds the field tables that say how a View becomes JSON. write_view passes the variant to
 * json::write; the union table found through json_def(View*) picks the row of the alternative
 * held, writes its name as "type", then its members in table order. Reordering a table therefore
 * changes the text that is sent.
 */
#include "protocol/reply/view.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;
using namespace view;

constexpr FieldDef kListEntryFields[] = {
    field<&ListEntry::id>("id"),
    field<&ListEntry::title>("title"),
    field<&ListEntry::kind>("kind"),
    field<&ListEntry::open_count>("open_count"),
};
constexpr StructDef kListEntry{"struct ListEntry", kListEntryFields};
constexpr FieldDef kStepFields[] = {
    field<&Step::id>("id"),
    field<&Step::title>("title"),
    field<&Step::done>("done"),
};
// The true makes a step a bare array instead of an object, so the order of the fields alone tells
// them apart: {"s1", "Step", true} becomes ["s1","Step",true].
constexpr StructDef kStep{"struct Step", kStepFields, true};

constexpr FieldDef kLists[] = {field<&Lists::lists>("lists")};
constexpr FieldDef kList[] = {
    field<&List::id>("id"),
    field<&List::title>("title"),
    field<&List::kind>("kind"),
    field<&List::open>("open"),
    field<&List::completed>("completed"),
};
// With no task the member is still there, as "task":null.
constexpr FieldDef kTask[] = {
    field<&Task::task>("task", Write::Always),
    field<&Task::note>("note"),
    field<&Task::steps>("steps"),
};
constexpr FieldDef kSettings[] = {field<&Settings::values>("values")};
// The two uint64_t counts go out as strings, because a JavaScript number is exact only up to 2^53.
constexpr FieldDef kSync[] = {
    field<&Sync::account_state>("account_state"),
    field<&Sync::pending>("pending", Write::DecimalText),
    field<&Sync::dead>("dead", Write::DecimalText),
    field<&Sync::error>("error", Write::Always),
    field<&Sync::last_sync_at>("last_sync_at", Write::Always),
    field<&Sync::upgrade_required>("upgrade_required"),
    field<&Sync::list_last_synced>("list_last_synced"),
};

}  // namespace

void write_view(json::Writer& w, const View& v) { json::write(w, v); }

namespace view {

// The pointer argument only selects the overload by its type; callers pass null and it is not
// read.
const StructDef& json_def(ListEntry*) { return kListEntry; }
const StructDef& json_def(Step*) { return kStep; }

const json::UnionDef& json_def(View*) {
  // The today view's members are TodayView's, whose table lives with it.
  static const json::VariantDef kVariants[] = {
      json::alternative<View, 0>("today", json_def(static_cast<TodayView*>(nullptr))),
      json::alternative<View, 1>("lists", {"struct variant View::Lists", kLists}),
      json::alternative<View, 2>("list", {"struct variant View::List", kList}),
      json::alternative<View, 3>("task", {"struct variant View::Task", kTask}),
      json::alternative<View, 4>("settings", {"struct variant View::Settings", kSettings}),
      json::alternative<View, 5>("sync", {"struct variant View::Sync", kSync}),
  };
  // This compares counts only: a new alternative without a row fails to compile, but the index in
  // each row must still match its place in View.
  static_assert(std::size(kVariants) == std::variant_size_v<View>);
  static const json::UnionDef kDef{"type", "internally tagged enum View", kVariants, &json::variant_index<View>};
  return kDef;
}

}  // namespace view

}  // namespace bx
