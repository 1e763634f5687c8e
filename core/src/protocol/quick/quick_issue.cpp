/*
 * Writes a TimeIssue as an object that holds just its tag.
 */
#include "protocol/quick/quick_issue.h"

#include "json/read.h"

namespace bx {

namespace {
// Position ties a tag to its enumerator: InvalidManual is 2 and gives "invalid_manual".
constexpr std::string_view kTags[] = {"passed", "missing", "invalid_manual"};
constexpr auto kQuickIssueVariants = json::unit_variants<TimeIssue>(kTags);
constexpr json::UnionDef kQuickIssueDef{"type", "internally tagged enum TimeIssue", kQuickIssueVariants, &json::enum_index<TimeIssue>};
}  // namespace

const json::UnionDef& json_def(TimeIssue*) { return kQuickIssueDef; }

}  // namespace bx
