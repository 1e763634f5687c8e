// Helpers shared by the host queue's tests: the effects of an outcome, and
// answers as the host sends them.
#pragma once

#include <string>
#include <vector>

#include "changes/outcome_builder.h"
#include "net/queue.h"

namespace bx::net::testing {

// The outcome's effects, each as "type" or "type id method path auth",
// where auth is none, bearer:{token} or cookie:{csrf|-}.
inline std::string effect_words(const changes::OutcomeBuilder& o) {
  std::string out;
  for (const Effect& e : o.effects) {
    if (!out.empty()) out += " | ";
    out += effect_name(e);
    if (const auto* h = std::get_if<effect::Http>(&e)) {
      out += " " + h->id + " " + h->method + " " + h->path + " ";
      switch (h->auth.kind) {
        case Auth::Kind::None: out += "none"; break;
        case Auth::Kind::Bearer: out += "bearer:" + h->auth.token; break;
        case Auth::Kind::Cookie: out += "cookie:" + h->auth.csrf.value_or("-"); break;
      }
    } else if (const auto* c = std::get_if<effect::CancelHttp>(&e)) {
      out += " " + c->id;
    } else if (const auto* k = std::get_if<effect::SaveSecrets>(&e)) {
      out += " " + k->refresh + " " + k->access;
    } else if (const auto* w = std::get_if<effect::WakeAt>(&e)) {
      out += " " + std::to_string(w->at);
    }
  }
  return out;
}

// The outcome's `http` effects as "METHOD path[ name=value...][ body]",
// joined by " | ": what the server would receive.
inline std::string request_words(const changes::OutcomeBuilder& o) {
  std::string out;
  for (const Effect& e : o.effects) {
    const auto* h = std::get_if<effect::Http>(&e);
    if (!h) continue;
    if (!out.empty()) out += " | ";
    out += h->method + " " + h->path;
    for (const StringPair& p : h->headers) out += " " + p.first + "=" + p.second;
    if (h->body) out += " " + *h->body;
  }
  return out;
}

// The id of the last `http` effect; empty when there is none.
inline std::string last_request_id(const changes::OutcomeBuilder& o) {
  for (auto it = o.effects.rbegin(); it != o.effects.rend(); ++it)
    if (const auto* h = std::get_if<effect::Http>(&*it)) return h->id;
  return {};
}

inline HttpAnswer reply(uint16_t status, std::string body = {}, std::optional<uint64_t> retry_after = {}) {
  return HttpAnswer{HttpAnswer::Kind::Reply, status, std::move(body), retry_after};
}
inline HttpAnswer failed() { return HttpAnswer{HttpAnswer::Kind::Failed, 0, {}, {}}; }

// The results as words: "{purpose kind} {status}" or "{purpose kind} failed[ reauth]".
inline std::string result_words(const HttpResults& results) {
  std::string out;
  for (const HttpResult& r : results) {
    if (!out.empty()) out += " | ";
    out += std::to_string(unsigned(purpose_kind(r.purpose)));
    if (r.reply) out += " " + std::to_string(r.reply->status);
    else out += r.reauth ? " failed reauth" : " failed";
  }
  return out;
}

inline SessionTokens tokens(std::string access, std::optional<int64_t> expires = {}) {
  std::string refresh = "refresh-" + access;
  return SessionTokens{std::move(access), std::move(refresh), expires};
}

}  // namespace bx::net::testing
