// ViewModel: the model of one screen, tagged by "type".
#pragma once

#include "json/writer.h"

namespace bx {

struct ViewModel {};

void write_view_model(json::Writer& w, const ViewModel& v);

}  // namespace bx
