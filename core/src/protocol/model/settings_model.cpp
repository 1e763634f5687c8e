/*
 * Holds the JSON layout of the settings, account, sync, tips and first-run views. Small
 * enumerations become {"type":...} objects built from name tables, and structs become field
 * tables; the json_def overloads at the end of each namespace hand them out by type. The first
 * half serves types in bx, the second the view models in bx::model. It is all constant data, so
 * the work of a change lies in keeping names, order and members in step with the declarations.
 */
#include "protocol/model/settings_model.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::UnionDef;
using json::Write;

// In this and the following name tables the position is the enum value, so a new name goes where
// its enumerator stands. Inserting one in the middle of only one side would shift every later
// value to a wrong name.
constexpr std::string_view kThemes[] = {"system", "light", "dark"};
constexpr std::string_view kDateFormats[] = {"system", "dmy", "mdy", "ymd"};
constexpr std::string_view kTimeFormats[] = {"system", "12h", "24h"};
constexpr std::string_view kWeekStarts[] = {"system", "sunday", "monday", "saturday"};
constexpr std::string_view kBadges[] = {"off", "today", "overdue_today"};
constexpr std::string_view kTips[] = {"details", "today", "lists", "keys"};
// These tags are read by position like the rest: index 0 is written {"type":"anonymous"} and index
// 5 {"type":"reauth_required"}.
constexpr std::string_view kAccountStates[] = {"anonymous", "confirm", "uploading", "bootstrapping", "synced",
                                               "reauth_required"};

// Each enumeration as {"type":...}.
#define BX_TYPE_TAGGED(E, names)                                     \
  constexpr auto k##E##Variants = json::unit_variants<E>(names);     \
  constexpr UnionDef k##E##Def{"type", "internally tagged enum " #E, k##E##Variants, &json::enum_index<E>};
// For Theme this defines kThemeVariants and kThemeDef, with "internally tagged enum Theme" as the
// description. The definition takes its address-like references from named constants, so the names
// produced here are the ones the json_def overloads below must return.
BX_TYPE_TAGGED(Theme, kThemes)
BX_TYPE_TAGGED(DateFormat, kDateFormats)
BX_TYPE_TAGGED(TimeFormat, kTimeFormats)
BX_TYPE_TAGGED(WeekStart, kWeekStarts)
BX_TYPE_TAGGED(Badge, kBadges)
BX_TYPE_TAGGED(Tip, kTips)
BX_TYPE_TAGGED(AccountState, kAccountStates)
#undef BX_TYPE_TAGGED

constexpr FieldDef kSortFields[] = {
    field<&SortEntry::list_id>("list_id"),
    field<&SortEntry::by>("by"),
    field<&SortEntry::reverse>("reverse"),
};
// The description says ListSortSetting although the C++ type is SortEntry; the two names are
// independent, and renaming the type does not alter this text.
constexpr StructDef kSort{"struct ListSortSetting", kSortFields};

// Write::Always keeps the email and last_sync_at keys in the object even when they have no value,
// unlike the IfSet fields of the people models, whose keys vanish.
constexpr FieldDef kAccountFields[] = {
    field<&AccountStatus::state>("state"),
    field<&AccountStatus::signed_in>("signed_in"),
    field<&AccountStatus::email>("email", Write::Always),
    field<&AccountStatus::last_sync_at>("last_sync_at", Write::Always),
    field<&AccountStatus::pending>("pending"),
};
constexpr StructDef kAccount{"struct AccountStatus", kAccountFields};

}  // namespace

// Each overload sits in the namespace of its type, so argument-dependent lookup can find it from
// the generic JSON code. Moved elsewhere, it would no longer be found that way.
const UnionDef& json_def(Theme*) { return kThemeDef; }
const UnionDef& json_def(DateFormat*) { return kDateFormatDef; }
const UnionDef& json_def(TimeFormat*) { return kTimeFormatDef; }
const UnionDef& json_def(WeekStart*) { return kWeekStartDef; }
const UnionDef& json_def(Badge*) { return kBadgeDef; }
const UnionDef& json_def(Tip*) { return kTipDef; }
const UnionDef& json_def(AccountState*) { return kAccountStateDef; }

const StructDef& json_def(SortEntry*) { return kSort; }
const StructDef& json_def(AccountStatus*) { return kAccount; }

}  // namespace bx

