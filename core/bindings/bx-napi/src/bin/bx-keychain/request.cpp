/*
 * Turns the text read from standard input into one reply line through a chain of early returns. A
 * read error, invalid UTF-8, a malformed request, an unknown service or a refused caller each ends
 * the chain with a failure line. Only a request that passes them all reaches the op, which picks
 * the injected function to call. No state is kept between calls.
 */
#include "bin/bx-keychain/request.h"

#include "base/utf8.h"
#include "json/read.h"
#include "json/text.h"

namespace bx::keychain_helper {

namespace {

// The order here is also the order of the array form: ["set", service, key, value]. Moving a row
// would change what array requests mean.
constexpr json::FieldDef kReqFields[] = {
    json::field<&Req::op>("op"),
    json::field<&Req::service>("service"),
    json::field<&Req::key>("key"),
    json::field<&Req::value>("value", json::Presence::OptionalDefaulted),
};
constexpr json::StructDef kReqDef{"struct Req", kReqFields};

constexpr std::string_view kServicePrefix = "com.brenvox.app";

// The service goes into the signature requirement between double quotes.
bool known_service(std::string_view s) {
  // substr clamps to the length of a shorter name, so "com.brenvox.ap" simply compares unequal,
  // while "com.brenvox.app.beta" passes.
  return s.substr(0, kServicePrefix.size()) == kServicePrefix && s.find_first_of("\"\\") == std::string_view::npos;
}

std::string failure(std::string_view text) {
  std::string out = "{\"ok\":false,\"error\":";
  json::append_json_string(out, text);
  return out + "}\n";
}

std::string success(std::string_view value_json) { return "{\"ok\":true,\"value\":" + std::string(value_json) + "}\n"; }

// An absent item becomes a bare null, a stored empty string becomes "", so the reader of the reply
// can tell them apart.
std::string text_json(const std::optional<std::string>& s) {
  if (!s) return "null";
  std::string out;
  json::append_json_string(out, *s);
  return out;
}

}  // namespace

Result<Req, std::string> read_req(std::string_view text) {
  Req r;
  if (auto s = json::read_struct_text(text, &r, kReqDef); !s) return err(s.error().text());
  return r;
}

std::string keychain_helper_reply(const Result<std::string, std::string>& input, const HelperDeps& deps) {
  if (!input) return failure(input.error());
  if (!is_valid_utf8(*input)) return failure("stream did not contain valid UTF-8");
  auto req = read_req(*input);
  if (!req) return failure("bad request: " + req.error());
  if (!known_service(req->service)) return failure("unknown service");
  if (auto verified = deps.verify_caller(req->service); !verified) return failure("refused: " + verified.error());
  if (req->op == "get") {
    auto v = deps.get(req->service, req->key);
    return v ? success(text_json(*v)) : failure(v.error());
  }
  if (req->op == "set") {
    // A null value counts as missing; an empty string is a value and gets stored.
    if (!req->value) return failure("set needs a value");
    auto v = deps.set(req->service, req->key, *req->value);
    return v ? success("null") : failure(v.error());
  }
  if (req->op == "delete") {
    auto v = deps.remove(req->service, req->key);
    return v ? success(*v ? "true" : "false") : failure(v.error());
  }
  return failure("unknown op " + req->op);
}

}  // namespace bx::keychain_helper
