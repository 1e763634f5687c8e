// Forward declarations of the JSON framework, for headers that only name its
// types: a form's header declares its table (`json_def`) and the functions
// that take a Writer, without pulling in the reader or the writer.
#pragma once

namespace bx::json {

class Value;
class Writer;
struct StructDef;
struct UnionDef;

}  // namespace bx::json
