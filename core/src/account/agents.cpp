// The assistants: their commands, their answers and the readers of the list.
#include "account/agents.h"

#include <algorithm>
#include <limits>

#include "account/flows.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "command/command.h"
#include "hlc/iso_time.h"
#include "json/text.h"
#include "net/answer_bounds.h"
#include "store/number_text.h"

namespace bx::account {

namespace {

using net::AgentsKind;
using AS = store::AccountState;

// Names the changed view without its content, so callers write the state themselves.
void mark_agents(changes::Scope& s) { changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Agents)); }

// Null for a value that is not an object, a missing key or a value that is not text. The pointer
// leads into the object and is good only while that lives.
const std::string* text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v && v->is_string() ? &v->as_string() : nullptr;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

std::optional<int64_t> time_at(const json::Value& object, std::string_view key) {
  const std::string* t = text_at(object, key);
  return t ? hlc::parse_iso_time_ms(*t) : std::nullopt;
}

// The status alone is not enough: a 403 with another error text is an ordinary refusal.
bool csrf_refused(const net::HttpReply& reply) {
  const std::string* e = reply.status == 403 ? text_at(reply.body, "error") : nullptr;
  return e && *e == "csrf_failed";
}

}  // namespace

// The order decides: an account that must sign in again says so even without credentials, and a
// blocked queue counts only once the account syncs and has them.
AgentsAvailability agents_availability(store::AccountState state, const net::Queue& net) {
  if (state == AS::ReauthRequired) return AgentsAvailability::ReauthRequired;
  if (!store::account_syncs(state) || !net.has_credentials()) return AgentsAvailability::SignedOut;
  return net.blocked ? AgentsAvailability::ReauthRequired : AgentsAvailability::Usable;
}

// The order of the scopes does not matter. With "tasks:create" and "tasks:read" the result is
// Read, because reading is tested first; an empty list gives Read too.
AgentAccess agent_access_level(std::span<const std::string> scopes) {
  const auto has = [&](std::string_view scope) { return std::find(scopes.begin(), scopes.end(), scope) != scopes.end(); };
  if (has("decisions:write") || has("tasks:delete") || has("tasks:write")) return AgentAccess::Write;
  if (has("tasks:read")) return AgentAccess::Read;
  if (has("tasks:create")) return AgentAccess::Add;
  return AgentAccess::Read;
}

uint32_t read_count(const json::Value* v) {
  if (!v || v->kind() != json::Kind::UInt) return 0;
  // The cap is applied in 64 bits before the cast, which would wrap: 4294967296 becomes 4294967295
  // and not 0.
  return uint32_t(std::min<uint64_t>(v->as_uint(), std::numeric_limits<uint32_t>::max()));
}

std::optional<AgentItem> read_agents(const json::Array& agents, size_t& pos) {
  while (pos < agents.size()) {
    // The position moves on before the element is checked, so a skipped element cannot be read
    // again. A caller starts at 0 and calls until none comes back.
    const json::Value& v = agents[pos++];
    const std::string* id_text = text_at(v, "id");
    const std::string_view id = id_text ? store::trim_unicode_space(*id_text) : std::string_view();
    if (id.empty()) continue;
    AgentItem a;
    a.id = std::string(json::prefix_chars(id, 64));
    const std::string* name_text = text_at(v, "name");
    const std::string_view name = name_text ? store::trim_unicode_space(*name_text) : std::string_view();
    a.name = name.empty() ? "Agent" : std::string(json::prefix_chars(name, 40));
    const json::Value* verified = member(v, "verified");
    // Anything but a true boolean, the text "true" included, leaves the assistant unverified.
    a.verified = verified && verified->is_bool() && verified->as_bool();
    std::vector<std::string> scopes;
    // Elements that are not text are dropped, and without a list the scopes stay empty, which
    // reads as Read access.
    if (const json::Value* list = member(v, "scopes"); list && list->is_array())
      for (const json::Value& e : list->as_array())
        if (e.is_string()) scopes.push_back(e.as_string());
    a.access = agent_access_level(scopes);
    a.connected_at = time_at(v, "connected_at");
    a.last_used_at = time_at(v, "last_used_at");
    a.tasks_added_30d = read_count(member(v, "tasks_added_30d"));
    a.open_unchanged = read_count(member(v, "open_unchanged"));
    return a;
  }
  return std::nullopt;
}

// ---- Flows: the state and its requests

void Flows::set_agents_state(changes::Scope& s, const std::string& request_id, bool ok,
                             std::optional<std::string> error, uint32_t revoked, uint32_t deleted) {
  // The answer of an earlier disconnect must not clear the mark of a newer one. The result is
  // replaced either way and carries its request id, so a reader can tell whose it is.
  if (agents.pending == request_id) agents.pending.reset();
  agents.result = AgentsReply{request_id, ok, std::move(error), revoked, deleted};
  mark_agents(s);
}

