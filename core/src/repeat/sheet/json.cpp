/*
 * Describes the JSON shape of patterns, summaries and picker sheets as constant tables, which the
 * two writers at the end put to use through json::write. Small tables come first and are wrapped
 * step by step: fields into a struct or variant, variants into a tagged union. The json_def
 * overloads hand these tables out; their pointer argument is never read and serves to select the
 * overload by type. Renaming a string or moving a field here changes the output that the tests
 * compare byte for byte.
 */
#include "repeat/sheet/json.h"

#include "json/read.h"

namespace bx::repeat {

using json::alternative;
using json::field;
using json::FieldDef;
using json::StructDef;
using json::UnionDef;
using json::Write;

// Weekdays are written as their codes, units as {"type":...}.
std::span<const std::string_view> plain_enum_names(Weekday*) { return kWeekdayCodes; }

namespace {
// A unit carries no data, so its object holds the tag alone, as in {"type":"week"}.
constexpr auto kUnitVariants = json::unit_variants<RepeatUnit>(kRepeatUnitTypes);
constexpr UnionDef kUnit{"type", "internally tagged enum RepeatUnit", kUnitVariants, &json::enum_index<RepeatUnit>};
}  // namespace
const UnionDef& json_def(RepeatUnit*) { return kUnit; }

namespace {
// Used for the items of a pattern's days: the last Friday is written as {"n":-1,"day":"FR"}.
constexpr FieldDef kNthWeekdayFields[] = {field<&NthWeekday::n>("n"), field<&NthWeekday::day>("day")};
constexpr StructDef kNthWeekday{"struct NthWeekday", kNthWeekdayFields};
}  // namespace
const StructDef& json_def(NthWeekday*) { return kNthWeekday; }

namespace {

// Every pattern with an interval opens with interval and unit and closes
// with month; in between come its own members.
constexpr FieldDef kEvery[] = {
    field<&EveryPattern::interval>("interval"),
    field<&EveryPattern::unit>("unit"),
    field<&EveryPattern::days>("days"),
    field<&EveryPattern::month>("month", Write::Always),
};
// FREQ=MONTHLY;BYMONTHDAY=15 gives interval 1, unit month, day 15 and month null. Write::Always is
// what keeps the absent month in the output.
constexpr FieldDef kMonthDay[] = {
    field<&MonthDayPattern::interval>("interval"),
    field<&MonthDayPattern::unit>("unit"),
    field<&MonthDayPattern::day>("day"),
    field<&MonthDayPattern::month>("month", Write::Always),
};
// Here days holds ordinal weekdays, written as objects, while the days of kEvery are bare codes
// such as "MO".
constexpr FieldDef kNth[] = {
    field<&NthPattern::interval>("interval"),
    field<&NthPattern::unit>("unit"),
    field<&NthPattern::days>("days"),
    field<&NthPattern::month>("month", Write::Always),
};
constexpr FieldDef kSetPos[] = {
    field<&SetPosPattern::interval>("interval"),
    field<&SetPosPattern::unit>("unit"),
    field<&SetPosPattern::positions>("positions"),
    field<&SetPosPattern::days>("days"),
    field<&SetPosPattern::month>("month", Write::Always),
};
// Carries the rule text itself, so FREQ=HOURLY becomes {"type":"custom","rule":"FREQ=HOURLY"}.
constexpr FieldDef kCustom[] = {field<&CustomPattern::rule>("rule")};

using P = RepeatPattern;
// The index of each row selects both the variant alternative and its name in kRepeatPatternTypes,
// so the variant, the name array and this table must keep the same order. The first five rows are
// presets, which have no fields and are written as a tag alone.
constexpr json::VariantDef kPatterns[] = {
    alternative<P, 0>(kRepeatPatternTypes[0]),
    alternative<P, 1>(kRepeatPatternTypes[1]),
    alternative<P, 2>(kRepeatPatternTypes[2]),
    alternative<P, 3>(kRepeatPatternTypes[3]),
    alternative<P, 4>(kRepeatPatternTypes[4]),
    alternative<P, 5>(kRepeatPatternTypes[5], {"struct variant RepeatPattern::Every", kEvery}),
    alternative<P, 6>(kRepeatPatternTypes[6], {"struct variant RepeatPattern::MonthDay", kMonthDay}),
    alternative<P, 7>(kRepeatPatternTypes[7], {"struct variant RepeatPattern::Nth", kNth}),
    alternative<P, 8>(kRepeatPatternTypes[8], {"struct variant RepeatPattern::SetPos", kSetPos}),
    alternative<P, 9>(kRepeatPatternTypes[9], {"struct variant RepeatPattern::Custom", kCustom}),
};
// Stops the build when the variant gains or loses an alternative without a matching change here.
// It compares counts, not order.
static_assert(std::size(kPatterns) == std::variant_size_v<P>);
constexpr UnionDef kPattern{"type", "internally tagged enum RepeatPattern", kPatterns, &json::variant_index<P>};

}  // namespace
const UnionDef& json_def(RepeatPattern*) { return kPattern; }

namespace {
constexpr FieldDef kSummaryFields[] = {
    field<&RepeatSummary::pattern>("pattern"),
    field<&RepeatSummary::until>("until", Write::Always),
    field<&RepeatSummary::count>("count", Write::Always),
};
constexpr StructDef kSummary{"struct RepeatSummary", kSummaryFields};

// These fields sit beside the tag rather than in a nested object:
// {"type":"nth_weekday","n":-1,"day":"FR"}.
constexpr FieldDef kNthWeekdayMode[] = {field<&NthWeekdayMode::n>("n"), field<&NthWeekdayMode::day>("day")};
constexpr json::VariantDef kMonthlyModes[] = {
    alternative<MonthlyMode, 0>(kMonthlyModeTypes[0]),
    alternative<MonthlyMode, 1>(kMonthlyModeTypes[1], {"struct variant MonthlyMode::NthWeekday", kNthWeekdayMode}),
};
constexpr UnionDef kMonthlyMode{"type", "internally tagged enum MonthlyMode", kMonthlyModes,
                                &json::variant_index<MonthlyMode>};

constexpr FieldDef kUntilEnd[] = {field<&UntilEnd::day>("day")};
constexpr FieldDef kCountEnd[] = {field<&CountEnd::count>("count")};
// A new kind of end needs the next index here and its name at the same place in kRepeatEndTypes.
constexpr json::VariantDef kEnds[] = {
    alternative<RepeatEnd, 0>(kRepeatEndTypes[0]),
    alternative<RepeatEnd, 1>(kRepeatEndTypes[1], {"struct variant RepeatEnd::Until", kUntilEnd}),
    alternative<RepeatEnd, 2>(kRepeatEndTypes[2], {"struct variant RepeatEnd::Count", kCountEnd}),
};
constexpr UnionDef kEnd{"type", "internally tagged enum RepeatEnd", kEnds, &json::variant_index<RepeatEnd>};
}  // namespace
const StructDef& json_def(RepeatSummary*) { return kSummary; }
const UnionDef& json_def(MonthlyMode*) { return kMonthlyMode; }
const UnionDef& json_def(RepeatEnd*) { return kEnd; }

namespace {
// The monthly mode is part of every form, whatever the unit: a daily rule still writes
// {"type":"day_of_month"}.
constexpr FieldDef kFormFields[] = {
    field<&RepeatForm::interval>("interval"),
    field<&RepeatForm::unit>("unit"),
    field<&RepeatForm::days>("days"),
    field<&RepeatForm::monthly>("monthly"),
    field<&RepeatForm::end>("end"),
};
constexpr StructDef kForm{"struct RepeatForm", kFormFields};
}  // namespace
const StructDef& json_def(RepeatForm*) { return kForm; }

namespace {
constexpr FieldDef kEditable[] = {field<&EditableSheet::sheet>("sheet")};
constexpr FieldDef kReadOnly[] = {field<&ReadOnlySheet::summary>("summary")};
constexpr json::VariantDef kSheets[] = {
    alternative<RepeatSheet, 0>(kRepeatSheetTypes[0], {"struct variant RepeatSheet::Editable", kEditable}),
    alternative<RepeatSheet, 1>(kRepeatSheetTypes[1], {"struct variant RepeatSheet::ReadOnly", kReadOnly}),
};
constexpr UnionDef kSheet{"type", "internally tagged enum RepeatSheet", kSheets, &json::variant_index<RepeatSheet>};
}  // namespace
const UnionDef& json_def(RepeatSheet*) { return kSheet; }

// Writes a bare value with no key, so it can stand alone as a whole document.
void write_repeat_rule(json::Writer& w, const RepeatSummary& s) { json::write(w, s); }

// Writes a key before the value, so the caller must have an object open and must close it
// afterwards.
void write_repeat_sheet(json::Writer& w, const RepeatSheet* sheet) {
  w.key("repeat_sheet");
  if (sheet)
    json::write(w, *sheet);
  else
    w.null();
}

}  // namespace bx::repeat
