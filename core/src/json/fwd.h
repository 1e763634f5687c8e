// Forward declarations of the JSON framework, for headers that only name its
// types: a form's header declares its table (`json_def`), its reader and the
// functions that take a Writer, without pulling in the reader or the writer.
#pragma once

namespace bx {
template <class T, class E>
class Result;
}  // namespace bx

namespace bx::json {

class Value;
class Writer;
struct ReaderError;
struct StructDef;
struct UnionDef;

template <class T>
using ReadResult = Result<T, ReaderError>;
using Status = Result<void, ReaderError>;

}  // namespace bx::json
