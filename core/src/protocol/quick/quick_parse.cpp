/*
 * Holds the field tables that turn a parsed quick-add text into JSON, with nested objects
 * described by tables of their own. write_quick_parse hands the parse to the generic writer, which
 * reaches the tables through the json_def overloads. The order of a table is the order of the
 * output.
 */
#include "protocol/quick/quick_parse.h"

#include "json/read.h"
#include "protocol/model/rel_day.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

constexpr FieldDef kLocalTimeFields[] = {
    field<&days::LocalTime::day>("day"),
    field<&days::LocalTime::hour>("hour"),
    field<&days::LocalTime::minute>("minute"),
};
constexpr StructDef kLocalTime{"struct LocalTime", kLocalTimeFields};

constexpr FieldDef kDateSplitFields[] = {
    field<&DateSplit::before>("before"),
    field<&DateSplit::space_before>("space_before"),
    field<&DateSplit::space_after>("space_after"),
    field<&DateSplit::rest>("rest"),
};
constexpr StructDef kDateSplit{"struct DateSplit", kDateSplitFields};

// Write::Always marks the three optionals, which have to appear as null when empty; show_due is a
// plain bool and needs no mark.
constexpr FieldDef kPreviewFields[] = {
    field<&QuickPreview::due>("due", Write::Always),
    field<&QuickPreview::show_due>("show_due"),
    field<&QuickPreview::reminder_day>("reminder_day", Write::Always),
    field<&QuickPreview::clock>("clock", Write::Always),
};
constexpr StructDef kPreview{"struct QuickPreview", kPreviewFields};

// Every member present, null when absent.
constexpr FieldDef kParseFields[] = {
    field<&QuickParse::title>("title"),
    field<&QuickParse::labels>("labels"),
    field<&QuickParse::due>("due", Write::Always),
    field<&QuickParse::reminder>("reminder", Write::Always),
    field<&QuickParse::reminder_local>("reminder_local", Write::Always),
    field<&QuickParse::repeat>("repeat", Write::Always),
    field<&QuickParse::time_issue>("time_issue", Write::Always),
    field<&QuickParse::timed>("timed"),
    field<&QuickParse::is_final>("is_final"),
    field<&QuickParse::chips>("chips"),
    field<&QuickParse::date_split>("date_split", Write::Always),
    field<&QuickParse::preview>("preview"),
};
constexpr StructDef kParse{"struct QuickParse", kParseFields};

}  // namespace

// The pointer only selects the overload by its type and is not read, so its value doesn't matter.
const StructDef& json_def(DateSplit*) { return kDateSplit; }
const StructDef& json_def(QuickPreview*) { return kPreview; }
const StructDef& json_def(QuickParse*) { return kParse; }

void write_quick_parse(json::Writer& w, const QuickParse& v) { json::write(w, v); }

}  // namespace bx

namespace bx::days {

// This overload stands in bx::days because argument-dependent lookup for a LocalTime pointer
// searches that namespace. kLocalTime is still visible here, as bx encloses bx::days.
const json::StructDef& json_def(LocalTime*) { return kLocalTime; }

}  // namespace bx::days
