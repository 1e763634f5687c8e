/*
 * Describes ZoneTransition to the shared JSON code as a struct of two fields; json_def is chosen
 * by its pointer type and returns that static description.
 */
#include "protocol/request/zone_transition.h"

#include "json/read.h"

namespace bx::days {

namespace {
constexpr json::FieldDef kZoneTransitionFields[] = {
    json::field<&ZoneTransition::at>("at"),
    json::field<&ZoneTransition::offset_min>("offset_min"),
};
constexpr json::StructDef kZoneTransitionDef{"struct ZoneTransition", kZoneTransitionFields};
}  // namespace

const json::StructDef& json_def(ZoneTransition*) { return kZoneTransitionDef; }

}  // namespace bx::days
