// The service's side of the requests an engine sends, for the engine's
// randomized tests: answered as the project's test server answers them
// (core/tests/e2e/server/README.md holds its rules), from state of its own.
// It keeps list sharing (streams with an owner, members with roles and
// access epochs, share links), the assistants, imports that move one step
// on at every look, sign-in by an e-mail code, sessions by token, and the
// account's deletion.
//
// The sync sessions' requests are the tests' own, which make up their pages;
// this service gives them what it keeps for the sync: the manifest of the
// streams the user reaches and the rows it wrote for the device (a finished
// import's lists and tasks, a joined list), as remote changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hlc/iso_time.h"
#include "json/scanner.h"
#include "json/value.h"
#include "json/writer.h"

namespace bx::engine::testing {

// One `http` effect as the host performs it.
struct ServiceRequest {
  std::string id, method, path;
  json::Value body;   // null without one
  std::string token;  // the bearer token, empty without one
  std::vector<std::pair<std::string, std::string>> headers;

  // The effect must have id, method and path, which are read unchecked, while body, auth and
  // headers may be absent. The body arrives as JSON text inside a string; text that does not parse
  // leaves body null, which the handlers then read as missing fields.
  static ServiceRequest of(const json::Value& effect) {
    ServiceRequest r;
    r.id = effect.find("id")->as_string();
    r.method = effect.find("method")->as_string();
    r.path = effect.find("path")->as_string();
    if (const json::Value* b = effect.find("body"); b && b->is_string())
      if (auto v = json::parse_value(b->as_string())) r.body = std::move(*v);
    if (const json::Value* a = effect.find("auth"); a && a->is_object())
      if (const json::Value* t = a->find("token"); t && t->is_string()) r.token = t->as_string();
    // A header is a two-element array of name and value; entries of another shape are skipped.
    if (const json::Value* hs = effect.find("headers"); hs && hs->is_array())
      for (const json::Value& h : hs->as_array())
        if (h.is_array() && h.as_array().size() == 2)
          r.headers.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
    return r;
  }
  // Names are compared exactly, case included, and the first match wins. member_answer therefore
  // depends on the engine spelling X-Access-Epoch just so.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
  // The path's segments, percent-decoded, and its query.
  std::vector<std::string> segments() const {
    std::vector<std::string> out;
    const std::string p = path.substr(0, path.find('?'));
    // Starting at 1 skips the leading slash. Splitting comes before decoding, so an encoded slash
    // stays within its segment: "/v1/lists/a%2Fb" gives v1, lists and a/b. A slash at the end adds
    // an empty last segment.
    for (size_t at = 1; at <= p.size();) {
      const size_t end = std::min(p.find('/', at), p.size());
      out.push_back(decode(p.substr(at, end - at)));
      at = end + 1;
    }
    return out;
  }
  static std::string decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      // A percent sign is decoded only with two characters behind it; in "%2F" the index 0 + 2 is
      // still below the size 3. One too near the end is copied as it stands.
      if (s[i] == '%' && i + 2 < s.size()) {
        out += char(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
};

struct ServiceAnswer {
  uint16_t status = 200;
  json::Value body;  // null: no body

  // The `complete` request that hands it to the engine.
  std::string complete(const std::string& id) const {
    // The body travels as JSON text within a string, so it is encoded once here and again with the
    // answer around it. A null body becomes the empty string, not the text "null".
    json::Value answer(json::Object{{"type", json::Value("reply")}, {"status", json::Value(status)},
                                    {"body", json::Value(body.is_null() ? std::string() : json::to_string(body))}});
    return R"({"op":"complete","id":)" + json::to_string(json::Value(id)) + R"(,"answer":)" + json::to_string(answer) +
           "}";
  }
};

class TestService {
 public:
  using Object = json::Object;

  // Not constant: the first sign-in after the account's deletion puts a new id here, so tests
  // should read it afresh instead of remembering "u1".
  std::string user = "u1";
  std::string email = "a@example.test";
  // Not owned and may be null, in which case advance() counts from 0. The service reads it and
  // never moves it.
  int64_t* cursor = nullptr;     // the own stream's sequence, which the test's sync pages move
  // Not owned; when null, session() counts from time 0.
  const int64_t* now = nullptr;  // the test's clock, ms: sessions last a day from their sign-in

  struct Member {
    std::string role;
    // The number a change of this member must name. It is apart from the stream's access_epoch and
    // rises with each change of the member.
    int epoch = 1;
    std::string joined_at;
  };
  struct Stream {
    std::string owner;
    std::map<std::string, Member> members;  // the owner's too, as "owner"
    bool shared = false;
    // Rises when somebody loses access: a member is removed or leaves, sharing is stopped, or the
    // user's account is deleted. Joining and role changes leave it alone.
    int access_epoch = 1;
    std::string link_id, link_token;  // empty without a link
    // A limited link can still be previewed, and people who are already members can still use it,
    // but it lets nobody new in.
    bool limited = false;
  };
  std::map<std::string, Stream> streams;               // list id -> its own stream
  std::map<std::string, std::string> names;            // user id -> display name
  // The service appends here and clears it only with the account. Until the test takes the rows
  // out, /v2/poke keeps answering that there is something to fetch.
  std::vector<json::Value> to_pull;                    // remote changes written for the device
  // One token is there from the start, so a test can begin signed in. session() adds further ones
  // without ending the earlier.
  std::set<std::string> tokens{"h.eyJzdWIiOiJ1MSJ9.s"};  // access tokens that work
  // A refresh does not use its token up: a new one is added and the old one goes on working, so a
  // repeated refresh succeeds too.
  std::set<std::string> refresh_tokens{"r"};
  std::vector<json::Value> agents;

  TestService() {
    names = {{"u1", "a"}, {"u2", "two"}, {"u3", "three"}};
    for (const char* id : {"ag1", "ag2"})
      agents.push_back(json::Value(Object{{"id", json::Value(id)}, {"name", json::Value("Agent")},
                                          {"verified", json::Value(false)},
                                          {"scopes", json::Value(json::Array{json::Value("tasks:read")})},
                                          {"tasks_added_30d", json::Value(0)}}));
  }

  // A list the user owns or is a member of, with its own stream; the epochs
  // and roles the engine was given for it must be these.
  void add_stream(const std::string& list, std::string owner, int access_epoch,
                  std::vector<std::pair<std::string, std::string>> members) {
    // For a list that already has a stream this replaces the owner, the shared flag and the epoch,
    // while other members and a link from before stay.
    Stream& s = streams[list];
    s.owner = owner;
    s.shared = true;
    s.access_epoch = access_epoch;
    // The owner has to be among the members: the sharing answer looks the owner up with at(),
    // which throws for a missing key.
    s.members[owner] = {"owner", 1, "2024-10-01T00:00:00.000Z"};
    for (auto& [id, role] : members) s.members[id] = {role, 1, "2024-10-02T00:00:00.000Z"};
  }
  // An invitation to a list of another owner that the device does not hold.
  void add_invite(const std::string& token, const std::string& list, const std::string& owner) {
    // The user is left out of the members, so that join() treats the first use of the link as a
    // new membership.
    add_stream(list, owner, 1, {});
    streams[list].link_id = "k-" + list;
    streams[list].link_token = token;
  }

  // What another member does meanwhile: the owner of a list the user is in
  // changes the user's role, or a member renames themselves.
  void change_role_elsewhere(const std::string& list, const std::string& role) {
    auto it = streams.find(list);
    // Nothing happens for an unknown list, for one the user owns, or for one the user is not in,
    // so a randomized test may call this with any list.
    if (it == streams.end() || it->second.owner == user || !it->second.members.contains(user)) return;
    Member& m = it->second.members[user];
    m.role = role;
    // The engine still holds the old number, so its next change for this member is refused: after
    // a step from 1 to 2, leaving with "1" gets 409.
    ++m.epoch;
  }
  // Names are looked up by id when an answer is built, so the new one shows from the next answer
  // on in every list.
  void rename(const std::string& user_id, std::string name) { names[user_id] = std::move(name); }

  // The streams of the sync answers' "manifest": the lists of their own the
  // user owns or is in.
  json::Value manifest() const {
    json::Array out;
    // A list without a stream of its own is not reported, which includes the user's lists that
    // were never shared.
    for (const auto& [id, s] : streams) {
      const auto m = s.members.find(user);
      if (m == s.members.end()) continue;
      out.push_back(json::Value(Object{{"list_id", json::Value(id)}, {"role", json::Value(m->second.role)},
                                       {"access_epoch", json::Value(std::to_string(s.access_epoch))},
                                       {"shared", json::Value(s.shared)}}));
    }
    return json::Value(std::move(out));
  }

  // The consent page of a waiting import: the callback it sends the browser to.
  std::optional<std::string> consent_callback(bool deny) const {
    // Jobs are visited by id in byte order, so with several waiting the first is not always the
    // oldest: "job10" comes before "job2". A refusal carries an error in place of the code, which
    // import_answer tells apart.
    for (const auto& [id, j] : jobs)
      if (state_of(j.job) == "awaiting_consent")
        return "brenvox://import/callback?state=" + j.token + (deny ? "&error=access_denied" : "&code=" + j.code);
    return std::nullopt;
  }
  // The state of the newest import job; empty without one.
  std::string import_state() const {
    // The id outlives its job when the account's deletion clears the jobs, hence the lookup and
    // the empty result.
    const auto it = jobs.find(newest_job);
    return it == jobs.end() ? std::string() : state_of(it->second.job);
  }

  // The answer to a request; none for a long poll with nothing to say yet
  // when `wait` (it stays out).
  std::optional<ServiceAnswer> answer(const ServiceRequest& r, bool wait = false) {
    const std::vector<std::string> seg = r.segments();
    // Missing segments read as empty strings, so the routes below can compare positions without
    // checking the length first.
    auto at = [&](size_t i) -> std::string { return i < seg.size() ? seg[i] : std::string(); };
    // These paths are how a token is first got or renewed, so they must pass without one. Signing
    // out is not among them.
    const bool open = r.path.starts_with("/api/auth/otp") || r.path.starts_with("/api/auth/refresh") ||
                      (r.path.starts_with("/api/auth/") && r.path.ends_with("/exchange"));
    // This stands before all routes, so a request without a working token gets 401 even for a path
    // that does not exist.
    if (!open && !tokens.contains(r.token)) return error(401, "invalid_token");
    // The poll says only whether rows are waiting and leaves them in to_pull. With none, `wait`
    // decides between keeping the request open and an empty 204.
    if (r.path.starts_with("/v2/poke")) {
      if (!to_pull.empty()) return ServiceAnswer{200, json::Value(Object{})};
      if (wait) return std::nullopt;
      return ServiceAnswer{204, {}};
    }
    // list_answer reads the fourth segment unchecked, so shorter paths must not reach it; they
    // fall through to 404.
    if (at(0) == "v1" && at(1) == "lists" && seg.size() >= 4) return list_answer(r, at(2), seg);
    if (at(0) == "v1" && at(1) == "share-links") return at(2) == "preview" ? preview(r) : join(r);
    // Nothing is recorded for these; the engine just gets its success.
    if (at(0) == "v1" && (at(1) == "push-devices" || at(1) == "replicas")) return ServiceAnswer{204, {}};
    if (at(0) == "v1" && at(1) == "imports") return import_answer(r, seg);
    if (at(0) == "v1" && at(1) == "account" && at(2) == "state") return account_state();
    if (at(0) == "api" && at(1) == "agents") return agents_answer(r, at(2));
    if (at(0) == "api" && at(1) == "account" && r.method == "DELETE") return delete_account(r);
    if (at(0) == "api" && at(1) == "survey")
      return ServiceAnswer{200, json::Value(Object{{"code", json::Value(std::string(43, 'c'))}})};
    if (at(0) == "api" && at(1) == "auth") return auth_answer(r, seg);
    return error(404, "not_found");
  }

 private:
  // The job value is what the engine sees. The rest stays beside it: request_key recognizes a
  // repeated connect, token is the state in the consent URL, and code is what the exchange has to
  // bring back.
  struct Job {
    json::Value job;
    std::string request_key, token, code;
  };
  // Pointers from job_by stay valid when jobs are added, because a std::map does not move its
  // elements.
  std::map<std::string, Job> jobs;  // by job id
  std::string newest_job;
  std::map<std::string, std::string> challenges;  // id -> e-mail; every code is "123456"
  // One counter serves every prefix and the row versions in upsert(), so no number is given out
  // twice: a first share link takes k1 and t2.
  int made = 0;                      // ids handed out
  bool deleted = false;              // the account was deleted; a sign-in makes a new one

  static ServiceAnswer error(uint16_t status, const char* code) {
    return {status, json::Value(Object{{"error", json::Value(code)}})};
  }
  static ServiceAnswer ok(json::Value body = json::Value(Object{})) { return {200, std::move(body)}; }
  // A null body, a missing key and a value that is not a string all give the empty string, so
  // handlers need test only for empty.
  static std::string text(const json::Value& body, std::string_view key) {
    const json::Value* v = body.is_object() ? body.find(key) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string();
  }
  std::string fresh(const char* prefix) { return prefix + std::to_string(++made); }

  // ---- Sharing

  json::Value member(const std::string& id, const Member& m) const {
    // find() rather than [] keeps this const and adds no entry; an unknown user is shown with an
    // empty name.
    const auto name = names.find(id);
    return json::Value(Object{{"user_id", json::Value(id)},
                              {"display_name", json::Value(name == names.end() ? std::string() : name->second)},
                              {"role", json::Value(m.role)}, {"joined_at", json::Value(m.joined_at)},
                              {"access_epoch", json::Value(std::to_string(m.epoch))}});
  }

  // The list's stream, made with the user as owner at its first share link.
  Stream* owned(const std::string& list, bool make, std::optional<ServiceAnswer>& refused) {
    // Null comes back in two ways: with `refused` set when the user may not do this, and with
    // `refused` empty when there is no stream and `make` is false. Callers that pass false must
    // supply the answer for the second case themselves.
    auto it = streams.find(list);
    if (it == streams.end()) {
      if (!make) return nullptr;
      it = streams.emplace(list, Stream{}).first;
      it->second.owner = user;
      it->second.members[user] = {"owner", 1, "2024-10-03T00:00:00.000Z"};
    }
    // Membership is tested before ownership: someone outside the list gets 404 as if it did not
    // exist, while a member who is not the owner gets 403.
    if (!it->second.members.contains(user)) {
      refused = error(404, "not_found");
      return nullptr;
    }
    if (it->second.owner != user) {
      refused = error(403, "owner_required");
      return nullptr;
    }
    return &it->second;
  }

  std::optional<ServiceAnswer> list_answer(const ServiceRequest& r, const std::string& list,
                                           const std::vector<std::string>& seg) {
    const std::string what = seg[3];
    std::optional<ServiceAnswer> refused;
    if (what == "sharing" && r.method == "GET") {
      const auto it = streams.find(list);
      // A list without a stream counts as the user's private one. The answer is put together on
      // the spot, with the user as sole member, and asking creates no stream.
      if (it == streams.end())
        return ok(json::Value(Object{
            {"members", json::Value(json::Array{member(user, {"owner", 1, "2024-10-03T00:00:00.000Z"})})},
            {"role", json::Value("owner")}, {"shared", json::Value(false)},
            {"notification_mode", json::Value("assigned")}}));
      const Stream& s = it->second;
      const auto me = s.members.find(user);
      if (me == s.members.end()) return error(404, "not_found");
      json::Array members;
      // The owner goes first and the others follow by id: with owner u2 and members u1 and u3 the
      // order is u2, u1, u3.
      members.push_back(member(s.owner, s.members.at(s.owner)));
      for (const auto& [id, m] : s.members)
        if (id != s.owner) members.push_back(member(id, m));
      // Stays null for members other than the owner and for a list without a link; the key is sent
      // either way.
      json::Value link;
      if (s.owner == user && !s.link_id.empty())
        link = json::Value(Object{{"link_id", json::Value(s.link_id)},
                                  {"url", json::Value("bx-test://join/" + s.link_token)},
                                  {"limited", json::Value(s.limited)}});
      return ok(json::Value(Object{{"members", json::Value(std::move(members))},
                                   {"role", json::Value(me->second.role)}, {"shared", json::Value(s.shared)},
                                   {"notification_mode", json::Value("assigned")}, {"link", std::move(link)},
                                   {"access_epoch", json::Value(std::to_string(s.access_epoch))}}));
    }
    if (what == "share-link" && r.method == "POST") {
      // The request id must be present but is not remembered, so a repeated POST makes another
      // link.
      if (text(r.body, "request_id").empty()) return error(400, "invalid_request");
      Stream* s = owned(list, true, refused);
      if (!s) return refused;
      // Both ids are replaced, so the previous link's token no longer matches any stream and its
      // holders get invite_unavailable.
      s->link_id = fresh("k");
      s->link_token = fresh("t");
      s->limited = false;
      s->shared = true;
      return ok(json::Value(Object{{"link_id", json::Value(s->link_id)},
                                   {"url", json::Value("bx-test://join/" + s->link_token)},
                                   {"limited", json::Value(false)}}));
    }
    if (what == "share-link" && r.method == "PATCH" && seg.size() == 5) {
      Stream* s = owned(list, true, refused);
      if (!s) return refused;
      // The path must name the current link; a change meant for one that has since been replaced
      // or removed gets 404.
      if (s->link_id.empty() || s->link_id != seg[4]) return error(404, "not_found");
      const json::Value* limited = r.body.is_object() ? r.body.find("limited") : nullptr;
      // A body without the field turns the limit off.
      s->limited = limited && limited->get_bool() == true;
      return ok();
    }
    if (what == "sharing" && r.method == "DELETE") {
      Stream* s = owned(list, true, refused);
      if (!s) return refused;
      // The stream itself stays, with the owner as its only member. Emptying the link stops
      // further joins, and the higher epoch shows in the manifest that access has changed.
      s->link_id.clear();
      s->link_token.clear();
      std::erase_if(s->members, [&](const auto& m) { return m.first != s->owner; });
      s->shared = false;
      ++s->access_epoch;
      return ServiceAnswer{204, {}};
    }
    if (what == "members" && seg.size() == 5) return member_answer(r, list, seg[4]);
    return error(404, "not_found");
  }

  // A change of a member names the member's own access epoch, and moves it on.
  std::optional<ServiceAnswer> checked(Stream& s, const std::string& id, const std::string& epoch) {
    // The epoch rises here, before the caller makes its change, so this must be the last check
    // that can refuse. With the epoch at 1, a change naming "1" passes and leaves 2; the same
    // request again gets 409. The owner cannot be a target.
    const auto m = s.members.find(id);
    if (m == s.members.end() || id == s.owner) return error(404, "not_found");
    // Compared as text, so a missing epoch, which reads as empty, can never match.
    if (epoch != std::to_string(m->second.epoch)) return error(409, "invalid_epoch");
    ++m->second.epoch;
    return std::nullopt;
  }

  std::optional<ServiceAnswer> member_answer(const ServiceRequest& r, const std::string& list,
                                             const std::string& target) {
    std::optional<ServiceAnswer> refused;
    if (r.method == "PATCH") {
      // The role is checked before the list is looked up, so a bad role gets 400 even for an
      // unknown list. "owner" is not accepted, so ownership cannot be handed over this way.
      const std::string role = text(r.body, "role");
      if (role != "editor" && role != "viewer") return error(400, "invalid_request");
      Stream* s = owned(list, false, refused);
      if (!s) return refused ? refused : error(404, "not_found");
      if (auto e = checked(*s, target, text(r.body, "access_epoch"))) return e;
      s->members[target].role = role;
      return ok();
    }
    // Any method but PATCH is treated as a removal. Its epoch comes in a header, and without that
    // header checked() answers 409.
    const std::string epoch = r.header("X-Access-Epoch").value_or("");
    Stream* s = nullptr;
    // "me" is swapped for the user's own id below, so leaving and being removed share the same
    // last steps.
    std::string id = target;
    if (target == "me") {
      const auto it = streams.find(list);
      // A list without a stream is the user's own, so it gets the same refusal as one the user
      // owns through a stream.
      if (it == streams.end() || it->second.owner == user) return error(409, "owner_cannot_leave");
      if (!it->second.members.contains(user)) return error(404, "not_found");
      s = &it->second;
      id = user;
    } else {
      s = owned(list, false, refused);
      if (!s) return refused ? refused : error(404, "not_found");
    }
    if (auto e = checked(*s, id, epoch)) return e;
    // checked() has made sure that the entry exists. The member's epoch disappears with it, so a
    // later join begins again at 1.
    s->members.erase(id);
    ++s->access_epoch;
    return ServiceAnswer{204, {}};
  }

  // Returns the whole map entry because callers need the list id, which is the key, together with
  // the stream.
  std::pair<const std::string, Stream>* link_of(const ServiceRequest& r) {
    const std::string token = text(r.body, "token");
    // The test for an empty token matters: streams without a link hold an empty link_token, and a
    // request without a token would otherwise match the first of them.
    for (auto& entry : streams)
      if (!token.empty() && entry.second.link_token == token) return &entry;
    return nullptr;
  }

  std::optional<ServiceAnswer> preview(const ServiceRequest& r) {
    auto* link = link_of(r);
    if (!link) return error(404, "invite_unavailable");
    const Stream& s = link->second;
    // Previewing changes no membership and works for a limited link too. The member count includes
    // the owner.
    return ok(json::Value(Object{{"list_id", json::Value(link->first)}, {"title", json::Value("Shared with me")},
                                 {"owner_name", json::Value(names[s.owner])},
                                 {"member_count", json::Value(uint64_t(s.members.size()))},
                                 {"already_member", json::Value(s.members.contains(user))}}));
  }

  // The joined list comes to the device with the next sync.
  std::optional<ServiceAnswer> join(const ServiceRequest& r) {
    auto* link = link_of(r);
    if (!link) return error(404, "invite_unavailable");
    Stream& s = link->second;
    // Someone already in the list gets the same success, but no second row is queued, and the
    // limit does not apply to them.
    if (!s.members.contains(user)) {
      // 403 here and 404 for an unknown token carry the same error code, so only the status tells
      // them apart.
      if (s.limited) return error(403, "invite_unavailable");
      s.members[user] = {"editor", 1, "2024-10-04T00:00:00.000Z"};
      to_pull.push_back(upsert("list", link->first, {{"title", json::Value("Shared with me")},
                                                      {"kind", json::Value("user")},
                                                      {"position", json::Value("zz")}}));
    }
    return ok(json::Value(Object{{"list_id", json::Value(link->first)}}));
  }

  json::Value upsert(const char* entity, const std::string& id, Object fields) {
    Object versions;
    // All fields of a row get one version, and the counter rises afterwards, so each later row has
    // higher versions: with the counter at 7 this row gets 5007 and the next at least 5008. This
    // must run before `fields` is moved into the result.
    for (const json::Member& f : fields) versions.push_back({f.key, json::Value(5000 + made)});
    ++made;
    return json::Value(Object{{"entity_type", json::Value(entity)}, {"entity_id", json::Value(id)},
                              {"op", json::Value("upsert")}, {"fields", json::Value(std::move(fields))},
                              {"field_versions", json::Value(std::move(versions))}});
  }

  // ---- Assistants

  std::optional<ServiceAnswer> agents_answer(const ServiceRequest& r, const std::string& id) {
    // The stored values are copied, so the answer can be given again; an id in the path makes no
    // difference to a GET.
    if (r.method == "GET")
      return ok(json::Value(Object{{"agents", json::Value(json::Array(agents))},
                                   {"activity_available", json::Value(true)}}));
    if (id.empty()) {
      // Taken before clear(), which would leave 0 to report. Here "revoked" is a count, while for
      // a single assistant it is true.
      const size_t n = agents.size();
      agents.clear();
      return ok(json::Value(Object{{"revoked", json::Value(uint64_t(n))}, {"deleted", json::Value(0)}}));
    }
    const auto it = std::find_if(agents.begin(), agents.end(),
                                 [&](const json::Value& a) { return a.find("id")->as_string() == id; });
    if (it == agents.end()) return error(404, "not_found");
    agents.erase(it);
    return ok(json::Value(Object{{"revoked", json::Value(true)}, {"deleted", json::Value(0)}}));
  }

  // ---- Imports

  static std::string state_of(const json::Value& job) { return text(job, "state"); }

  // Fields not named in `changes` keep their values, so a preview is still there once the job is
  // done. Every change raises rev by one, which lets a reader tell a newer job from an older one.
  json::Value& update(Job& j, Object changes) {
    for (json::Member& m : changes) j.job.set(m.key, std::move(m.value));
    j.job.set("rev", json::Value(j.job.find("rev")->get_i64().value_or(0) + 1));
    return j.job;
  }

  // The job moves one step on when it is asked about; at "done" the lists
  // and tasks of the other service are written into the account for the
  // device to pull.
  json::Value& advance(Job& j) {
    // States missing from this table do not move by being looked at: consent needs the exchange
    // and confirmation needs the confirm request. After an exchange three looks lead to
    // awaiting_confirm; after confirm one look leads to done. Without repeats or cancelling, rev
    // goes 1 at connect, 2 at the exchange, 5 when waiting for confirmation, 6 at confirm and 7 at
    // done.
    static const std::map<std::string, std::string> kSteps{
        {"exchanging", "fetching"}, {"fetching", "planning"}, {"planning", "awaiting_confirm"}, {"applying", "done"}};
    const auto next = kSteps.find(state_of(j.job));
    if (next == kSteps.end()) return j.job;
    Object changes{{"state", json::Value(next->second)},
                   {"progress", json::Value(Object{{"lists_fetched", json::Value(1)}, {"tasks_fetched", json::Value(2)}})}};
    // The counts are fixed and agree with what "done" writes further down, one list and two tasks.
    if (next->second == "awaiting_confirm")
      changes.push_back({"preview", json::Value(Object{
                                        {"account", json::Value(Object{{"lists", json::Value(0)}, {"tasks", json::Value(0)}})},
                                        {"import", json::Value(Object{{"lists", json::Value(Object{{"new", json::Value(1)}})},
                                                                      {"tasks", json::Value(Object{{"new", json::Value(2)}})}})},
                                        {"has_data", json::Value(false)}})});
    // "done" has no next step, so this runs once per job and its rows are not queued again by
    // later looks.
    if (next->second == "done") {
      // The id is made first because the task rows refer to it, and the list's row is queued ahead
      // of them.
      const std::string list = fresh("imp-list-");
      to_pull.push_back(upsert("list", list, {{"title", json::Value("Groceries")}, {"kind", json::Value("user")},
                                              {"position", json::Value("y" + list)}}));
      for (const char* title : {"Milk", "Bread"})
        to_pull.push_back(upsert("task", fresh("imp-task-"),
                                 {{"list_id", json::Value(list)}, {"title", json::Value(title)},
                                  {"is_done", json::Value(false)}, {"is_starred", json::Value(title[0] == 'M')},
                                  {"due_date", json::Value("2024-10-04")}, {"position", json::Value("a1")}}));
      // Names the sequence after the current one in the user's own stream as the one holding the
      // import: with the cursor at 41 this is 42, without a cursor 1. The test's sync pages have
      // to bring the stream there.
      changes.push_back({"applied_seqs", json::Value(Object{{user, json::Value((cursor ? *cursor : 0) + 1)}})});
      changes.push_back({"coverage", json::Value(Object{{"imported", json::Value(Object{{"lists", json::Value(1)},
                                                                                        {"tasks", json::Value(2)}})}})});
    }
    return update(j, std::move(changes));
  }

  // An unknown `how` finds nothing. Connect fills in all three texts of a job before answering, so
  // an empty value from an incomplete body matches no job.
  Job* job_by(std::string_view how, const std::string& value) {
    for (auto& [id, j] : jobs)
      if ((how == "state" && j.token == value) || (how == "key" && j.request_key == value) || (how == "id" && id == value))
        return &j;
    return nullptr;
  }

  std::optional<ServiceAnswer> import_answer(const ServiceRequest& r, const std::vector<std::string>& seg) {
    if (seg.size() == 4 && seg[2] == "mstodo" && seg[3] == "connect") {
      const std::string key = text(r.body, "request_key");
      if (key.empty() || text(r.body, "tz").empty()) return error(400, "invalid_request");
      // A connect repeated with the same key finds its job again and gets the same consent URL,
      // with the job as it now stands; it is not moved on.
      Job* j = job_by("key", key);
      if (!j) {
        const std::string id = newest_job = fresh("job");
        j = &jobs[id];
        j->job = json::Value(Object{{"id", json::Value(id)}, {"rev", json::Value(1)},
                                    {"state", json::Value("awaiting_consent")}});
        j->request_key = key;
        j->token = fresh("st");
        j->code = fresh("code");
      }
      return ok(json::Value(Object{{"request_key", json::Value(key)},
                                   {"authorize_url",
                                    json::Value("https://consent.example.test/authorize?client=bx&state=" + j->token)},
                                   {"job", j->job}}));
    }
    if (seg.size() == 4 && seg[2] == "mstodo" && seg[3] == "exchange") {
      Job* j = job_by("state", text(r.body, "state"));
      if (!j) return error(404, "not_found");
      // A callback counts once: the first one that is accepted moves the job out of this state,
      // and a second gets 409.
      if (state_of(j->job) != "awaiting_consent") return error(409, "not_awaiting_consent");
      // Tested before the code, since a refused consent brings none. The request itself succeeds;
      // the failure is in the job it returns.
      if (!text(r.body, "error").empty())
        return ok(update(*j, {{"state", json::Value("failed")}, {"error_code", json::Value("consent_denied")}}));
      // A wrong code leaves the job waiting, so the right one can still follow.
      if (text(r.body, "code") != j->code) return error(400, "invalid_grant");
      return ok(update(*j, {{"state", json::Value("exchanging")}}));
    }
    // /v1/imports/{job}[/…] or /v1/imports/by-state|by-key/{x}[/…]
    const bool by = seg.size() >= 4 && (seg[2] == "by-state" || seg[2] == "by-key");
    Job* j = by ? job_by(seg[2] == "by-state" ? "state" : "key", seg[3]) : seg.size() >= 3 ? job_by("id", seg[2]) : nullptr;
    if (!j) return error(404, "not_found");
    // The action sits one segment further on when the job is named by state or key:
    // "/v1/imports/job1/confirm" has 4 segments, more than 3, so its last is the action, whereas
    // "/v1/imports/by-key/x" has 4 and none.
    const std::string action = seg.size() > (by ? 4u : 3u) ? seg.back() : std::string();
    // The answer shows the job after its step, so the first look after an exchange already says
    // "fetching".
    if (action.empty()) return ok(advance(*j));
    if (action == "confirm") {
      if (state_of(j->job) != "awaiting_confirm") return error(409, "not_awaiting_confirm");
      return ok(update(*j, {{"state", json::Value("applying")}}));
    }
    if (action == "cancel") {
      static const std::set<std::string> kFinal{"done", "failed", "expired", "cancelled"};
      // Cancelling a finished job is no error: it comes back unchanged, with the same rev. A job
      // that is still applying can be cancelled, and then its rows are never queued, because only
      // the step to "done" writes them.
      if (kFinal.contains(state_of(j->job))) return ok(j->job);
      return ok(update(*j, {{"state", json::Value("cancelled")}, {"error_code", json::Value("cancelled")}}));
    }
    return error(404, "not_found");
  }

  // ---- Account

  std::optional<ServiceAnswer> account_state() {
    // The counts are fixed and depend on the deletion alone, not on the streams or the imports
    // kept here.
    return ok(json::Value(Object{{"state", json::Value(deleted ? "empty" : "has_data")},
                                 {"counts", json::Value(Object{{"lists", json::Value(deleted ? 0 : 2)},
                                                               {"tasks", json::Value(deleted ? 0 : 5)}})}}));
  }

  // Everything of the account goes; a later sign-in with its e-mail opens a
  // new one.
  std::optional<ServiceAnswer> delete_account(const ServiceRequest& r) {
    tokens.erase(r.token);
    refresh_tokens.clear();
    // erase() gives the next position, so the loop steps forward by hand only when the stream
    // stays. The user's own lists vanish for all their members.
    for (auto it = streams.begin(); it != streams.end();) {
      if (it->second.owner == user) {
        it = streams.erase(it);
        continue;
      }
      // erase() by key returns how many entries it removed, so the epoch rises only in lists the
      // user was really in.
      if (it->second.members.erase(user)) ++it->second.access_epoch;
      ++it;
    }
    agents.clear();
    jobs.clear();
    to_pull.clear();
    deleted = true;
    return ServiceAnswer{204, {}};
  }

  static std::string base64url(std::string_view in) {
    // The URL form of the alphabet, with '-' and '_' as its last two characters; no padding is
    // added.
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t buf = 0;
    int bits = 0;
    for (unsigned char c : in) {
      // Bits that have been written out are pushed off the top of the unsigned buffer. At most 13
      // are pending at any time, so none that are needed get lost.
      buf = (buf << 8) | c;
      bits += 8;
      while (bits >= 6) out += k[(buf >> (bits -= 6)) & 63];
    }
    // The 2 or 4 bits left over are filled up with zeros on the right: "a" is 01100001, which
    // gives 011000, Y, and then 010000, Q.
    if (bits > 0) out += k[(buf << (6 - bits)) & 63];
    return out;
  }

  ServiceAnswer session() {
    // The middle part carries the user's id under "sub", as in a JSON Web Token. The last part is
    // no signature, just a new id that keeps two sessions of one user apart.
    const std::string access = "h." + base64url(R"({"sub":")" + user + R"("})") + "." + fresh("s");
    const std::string refresh = fresh("r");
    // The token works for as long as it is in this set; answer() never looks at the expiry sent
    // below.
    tokens.insert(access);
    refresh_tokens.insert(refresh);
    return ok(json::Value(Object{{"user", json::Value(Object{{"id", json::Value(user)}, {"email", json::Value(email)}})},
                                 {"access_token", json::Value(access)},
                                 {"refresh_token", json::Value(refresh)},
                                 {"access_expires_at", json::Value(hlc::format_iso_time_ms((now ? *now : 0) + 86400000))},
                                 {"survey_pending", json::Value(false)}}));
  }

  std::optional<ServiceAnswer> auth_answer(const ServiceRequest& r, const std::vector<std::string>& seg) {
    const std::string what = seg.size() > 2 ? seg[2] : std::string();
    if (what == "otp" && seg.size() == 3) {
      if (text(r.body, "email").find('@') == std::string::npos) return error(422, "invalid_email");
      const std::string id = fresh("ch");
      challenges[id] = text(r.body, "email");
      return ok(json::Value(Object{{"challenge_id", json::Value(id)}}));
    }
    if (what == "otp" && seg.size() == 4 && seg[3] == "verify") {
      const auto it = challenges.find(text(r.body, "challenge_id"));
      // A challenge that is unknown or already used gets 422 whatever the code; only then is the
      // code compared.
      if (it == challenges.end()) return error(422, "code_expired");
      if (text(r.body, "code") != "123456") return error(401, "invalid_code");
      // Removed on success only, so a wrong code can be tried again but a right one works once.
      challenges.erase(it);
      if (deleted) {
        // The new id must be in place before session() runs, because the token and the answer both
        // carry it.
        user = fresh("u-new-");
        deleted = false;
      }
      return session();
    }
    if (what == "refresh") {
      if (!refresh_tokens.contains(text(r.body, "refresh_token"))) return error(401, "invalid_refresh_token");
      // session() makes and registers both tokens but answers with the user as well; a refresh
      // passes on only the tokens and the expiry.
      ServiceAnswer s = session();
      json::Value body(Object{{"access_token", *s.body.find("access_token")},
                              {"refresh_token", *s.body.find("refresh_token")},
                              {"access_expires_at", *s.body.find("access_expires_at")}});
      return ok(std::move(body));
    }
    if (what == "sign_out") {
      tokens.erase(r.token);
      return ServiceAnswer{204, {}};
    }
    // A browser code this service never handed out.
    return error(400, "invalid_grant");
  }
};

}  // namespace bx::engine::testing