namespace bx::model {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::UnionDef;
using json::Write;

// Has to match DeadReason in order, with "gone" at index 0 and "refused" at index 4.
constexpr std::string_view kReasons[] = {"gone", "superseded", "expired", "lost_access", "refused"};
constexpr auto kReasonVariants = json::unit_variants<DeadReason>(kReasons);
constexpr UnionDef kReason{"type", "internally tagged enum DeadReason", kReasonVariants, &json::enum_index<DeadReason>};
// Ten names in the order of DeadChange, running on over the line break: "order" is index 8 and
// "delete" index 9.
constexpr std::string_view kChanges[] = {"title", "due", "reminder", "repeat", "star",
                                         "done",  "list", "note",    "order",  "delete"};
constexpr auto kChangeVariants = json::unit_variants<DeadChange>(kChanges);
constexpr UnionDef kChange{"type", "internally tagged enum DeadChange", kChangeVariants, &json::enum_index<DeadChange>};

// The strings are the JSON keys and the member pointers the C++ side, so a member can be renamed
// without touching the output as long as its string stays.
constexpr FieldDef kSyncedFields[] = {
    field<&SyncedSettingsView::add_to_top>("add_to_top"),
    field<&SyncedSettingsView::star_to_top>("star_to_top"),
    field<&SyncedSettingsView::confirm_delete>("confirm_delete"),
    field<&SyncedSettingsView::show_important>("show_important"),
    field<&SyncedSettingsView::show_planned>("show_planned"),
    field<&SyncedSettingsView::show_all>("show_all"),
    field<&SyncedSettingsView::sorts>("sorts"),
    field<&SyncedSettingsView::questions_from_assistants>("questions_from_assistants"),
};
constexpr StructDef kSynced{"struct SyncedSettings", kSyncedFields};

// A member added to DeviceSettingsView stays out of the JSON until it has a row here; nothing in
// this table notices one that is left out.
constexpr FieldDef kDeviceFields[] = {
    field<&DeviceSettingsView::theme>("theme"),
    field<&DeviceSettingsView::recognize_dates>("recognize_dates"),
    field<&DeviceSettingsView::strip_dates>("strip_dates"),
    field<&DeviceSettingsView::reminders>("reminders"),
    field<&DeviceSettingsView::feedback_shake>("feedback_shake"),
    field<&DeviceSettingsView::feedback_screenshot>("feedback_screenshot"),
    field<&DeviceSettingsView::reminder_prompt_seen>("reminder_prompt_seen"),
    field<&DeviceSettingsView::smart_completed>("smart_completed"),
    field<&DeviceSettingsView::auto_hide_empty_smart_lists>("auto_hide_empty_smart_lists"),
    field<&DeviceSettingsView::plan_day_prompt>("plan_day_prompt"),
    field<&DeviceSettingsView::date_format>("date_format"),
    field<&DeviceSettingsView::time_format>("time_format"),
    field<&DeviceSettingsView::week_start>("week_start"),
    field<&DeviceSettingsView::completion_sound>("completion_sound"),
    field<&DeviceSettingsView::badge>("badge"),
    field<&DeviceSettingsView::due_summary>("due_summary"),
    field<&DeviceSettingsView::due_summary_time>("due_summary_time"),
    field<&DeviceSettingsView::recent_searches>("recent_searches"),
};
constexpr StructDef kDevice{"struct DeviceSettings", kDeviceFields};

// synced, device and account are nested objects with layouts of their own, so a new preference
// belongs in one of those tables and only top-level facts belong here.
constexpr FieldDef kSettingsFields[] = {
    field<&Settings::synced>("synced"),
    field<&Settings::device>("device"),
    field<&Settings::account>("account"),
    field<&Settings::import_on>("import_on"),
    field<&Settings::import_card_dismissed>("import_card_dismissed"),
    field<&Settings::sync_offer>("sync_offer"),
};
constexpr StructDef kSettings{"struct variant ViewModel::Settings", kSettingsFields};

// what is kept in the object even when it has no value, so a reader can rely on the key for each
// item.
constexpr FieldDef kDeadFields[] = {
    field<&DeadItem::op_id>("op_id"),
    field<&DeadItem::text>("text"),
    field<&DeadItem::reason>("reason"),
    field<&DeadItem::copy>("copy"),
    field<&DeadItem::what>("what", Write::Always),
    field<&DeadItem::restore>("restore"),
    field<&DeadItem::current>("current"),
    field<&DeadItem::changed>("changed"),
};
constexpr StructDef kDead{"struct DeadItem", kDeadFields};

// error is marked Always here, whereas the error fields in people_model.cpp are left out when
// empty; a reader of this view must test the value, not whether the key exists.
constexpr FieldDef kSyncFields[] = {
    field<&Sync::account>("account"),
    field<&Sync::dead>("dead"),
    field<&Sync::conflicts>("conflicts"),
    field<&Sync::offline>("offline"),
    field<&Sync::error>("error", Write::Always),
    field<&Sync::older>("older"),
    field<&Sync::history_done>("history_done"),
    field<&Sync::upgrade_required>("upgrade_required"),
    field<&Sync::list_last_synced>("list_last_synced"),
};
constexpr StructDef kSync{"struct variant ViewModel::Sync", kSyncFields};

// seen and unseen are written as separate fields, and this table does not derive one from the
// other, so whoever fills TipsState must keep them consistent.
constexpr FieldDef kTipsFields[] = {
    field<&TipsState::seen>("seen"),
    field<&TipsState::unseen>("unseen"),
    field<&TipsState::tasks_added>("tasks_added"),
    field<&TipsState::replay>("replay"),
    field<&TipsState::active>("active"),
};
constexpr StructDef kTips{"struct TipsState", kTipsFields};

// offer keeps its key when it has no value, so its absence shows in the value and not in a missing
// key. tips is nested under its own key rather than merged into this object.
constexpr FieldDef kFirstRunFields[] = {
    field<&FirstRun::today_empty>("today_empty"),
    field<&FirstRun::no_tasks>("no_tasks"),
    field<&FirstRun::import_card>("import_card"),
    field<&FirstRun::tips>("tips"),
    field<&FirstRun::offer>("offer", Write::Always),
    field<&FirstRun::sync_offer>("sync_offer"),
};
constexpr StructDef kFirstRun{"struct variant ViewModel::FirstRun", kFirstRunFields};

}  // namespace

// The pointer is unnamed and never read, so these overloads depend on its type alone. The
// references stay valid for the whole run because the definitions have static storage.
const UnionDef& json_def(DeadReason*) { return kReason; }
const UnionDef& json_def(DeadChange*) { return kChange; }
const StructDef& json_def(SyncedSettingsView*) { return kSynced; }
const StructDef& json_def(DeviceSettingsView*) { return kDevice; }
const StructDef& json_def(Settings*) { return kSettings; }
const StructDef& json_def(DeadItem*) { return kDead; }
const StructDef& json_def(Sync*) { return kSync; }
const StructDef& json_def(TipsState*) { return kTips; }
const StructDef& json_def(FirstRun*) { return kFirstRun; }

}  // namespace bx::model
