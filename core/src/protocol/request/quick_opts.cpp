/*
 * Reads QuickOpts and the types nested in it from JSON through constant tables. read_quick_opts
 * starts at the table of QuickOpts, and the json_def overloads supply the tables of its members.
 * The two manual choices are tagged by "type", and picking a tag resets the object before its text
 * is read.
 */
#include "protocol/request/quick_opts.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::Presence;
using json::StructDef;
using json::VariantDef;

// Neither member has a default, so a settings object that gives just one of them is refused.
constexpr FieldDef kQuickSettingsFields[] = {
    field<&QuickSettings::recognize_dates>("recognize_dates"),
    field<&QuickSettings::strip_dates>("strip_dates"),
};
constexpr StructDef kQuickSettings{"struct QuickSettings", kQuickSettingsFields};

// Serves both manual types, which must keep the shape M{K, {}} fills: the kind first, then one
// string.
template <class M, typename M::Kind K>
void* emplace(void* out) {
  auto* m = static_cast<M*>(out);
  *m = M{K, {}};
  return m;
}

constexpr FieldDef kDueSet[] = {field<&ManualDue::day>("day")};
// A row's place is also its numeric tag, so {"type":2,"day":"2026-01-02"} reads as set. The places
// must match the order of Kind.
constexpr VariantDef kDueVariants[] = {
    {"auto", {}, &emplace<ManualDue, ManualDue::Kind::Auto>},
    {"clear", {}, &emplace<ManualDue, ManualDue::Kind::Clear>},
    {"set", {"struct variant ManualDue::Set", kDueSet}, &emplace<ManualDue, ManualDue::Kind::Set>},
};
constexpr json::UnionDef kDue{"type", "internally tagged enum ManualDue", kDueVariants};

constexpr FieldDef kReminderSet[] = {field<&ManualReminder::local>("local")};
constexpr VariantDef kReminderVariants[] = {
    {"auto", {}, &emplace<ManualReminder, ManualReminder::Kind::Auto>},
    {"clear", {}, &emplace<ManualReminder, ManualReminder::Kind::Clear>},
    {"set", {"struct variant ManualReminder::Set", kReminderSet},
     &emplace<ManualReminder, ManualReminder::Kind::Set>},
};
constexpr json::UnionDef kReminder{"type", "internally tagged enum ManualReminder",
                                   kReminderVariants};

// Every member may be left out. Null is accepted only for the OptionalDefaulted ones:
// "settings":null reads as none, while "kept_labels":null is a fault. The order is that of the
// array form, where [["a"],["b"]] fills kept_labels and kept_dates.
constexpr FieldDef kOptsFields[] = {
    field<&QuickOpts::kept_labels>("kept_labels", Presence::Defaulted),
    field<&QuickOpts::kept_dates>("kept_dates", Presence::Defaulted),
    field<&QuickOpts::settings>("settings", Presence::OptionalDefaulted),
    field<&QuickOpts::manual_due>("manual_due", Presence::Defaulted),
    field<&QuickOpts::manual_reminder>("manual_reminder", Presence::Defaulted),
    field<&QuickOpts::fallback_due>("fallback_due", Presence::OptionalDefaulted),
};
constexpr StructDef kOpts{"struct QuickOpts", kOptsFields};

}  // namespace

const json::StructDef& json_def(QuickSettings*) { return kQuickSettings; }
const json::UnionDef& json_def(ManualDue*) { return kDue; }
const json::UnionDef& json_def(ManualReminder*) { return kReminder; }
const json::StructDef& json_def(QuickOpts*) { return kOpts; }

json::ReadResult<QuickOpts> read_quick_opts(const json::Value& v) {
  return json::read_as<QuickOpts>(v);
}

}  // namespace bx
