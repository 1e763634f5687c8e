/*
 * Turns a finished HTTP request into a session, a challenge id, a plain outcome or a short error
 * code. The sign-in readers first pass the answer through successful, which takes the code of a
 * refusal from a table or from answer_error_code, and read the body only after that. Both session
 * readers build on read_sign_in_session and turn its nullopt into "unavailable". read_plain_answer
 * makes its own checks, as it must also tell a needed sign-in from an error. No state is kept
 * between calls.
 */
#include "account/readers.h"

#include <limits>

#include "json/writer.h"
#include "net/answer_bounds.h"
#include "store/number_text.h"

namespace bx::account {

namespace {

// How a reader names the refusals that are not the server's own error:
// nullptr leaves the status to answer_error_code. Every reader calls a
// failed request "network", 429 "rate_limited" and 500 and above
// "unavailable".
struct StatusCodes {
  const char* on_400 = nullptr;
  const char* on_401 = nullptr;
  const char* on_422 = nullptr;
};

// The columns are 400, 401 and 422. Under kOtp a 422 is "invalid_email" whatever the body says,
// while a 401 is left to the body's own "error".
constexpr StatusCodes kOtp{nullptr, nullptr, "invalid_email"};
constexpr StatusCodes kVerify{nullptr, "invalid_code", "invalid_code"};
constexpr StatusCodes kExchange{"unavailable", "unavailable", nullptr};
constexpr StatusCodes kWebSession{"unavailable", "reauth", nullptr};

// A fixed code wins over the body: a 401 under kWebSession is "reauth" even when the body names
// another error. A 404 matches no case, so it goes to the body.
std::string refusal_code(const StatusCodes& t, const net::HttpReply& reply) {
  const char* fixed = nullptr;
  switch (reply.status) {
    case 400: fixed = t.on_400; break;
    case 401: fixed = t.on_401; break;
    case 422: fixed = t.on_422; break;
    case 429: fixed = "rate_limited"; break;
    default:
      if (reply.status >= 500) fixed = "unavailable";
  }
  return fixed ? std::string(fixed) : answer_error_code(reply.status, reply.body);
}

// The 2xx reply, or the error code of everything else.
AnswerRead<const net::HttpReply*> successful(const net::HttpResult& answer, const StatusCodes& t) {
  // The reauth flag is not looked at here, so a sign-in reader reports a request without a reply
  // as "network" either way.
  if (!answer.reply) return err(std::string("network"));
  if (!net::is_success(answer.reply->status)) return err(refusal_code(t, *answer.reply));
  // Points into answer, so the pointer must not outlive the caller's result.
  return &*answer.reply;
}

int64_t whole_count(const json::Value* v) {
  if (!v) return 0;
  switch (v->kind()) {
    case json::Kind::UInt:
      // Compared before the cast, which would turn 18446744073709551615 into -1.
      return v->as_uint() > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : int64_t(v->as_uint());
    case json::Kind::Int: return v->as_int();
    case json::Kind::Double: return store::saturating_trunc(v->as_double());
    default: return 0;
  }
}

}  // namespace

// An id sent as the number 5 is read as "5". Null, absent and "" all give the empty text, so one
// empty() check at the caller covers the three.
std::string text_field(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || v->is_null()) return {};
  if (v->is_string()) return v->as_string();
  return json::to_string(*v);
}

