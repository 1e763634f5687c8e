// JSON forms of the repeat summary and the repeat sheet, as the task detail
// writes them. Compact, keys in a fixed order, tagged blocks with "type"
// first; an absent month, until or count is written as null, never left out.
//   summary: {"pattern":{"type":"every","interval":2,"unit":{"type":"week"},
//             "days":["MO","FR"],"month":null},"until":null,"count":null}
//   sheet:   {"type":"editable","sheet":{"interval":1,"unit":{"type":"week"},
//             "days":[],"monthly":{"type":"day_of_month"},"end":{"type":"never"}}}
//            {"type":"read_only","summary":{...}}
#pragma once

#include "json/fwd.h"
#include "repeat/sheet/sheet.h"
#include "repeat/sheet/summary.h"

namespace bx::repeat {

const json::StructDef& json_def(RepeatSummary*);
const json::UnionDef& json_def(RepeatSheet*);

// One RepeatSummary object.
void write_repeat_rule(json::Writer& w, const RepeatSummary& summary);

// The key "repeat_sheet" and the sheet's object, or null when there is none.
void write_repeat_sheet(json::Writer& w, const RepeatSheet* sheet);

}  // namespace bx::repeat
