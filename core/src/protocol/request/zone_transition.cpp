#include "protocol/request/zone_transition.h"

#include "json/read.h"

namespace bx::days {

namespace {
constexpr json::FieldDef kFields[] = {
    json::field<&ZoneTransition::at>("at"),
    json::field<&ZoneTransition::offset_min>("offset_min"),
};
constexpr json::StructDef kDef{"struct ZoneTransition", kFields};
}  // namespace

const json::StructDef& json_def(ZoneTransition*) { return kDef; }

}  // namespace bx::days
