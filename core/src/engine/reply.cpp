/*
 * Writes a reply as one JSON object, with the `type` tag first and then the members of the active
 * kind; the other fields of Reply are ignored.
 */
#include "engine/reply.h"

namespace bx::engine {

namespace {
// Indexed by the value of Reply::Kind, so the order must match the enum: View is 2 and gives
// "view".
constexpr std::string_view kKindNames[] = {"outcome", "model", "view", "account", "quick_add"};
}

void write_quick_add_reply(json::Writer& w, const QuickParse& quick) {
  w.begin_object();
  w.string_member("type", kKindNames[size_t(Reply::Kind::QuickAdd)]);
  w.key("quick");
  write_quick_parse(w, quick);
  w.end_object();
}

void write_reply(json::Writer& w, const Reply& r) {
  // Returns before begin_object, because the quick-add writer opens and closes its own object.
  if (r.kind == Reply::Kind::QuickAdd) return write_quick_add_reply(w, r.quick);
  w.begin_object();
  w.string_member("type", kKindNames[size_t(r.kind)]);
  switch (r.kind) {
    case Reply::Kind::Outcome:
      w.key("outcome");
      write_outcome(w, r.outcome);
      break;
    case Reply::Kind::Model:
      w.key("model");
      write_view_model(w, r.model);
      w.key("key");
      write_view_key(w, r.key);
      break;
    case Reply::Kind::View:
      w.key("view");
      write_view(w, r.view);
      break;
    case Reply::Kind::Account:
      w.key("account");
      write_account_reply(w, r.account);
      break;
    case Reply::Kind::QuickAdd:
      break;  // written above
  }
  w.end_object();
}

}  // namespace bx::engine
