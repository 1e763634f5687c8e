/*
 * Writes a time issue under the given key, as a tagged object or as null.
 */
#include "protocol/quick_issue.h"

namespace bx {

namespace {
// Indexed by the enum value, so order and length must match TimeIssue.
constexpr std::string_view kTags[] = {"passed", "missing", "invalid_manual"};
}  // namespace

void write_quick_issue(json::Writer& w, std::string_view key, const std::optional<TimeIssue>& issue) {
  w.key(key);
  if (!issue) {
    w.null();
    return;
  }
  w.begin_object();
  w.string_member("type", kTags[size_t(*issue)]);
  w.end_object();
}

}  // namespace bx
