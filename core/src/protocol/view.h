// View: the answer to a `view` request, tagged by "type".
#pragma once

#include "json/writer.h"

namespace bx {

struct View {};

void write_view(json::Writer& w, const View& v);

}  // namespace bx
