/*
 * Writes the agents, list sharing and join preview view models as JSON members, straight through
 * the writer. Each public write_members expects its caller to have opened the object and to close
 * it, since it adds keys only. File-local helpers carry the nested parts: write_state opens the
 * "state" object and write_info the "info" object. A value that is absent leaves its key out
 * instead of writing null.
 */
#include "protocol/connection_models.h"

namespace bx::model {

namespace {

// An empty optional writes nothing, key included; an optional holding "" still writes the key with
// an empty string.
template <class T>
void optional_string(json::Writer& w, std::string_view key, const std::optional<T>& v) {
  if (v) w.string_member(key, *v);
}

void write_bool(json::Writer& w, std::string_view key, bool b) {
  w.key(key);
  w.boolean(b);
}

void write_u64(json::Writer& w, std::string_view key, uint64_t v) {
  w.key(key);
  w.u64(v);
}

void write_state(json::Writer& w, const AgentsState& state) {
  w.key("state");
  w.begin_object();
  // The branch is chosen at compile time for each alternative. The last else stands for Failed, so
  // a new state needs a branch of its own before it: without one it would land there and be
  // written as "failed", or not compile if it has no retryable member.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, agents_state::Loading>) {
          w.string_member("type", "loading");
        } else if constexpr (std::is_same_v<S, agents_state::SignedOut>) {
          w.string_member("type", "signed_out");
        } else if constexpr (std::is_same_v<S, agents_state::ReauthRequired>) {
          w.string_member("type", "reauth_required");
        } else if constexpr (std::is_same_v<S, agents_state::Ready>) {
          w.string_member("type", "ready");
          w.key("agents");
          w.begin_array();
          for (const AgentItem& a : s.agents) {
            w.begin_object();
            w.string_member("id", a.id);
            w.string_member("name", a.name);
            write_bool(w, "verified", a.verified);
            w.string_member("access", json::plain_enum_name(a.access));
            write_u64(w, "tasks_added_30d", a.tasks_added_30d);
            write_u64(w, "open_unchanged", a.open_unchanged);
            // Both times are tested for presence, not for zero: a stored 0 is written as 0, and
            // only an empty optional drops the key.
            if (a.connected_at) {
              w.key("connected_at");
              w.i64(*a.connected_at);
            }
            if (a.last_used_at) {
              w.key("last_used_at");
              w.i64(*a.last_used_at);
            }
            w.end_object();
          }
          w.end_array();
          write_bool(w, "activity_available", s.activity_available);
        } else {
          w.string_member("type", "failed");
          write_bool(w, "retryable", s.retryable);
        }
      },
      state);
  w.end_object();
}

void write_info(json::Writer& w, const SharingState& s) {
  w.key("info");
  w.begin_object();
  w.string_member("list_id", s.list_id);
  // This overload from the outer namespace writes the "members" key and its array itself, so no
  // key goes before the call.
  bx::write_members(w, s.members);
  w.string_member("role", member_role_name(s.role));
  write_bool(w, "shared", s.shared);
  w.string_member("notification_mode", json::plain_enum_name(s.notification_mode));
  if (s.link) {
    w.key("link");
    w.begin_object();
    w.string_member("link_id", s.link->link_id);
    write_bool(w, "limited", s.link->limited);
    optional_string(w, "url", s.link->url);
    w.end_object();
  }
  optional_string(w, "last_synced_at", s.last_synced_at);
  optional_string(w, "access_epoch", s.access_epoch);
  w.end_object();
}

}  // namespace

void write_members(json::Writer& w, const Agents& m) {
  write_state(w, m.state);
  w.string_member("mcp_url", m.mcp_url);
  optional_string(w, "busy", m.busy);
  if (m.reply) {
    w.key("reply");
    w.begin_object();
    w.string_member("request_id", m.reply->request_id);
    write_bool(w, "ok", m.reply->ok);
    optional_string(w, "error", m.reply->error);
    write_u64(w, "revoked", m.reply->revoked);
    write_u64(w, "deleted", m.reply->deleted);
    w.end_object();
  }
  // False and 0 are the defaults and stay out, so a reader must take a missing key as that value:
  // session_gen 0 writes nothing, 3 writes "session_gen": 3.
  if (m.needs_load) write_bool(w, "needs_load", true);
  if (m.session_gen != 0) write_u64(w, "session_gen", m.session_gen);
}

void write_members(json::Writer& w, const ListSharing& m) {
  w.string_member("list_id", m.list_id);
  write_bool(w, "loading", m.loading);
  if (m.info) write_info(w, *m.info);
  optional_string(w, "error", m.error);
  optional_string(w, "busy", m.busy);
  optional_string(w, "completed_action", m.completed_action);
}

void write_members(json::Writer& w, const JoinPreview& m) {
  write_bool(w, "loading", m.loading);
  write_bool(w, "joining", m.joining);
  write_bool(w, "signed_in", m.signed_in);
  optional_string(w, "pending_token", m.pending_token);
  // The preview's own flag and count are written even when false or 0; only the whole object can
  // be missing.
  if (m.preview) {
    w.key("preview");
    w.begin_object();
    w.string_member("list_id", m.preview->list_id);
    w.string_member("title", m.preview->title);
    w.string_member("owner_name", m.preview->owner_name);
    write_u64(w, "member_count", m.preview->member_count);
    write_bool(w, "already_member", m.preview->already_member);
    w.end_object();
  }
  optional_string(w, "joined_list_id", m.joined_list_id);
  optional_string(w, "error", m.error);
}

}  // namespace bx::model
