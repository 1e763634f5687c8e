/*
 * Writes small pieces of a list view into an object the caller has open. Sort key and list kind
 * share one shape, an object holding only a type, whose name is read from a table by enum value.
 */
#include "protocol/list_blocks.h"

namespace bx {

namespace {

// Order must match SortKey's values: value 1 gives "by": {"type":"due"}.
constexpr std::string_view kSortKeys[] = {"importance", "due", "today", "title", "created", "completed_at"};
constexpr std::string_view kListKinds[] = {"today", "important", "planned", "assigned", "all",
                                           "completed", "inbox", "list", "label", "decisions"};

void tagged(json::Writer& w, std::string_view key, std::string_view type) {
  w.key(key);
  w.begin_object();
  w.string_member("type", type);
  w.end_object();
}

}  // namespace

std::string_view sort_key_name(SortKey k) { return kSortKeys[size_t(k)]; }
std::string_view list_kind_name(ListKind k) { return kListKinds[size_t(k)]; }

void write_sort_key(json::Writer& w, SortKey k) { tagged(w, "by", sort_key_name(k)); }
void write_list_kind(json::Writer& w, ListKind k) { tagged(w, "kind", list_kind_name(k)); }

void write_agents_summary(json::Writer& w, const std::optional<AgentsSummary>& a) {
  w.key("agents");
  // A missing summary is null, distinct from one whose count is 0.
  if (!a) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("count");
  w.u64(a->count);
  w.key("filtered");
  w.boolean(a->filtered);
  w.end_object();
}

}  // namespace bx
