/*
 * Reads a JSON request in two stages: the `op` tag is found first, then the remaining members are
 * read by the field table of that variant. The tables bind JSON names to members of one flat
 * Request, so members belonging to other ops keep their defaults.
 */
#include "engine/request.h"

namespace bx::engine {

namespace {

using json::field;
using json::FieldDef;
using json::Presence;
using Op = Request::Op;

// Constructs nothing: it sets the op on the Request that read_request already made and hands back
// the same object for the field readers to fill.
template <Op K>
void* emplace(void* out) {
  auto* r = static_cast<Request*>(out);
  r->op = K;
  return r;
}

constexpr FieldDef kDispatch[] = {
    field<&Request::command>("command"),
    field<&Request::now>("now", Presence::OptionalDefaulted),
};
constexpr FieldDef kComplete[] = {
    field<&Request::id>("id"),
    field<&Request::answer>("answer"),
};
constexpr FieldDef kQuery[] = {field<&Request::query>("query")};
constexpr FieldDef kView[] = {field<&Request::key>("key")};
constexpr FieldDef kQuickAdd[] = {
    field<&Request::text>("text"),
    field<&Request::opts>("opts", Presence::Defaulted),
};

constexpr json::VariantDef kRequestVariants[] = {
    {"dispatch", {"struct variant Request::Dispatch", kDispatch}, &emplace<Op::Dispatch>},
    {"complete", {"struct variant Request::Complete", kComplete}, &emplace<Op::Complete>},
    {"query", {"struct variant Request::Query", kQuery}, &emplace<Op::Query>},
    {"view", {"struct variant Request::View", kView}, &emplace<Op::View>},
    {"account", {}, &emplace<Op::Account>},
    {"quick_add", {"struct variant Request::QuickAdd", kQuickAdd}, &emplace<Op::QuickAdd>},
};
// Holds the same tags in the same order as kRequestVariants; a new op needs an entry in both.
constexpr std::string_view kNames[] = {"dispatch", "complete", "query",
                                       "view",     "account",  "quick_add"};
constexpr json::UnionDef kRequestUnion{"op", "internally tagged enum Request", kRequestVariants};

}  // namespace

json::ReadResult<Request> read_request(json::Scanner& sc) {
  BX_LET(json::Tagged tagged, json::scan_tagged(sc, kRequestUnion.tag, kNames, kRequestUnion.expecting));
  Request r;
  BX_TRY(json::read_variant_content(tagged.rest, tagged.variant, &r, kRequestUnion));
  return r;
}

json::ReadResult<Request> parse_request(std::string_view text) {
  json::Scanner sc(text);
  auto r = read_request(sc);
  if (!r) return r;
  // Rejects trailing text: `{"op":"account"} x` reads well as a request and fails only here.
  BX_TRY(sc.end());
  return r;
}

}  // namespace bx::engine