Status Flows::send_agents_request(changes::Scope& s, net::HttpRequest request, net::purpose::Agents purpose) {
  // The queue may hand back results at once; they take the same path as later answers. Callers
  // must therefore have written their pending or loading state before sending, or they would write
  // over the outcome.
  for (net::HttpResult& r : net.send_request(std::move(request), std::move(purpose), s.clock.now_ms, s.outcome))
    BX_TRY(apply_agents_answer(s, r));
  return Ok{};
}

Status Flows::send_agents_list_request(changes::Scope& s) {
  // Stamped with the current load number, so a caller raises load_seq first; otherwise the answer
  // of an older load would still be accepted.
  net::purpose::Agents p{AgentsKind::List, agents.generation, agents.load_seq, {}, {}};
  return send_agents_request(s, net::new_http_request("GET", "/api/agents", std::nullopt, true), std::move(p));
}

Status Flows::request_agents_list(changes::Scope& s) {
  // Reloads quietly after a disconnect: the list on show stays until the new answer, with no
  // Loading state. Only list requests are cancelled, since a disconnect under way must still
  // report its result.
  net.cancel_requests_where(
      [](const net::RequestPurpose& p) {
        const auto* a = std::get_if<net::purpose::Agents>(&p);
        return a && a->kind == AgentsKind::List;
      },
      s.outcome);
  // Raised before the availability check, so older list answers are dropped even when no new
  // request can be sent.
  ++agents.load_seq;
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  if (agents_availability(meta.account_state, net) != AgentsAvailability::Usable) return Ok{};
  return send_agents_list_request(s);
}

void Flows::cancel_agent_requests(changes::Scope& s) {
  net.cancel_requests({net::PurposeKind::Agents}, s.outcome);
  // The new generation drops any answer of the old session that still arrives, disconnects
  // included, which the load number would not stop.
  ++agents.generation;
  ++agents.load_seq;
  agents.list.reset();
  agents.pending.reset();
  agents.result.reset();
  mark_agents(s);
}

// A disconnect that cannot be sent: the state says why.
Result<AgentsAvailability, DomainError> Flows::check_disconnect(changes::Scope& s, const std::string& request_id) {
  // Unless the result is Usable, the reply to the request is already written here and the caller
  // has only to return.
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  const AgentsAvailability a = agents_availability(meta.account_state, net);
  if (a == AgentsAvailability::SignedOut) set_agents_state(s, request_id, false, "signed_out", 0, 0);
  if (a == AgentsAvailability::ReauthRequired) {
    agents.list = agents_state::ReauthRequired{};
    set_agents_state(s, request_id, false, "reauth_required", 0, 0);
  }
  return a;
}

// ---- Commands

Status Flows::handle(changes::Scope& s, const cmd::LoadAgents&) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  switch (agents_availability(meta.account_state, net)) {
    case AgentsAvailability::Usable:
      // The older load is not cancelled; its answer is dropped by number. With loads 4 and 5 under
      // way, only the answer to 5 is applied.
      ++agents.load_seq;
      agents.list = agents_state::Loading{};
      mark_agents(s);
      return send_agents_list_request(s);
    case AgentsAvailability::ReauthRequired:
      agents.list = agents_state::ReauthRequired{};
      break;
    case AgentsAvailability::SignedOut:
      agents.list.reset();
      break;
  }
  mark_agents(s);
  return Ok{};
}

Status Flows::handle(changes::Scope& s, const cmd::DisconnectAgent& c) {
  BX_LET(const AgentsAvailability a, check_disconnect(s, c.request_id));
  if (a != AgentsAvailability::Usable) return Ok{};
  // Trimmed in the same way as the ids in read_agents, because the answer is matched against the
  // list by this text.
  const std::string id(store::trim_unicode_space(c.id));
  const std::optional<std::string> segment = net::path_segment(id);
  // An id that cannot name one assistant ("", ".", "..") finds none.
  if (!segment) {
    set_agents_state(s, c.request_id, false, "not_found", 0, 0);
    return Ok{};
  }
  // The old result is cleared so that it cannot pass for the outcome of this request.
  agents.pending = c.request_id;
  agents.result.reset();
  mark_agents(s);
  std::string path = "/api/agents/" + *segment;
  if (c.remove_added) path += "?remove_added=1";
  // The load number is 0 because it is compared for lists only. The id travels along so that the
  // answer can take this assistant out of the list.
  net::purpose::Agents p{AgentsKind::Disconnect, agents.generation, 0, c.request_id, id};
  return send_agents_request(s, net::new_http_request("DELETE", std::move(path), std::nullopt, true), std::move(p));
}

Status Flows::handle(changes::Scope& s, const cmd::DisconnectAllAgents& c) {
  BX_LET(const AgentsAvailability a, check_disconnect(s, c.request_id));
  if (a != AgentsAvailability::Usable) return Ok{};
  agents.pending = c.request_id;
  agents.result.reset();
  mark_agents(s);
  // No assistant id is carried: success empties the whole list.
  net::purpose::Agents p{AgentsKind::DisconnectAll, agents.generation, 0, c.request_id, {}};
  return send_agents_request(s, net::new_http_request("DELETE", "/api/agents", std::nullopt, true), std::move(p));
}

