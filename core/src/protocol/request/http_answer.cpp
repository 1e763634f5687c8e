/*
 * Reads an HttpAnswer from a JSON value tagged by "type". The tag picks a row, the row's emplace
 * resets the answer to that kind, and the row's fields then fill it.
 */
#include "protocol/request/http_answer.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::Presence;

template <HttpAnswer::Kind K>
void* emplace(void* out) {
  auto* a = static_cast<HttpAnswer*>(out);
  *a = HttpAnswer{K};
  return a;
}

// In the array form body may be left off but retry_after may not: ["reply",200] is refused,
// ["reply",200,"",null] is read.
constexpr FieldDef kReplyFields[] = {
    field<&HttpAnswer::status>("status"),
    field<&HttpAnswer::body>("body", Presence::Defaulted),
    field<&HttpAnswer::retry_after>("retry_after", Presence::Optional),
};
constexpr json::VariantDef kHttpAnswerVariants[] = {
    {"reply", {"struct variant HttpAnswer::Reply", kReplyFields}, &emplace<HttpAnswer::Kind::Reply>},
    {"failed", {}, &emplace<HttpAnswer::Kind::Failed>},
};
constexpr json::UnionDef kHttpAnswerUnion{"type", "internally tagged enum HttpAnswer", kHttpAnswerVariants};

}  // namespace

const json::UnionDef& json_def(HttpAnswer*) { return kHttpAnswerUnion; }

json::ReadResult<HttpAnswer> read_http_answer(const json::Value& v) {
  return json::read_as<HttpAnswer>(v);
}

}  // namespace bx
