// QuickParse: the parse of a quick-add text: title, labels, due day, reminder, repeat, chips and preview.
#pragma once

#include "json/writer.h"

namespace bx {

struct QuickParse {};

void write_quick_parse(json::Writer& w, const QuickParse& v);

}  // namespace bx
