/*
 * Describes the home view model to the JSON code in constant tables: Home holds smart entries,
 * rows and labels, each with a table of its own. SmartList and the row kind are enums written as
 * an object with a "type", so they use union definitions built from name lists rather than plain
 * strings. The json_def overloads at the end give access to the tables by pointer type.
 */
#include "protocol/model/home_model.h"

#include "json/read.h"

namespace bx::model {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::UnionDef;
using json::Write;

// Must follow the order of SmartList, since the name is found by position: Planned is 2 and gives
// {"type":"planned"}. The size check catches a missing name but not two in the wrong place.
constexpr std::string_view kSmartLists[] = {"today", "important", "planned", "assigned", "all", "completed", "inbox"};
static_assert(std::size(kSmartLists) == kSmartListCount);
constexpr auto kSmartListVariants = json::unit_variants<SmartList>(kSmartLists);
constexpr UnionDef kSmartList{"type", "internally tagged enum SmartList", kSmartListVariants,
                              &json::enum_index<SmartList>};

// List is 0 and Group is 1, as in the enum.
constexpr std::string_view kRowKinds[] = {"list", "group"};
constexpr auto kRowKindVariants = json::unit_variants<HomeRow::Kind>(kRowKinds);
constexpr UnionDef kRowKind{"type", "internally tagged enum HomeRowKind", kRowKindVariants,
                            &json::enum_index<HomeRow::Kind>};

constexpr FieldDef kSmartFields[] = {
    field<&SmartEntry::list>("list"),
    field<&SmartEntry::count>("count"),
};
constexpr StructDef kSmart{"struct SmartEntry", kSmartFields};

constexpr FieldDef kRowFields[] = {
    field<&HomeRow::kind>("kind"),
    field<&HomeRow::id>("id"),
    field<&HomeRow::title>("title"),
    field<&HomeRow::group_id>("group_id", Write::Always),
    field<&HomeRow::collapsed>("collapsed"),
    field<&HomeRow::shown>("shown"),
    field<&HomeRow::count>("count"),
    field<&HomeRow::empty_group>("empty_group"),
    field<&HomeRow::log>("log"),
    field<&HomeRow::theme>("theme", Write::Always),
    field<&HomeRow::index>("index"),
    field<&HomeRow::shared>("shared"),
    field<&HomeRow::role>("role", Write::IfSet),
};
constexpr StructDef kRow{"struct HomeRow", kRowFields};

constexpr FieldDef kLabelFields[] = {
    field<&HomeLabel::id>("id"),
    field<&HomeLabel::name>("name"),
    field<&HomeLabel::color>("color", Write::Always),
    field<&HomeLabel::count>("count"),
};
constexpr StructDef kLabel{"struct HomeLabel", kLabelFields};

// inbox_id is a plain string, so without an inbox it is written as "" rather than null.
constexpr FieldDef kHomeFields[] = {
    field<&Home::smart>("smart"),
    field<&Home::rows>("rows"),
    field<&Home::labels>("labels"),
    field<&Home::inbox_id>("inbox_id"),
};
constexpr StructDef kHome{"struct variant ViewModel::Home", kHomeFields};

}  // namespace

const UnionDef& json_def(SmartList*) { return kSmartList; }
const UnionDef& json_def(HomeRow::Kind*) { return kRowKind; }
const StructDef& json_def(SmartEntry*) { return kSmart; }
const StructDef& json_def(HomeRow*) { return kRow; }
const StructDef& json_def(HomeLabel*) { return kLabel; }
const StructDef& json_def(Home*) { return kHome; }

}  // namespace bx::model
