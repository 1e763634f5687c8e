#include "protocol/request/query.h"

#include <array>

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::Presence;
using json::StructDef;
using json::VariantDef;

constexpr FieldDef kInbox[] = {
    field<&Query::since>("since", Presence::OptionalDefaulted),
    field<&Query::only_new>("only_new", Presence::Defaulted),
};
constexpr FieldDef kId[] = {field<&Query::id>("id")};
constexpr FieldDef kLabel[] = {field<&Query::label_id>("label_id")};
constexpr FieldDef kSearch[] = {field<&Query::text>("text")};
constexpr FieldDef kFirstRun[] = {
    field<&Query::list>("list", Presence::OptionalDefaulted),
    field<&Query::sidebar>("sidebar", Presence::Defaulted),
    field<&Query::keys>("keys", Presence::Defaulted),
};
constexpr FieldDef kListId[] = {field<&Query::list_id>("list_id")};

struct QueryKindRow {
  std::string_view name;
  StructDef content;
  ViewKind view;
};

constexpr QueryKindRow kQueryKinds[kQueryKindCount] = {
    {"home", {}, ViewKind::Home},
    {"today", {}, ViewKind::Today},
    {"suggestions", {}, ViewKind::Suggestions},
    {"important", {}, ViewKind::Important},
    {"planned", {}, ViewKind::Planned},
    {"assigned", {}, ViewKind::Assigned},
    {"all", {}, ViewKind::All},
    {"completed", {}, ViewKind::Completed},
    {"inbox", {"struct variant Query::Inbox", kInbox}, ViewKind::Inbox},
    {"list", {"struct variant Query::List", kId}, ViewKind::List},
    {"label", {"struct variant Query::Label", kLabel}, ViewKind::Label},
    {"search", {"struct variant Query::Search", kSearch}, ViewKind::Search},
    {"task", {"struct variant Query::Task", kId}, ViewKind::Task},
    {"settings", {}, ViewKind::Settings},
    {"sync", {}, ViewKind::Sync},
    {"first_run", {"struct variant Query::FirstRun", kFirstRun}, ViewKind::FirstRun},
    {"import", {}, ViewKind::Import},
    {"agents", {}, ViewKind::Agents},
    {"list_sharing", {"struct variant Query::ListSharing", kListId}, ViewKind::ListSharing},
    {"join_preview", {}, ViewKind::JoinPreview},
    {"export", {}, ViewKind::Export},
    {"list_task_order", {"struct variant Query::ListTaskOrder", kListId}, ViewKind::List},
};

template <size_t K>
void* emplace_query(void* out) {
  auto* q = static_cast<Query*>(out);
  *q = Query{QueryKind(K)};
  return q;
}

template <size_t... K>
constexpr std::array<VariantDef, sizeof...(K)> query_variants(std::index_sequence<K...>) {
  return {VariantDef{kQueryKinds[K].name, kQueryKinds[K].content, &emplace_query<K>}...};
}

constexpr auto kQueryVariants = query_variants(std::make_index_sequence<kQueryKindCount>{});
constexpr json::UnionDef kQueryUnion{"type", "internally tagged enum Query", kQueryVariants};

}  // namespace

std::string_view query_kind_name(QueryKind k) { return kQueryKinds[size_t(k)].name; }

const json::UnionDef& json_def(Query*) { return kQueryUnion; }

json::ReadResult<Query> read_query(const json::Value& v) { return json::read_as<Query>(v); }

ViewKey view_key_for_query(const Query& q) {
  const ViewKind view = kQueryKinds[size_t(q.kind)].view;
  switch (q.kind) {
    case QueryKind::List:
    case QueryKind::Task: return ViewKey::of(view, q.id);
    case QueryKind::Label: return ViewKey::of(view, q.label_id);
    case QueryKind::ListSharing:
    case QueryKind::ListTaskOrder: return ViewKey::of(view, q.list_id);
    default: return ViewKey::of(view);
  }
}

}  // namespace bx
