#include "protocol/quick/quick_issue.h"

#include "json/read.h"

namespace bx {

namespace {
constexpr std::string_view kTags[] = {"passed", "missing", "invalid_manual"};
constexpr auto kVariants = json::unit_variants<TimeIssue>(kTags);
constexpr json::UnionDef kDef{"type", "internally tagged enum TimeIssue", kVariants, &json::enum_index<TimeIssue>};
}  // namespace

const json::UnionDef& json_def(TimeIssue*) { return kDef; }

}  // namespace bx
