#include "protocol/quick_parse.h"

namespace bx {

void write_quick_parse(json::Writer& w, const QuickParse&) {
  w.begin_object();
  w.end_object();
}

}  // namespace bx
