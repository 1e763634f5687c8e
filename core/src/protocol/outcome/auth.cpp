/*
 * Describes Auth to the JSON layer as a union tagged by "type", whose kind decides which
 * credential member is written.
 */
#include "protocol/outcome/auth.h"

#include "json/read.h"

namespace bx {

namespace {

using K = Auth::Kind;

constexpr json::FieldDef kBearer[] = {json::field<&Auth::token>("token")};
constexpr json::FieldDef kCookie[] = {json::field<&Auth::csrf>("csrf", json::Write::Always)};

// One instance per kind, giving each row below a plain function pointer.
template <K Kind>
void* set(void* out) {
  return json::set_kind<&Auth::kind, Kind>(out);
}

// The rows keep the order of Auth::Kind.
constexpr json::VariantDef kAuthVariants[] = {
    {"none", {}, &set<K::None>},
    {"bearer", {"struct variant Auth::Bearer", kBearer}, &set<K::Bearer>},
    {"cookie", {"struct variant Auth::Cookie", kCookie}, &set<K::Cookie>},
};
constexpr json::UnionDef kAuthDef{"type", "internally tagged enum Auth", kAuthVariants, &json::kind_index<&Auth::kind>};

}  // namespace

const json::UnionDef& json_def(Auth*) { return kAuthDef; }

}  // namespace bx