// ---- Answers

Status Flows::apply_agents_answer(changes::Scope& s, const net::HttpResult& result) {
  const auto* p = std::get_if<net::purpose::Agents>(&result.purpose);
  // A dropped answer writes no result; the reset that raised the generation has already cleared
  // the pending request.
  if (!p || p->generation != agents.generation) return Ok{};
  if (p->kind == AgentsKind::List && p->load_seq != agents.load_seq) return Ok{};

  // A failure for want of authentication: signed out without a usable
  // session, else the account must sign in again.
  std::optional<std::string> auth_error;
  // This runs for disconnects too, so a disconnect refused for want of authentication also
  // replaces the list state.
  if (result.failed() && result.reauth) {
    if (!net.usable()) {
      agents.list = agents_state::SignedOut{};
      auth_error = "signed_out";
    } else {
      BX_TRY(mark_reauth_required(s));
      agents.list = agents_state::ReauthRequired{};
      auth_error = "reauth_required";
    }
  }

  if (p->kind == AgentsKind::List) {
    if (result.failed()) {
      // A list state set for want of authentication must not be covered by the general failure.
      if (!auth_error) agents.list = agents_state::Failed{true};
    } else if (net::is_success(result.reply->status)) {
      // Only an "agents" array makes a list; any other 2xx (a captive
      // portal's page, a cut body) or a list beyond its bound is no answer,
      // and may be tried again.
      const json::Value* list = member(result.reply->body, "agents");
      std::optional<agents_state::Ready> ready;
      if (list && list->is_array()) {
        ready.emplace();
        const json::Value* activity = member(result.reply->body, "activity_available");
        // Only an explicit false turns this off; a missing or odd value counts as available.
        ready->activity_available = !activity || !activity->is_bool() || activity->as_bool();
        size_t pos = 0;
        while (auto a = read_agents(list->as_array(), pos)) {
          // Tested before the element is added, so a list of exactly the bound is kept and one
          // more discards it whole instead of cutting it short. Elements without an id do not
          // count.
          if (ready->agents.size() == net::bounds::kAgents) {
            ready.reset();
            break;
          }
          ready->agents.push_back(std::move(*a));
        }
      }
      if (ready)
        agents.list = std::move(*ready);
      else
        agents.list = agents_state::Failed{true};
    } else {
      const uint16_t status = result.reply->status;
      // Server errors and 429 may be tried again; a 404, for example, may not.
      agents.list = agents_state::Failed{status >= 500 || status == 429};
    }
    mark_agents(s);
    return Ok{};
  }

  if (result.failed()) {
    // From here on the answer belongs to a disconnect. A failed one leaves the assistants in the
    // list unless authentication was the cause.
    set_agents_state(s, p->request_id, false, auth_error ? *auth_error : "network", 0, 0);
    return Ok{};
  }
  const net::HttpReply& reply = *result.reply;
  if (!net::is_success(reply.status)) {
    // Only a cookie session has a web session to reload. The disconnect still ends as failed and
    // is not repeated here.
    if (csrf_refused(reply) && net.mode == net::AuthMode::Cookie)
      s.outcome.effects.push_back(effect::ReloadWebSession{});
    set_agents_state(s, p->request_id, false, net::classify_failed_answer(reply.body, reply.status), 0, 0);
    return Ok{};
  }
  // A success status without a JSON object does not prove the disconnect, so the list is left
  // alone.
  if (!net::answers_object(reply)) {
    set_agents_state(s, p->request_id, false, "unavailable", 0, 0);
    return Ok{};
  }
  // Null when no list is loaded; the counts are still read and reported then. The pointer leads
  // into agents.list and must not be used after the reload below.
  auto* ready = agents.list ? std::get_if<agents_state::Ready>(&*agents.list) : nullptr;
  uint32_t revoked = 0;
  if (p->kind == AgentsKind::Disconnect) {
    if (ready) std::erase_if(ready->agents, [&](const AgentItem& a) { return a.id == p->agent_id; });
    const json::Value* flag = member(reply.body, "revoked");
    // One disconnect answers with a boolean, counted here as 1 or 0, while disconnecting all
    // answers with a number.
    revoked = flag && flag->is_bool() && flag->as_bool() ? 1 : 0;
  } else {
    if (ready) ready->agents.clear();
    revoked = read_count(member(reply.body, "revoked"));
  }
  // The result is written before the reload, so a reload that fails changes the list state but not
  // the reported success.
  set_agents_state(s, p->request_id, true, std::nullopt, revoked, read_count(member(reply.body, "deleted")));
  return request_agents_list(s);
}

}  // namespace bx::account