std::optional<SignInSession> read_sign_in_session(const json::Value& body) {
  const json::Value* user = body.find("user");
  if (!user) return std::nullopt;
  SignInSession s;
  s.user_id = text_field(*user, "id");
  if (s.user_id.empty() || !net::fits(s.user_id, net::bounds::kIdBytes)) return std::nullopt;
  s.tokens = net::parse_session_tokens(body);
  // A refresh token beyond any real one is no session the engine can keep.
  if (s.tokens && !net::fits(s.tokens->refresh, net::bounds::kTokenBytes)) return std::nullopt;
  // Unlike the id, a CSRF value of another type is not turned into text but counts as absent.
  if (const json::Value* csrf = body.find("csrf_token"); csrf && csrf->is_string()) s.csrf_token = csrf->as_string();
  // Either one is enough here; read_web_session_answer then insists on the CSRF text itself.
  if (!s.tokens && !s.csrf_token) return std::nullopt;
  // A session whose requests could never carry its token is no session.
  if ((s.tokens && !net::sendable_in_header(s.tokens->access)) ||
      (s.csrf_token && !net::sendable_in_header(*s.csrf_token)))
    return std::nullopt;
  const json::Value* survey = body.find("survey_pending");
  // Only a JSON true counts; the text "yes" leaves it false.
  s.survey_pending = survey && survey->is_bool() && survey->as_bool();
  // A long address loses its tail, whereas a long user id above refuses the whole session.
  s.email = net::cut_chars(text_field(*user, "email"), net::bounds::kEmailChars);
  return s;
}

AnswerRead<std::string> read_otp_answer(const net::HttpResult& answer) {
  BX_LET(const net::HttpReply* reply, successful(answer, kOtp));
  std::string challenge = text_field(reply->body, "challenge_id");
  if (challenge.empty() || !net::fits(challenge, net::bounds::kTokenBytes)) return err(std::string("unavailable"));
  return challenge;
}

AnswerRead<SignInSession> read_session_answer(const net::HttpResult& answer, bool verify) {
  // The flag picks the table and nothing else: a 401 is "invalid_code" for a code check and
  // "unavailable" for an exchange, while a success is read the same way.
  BX_LET(const net::HttpReply* reply, successful(answer, verify ? kVerify : kExchange));
  auto session = read_sign_in_session(reply->body);
  if (!session) return err(std::string("unavailable"));
  return std::move(*session);
}

AnswerRead<SignInSession> read_web_session_answer(const net::HttpResult& answer) {
  BX_LET(const net::HttpReply* reply, successful(answer, kWebSession));
  auto session = read_sign_in_session(reply->body);
  if (!session || !session->csrf_token) return err(std::string("unavailable"));
  return std::move(*session);
}

PlainAnswer read_plain_answer(const net::HttpResult& answer) {
  using K = PlainAnswer::Kind;
  // The reauth flag matters only without a reply; once there is one, its status and body decide.
  if (!answer.reply) return answer.reauth ? PlainAnswer{K::Reauth, {}} : PlainAnswer{K::Error, "network"};
  const net::HttpReply& r = *answer.reply;
  if (net::is_success(r.status)) return net::answers_nothing_else(r) ? PlainAnswer{K::Ok, {}} : PlainAnswer{K::Error, "unavailable"};
  if (r.status == 403)
    if (const json::Value* e = r.body.find("error"); e && e->is_string() && e->as_string() == "reauth_required")
      return {K::Reauth, {}};
  return {K::Error, answer_error_code(r.status, r.body)};
}

std::string answer_error_code(uint16_t status, const json::Value& body) {
  // The server's code, cut as every failed answer's is: the reply that
  // shows it is sent with every account request after.
  std::string code = net::classify_failed_answer(body, status);
  if (!code.empty()) return code;
  // Reached when the body gave no code: a 404 with an empty "error" ends as "network", a 503 as
  // "unavailable".
  return status < 500 ? "network" : "unavailable";
}

store::AccountCounts read_account_counts(const json::Value& body) {
  store::AccountCounts c;
  const json::Value* state = body.find("state");
  // The match is exact, so "HAS_DATA" gives "empty". The counts below are read whatever the state
  // is.
  c.state = state && state->is_string() && state->as_string() == "has_data" ? "has_data" : "empty";
  if (const json::Value* counts = body.find("counts"); counts && counts->is_object()) {
    c.lists = whole_count(counts->find("lists"));
    c.tasks = whole_count(counts->find("tasks"));
  }
  return c;
}

}  // namespace bx::account
