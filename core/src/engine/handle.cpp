/*
 * Answers one JSON request text with one reply envelope. The text is parsed into a Request and
 * routed by its op to the engine function that runs it; that function's result is folded into one
 * Reply or an error pair, which is then written out. Quick adds leave this path after parsing.
 * Exceptions end here as an error envelope.
 */
#include "engine/handle.h"

#include <exception>

#include "engine/complete.h"
#include "engine/dispatch.h"
#include "engine/quick_add.h"
#include "engine/views.h"
#include "json/text.h"

namespace bx::engine {

namespace {


// `kind` and `member` are passed separately and nothing checks that they belong together, so each
// call must name the field that goes with its kind.
template <class T>
Result<Reply, ErrorPair> reply_of(Result<T, DomainError> r, Reply::Kind kind, T Reply::*member) {
  if (!r) return err(domain_error_code(std::move(r).error()));
  Reply reply;
  reply.kind = kind;
  reply.*member = std::move(r).value();
  return reply;
}

// Opens and closes a whole envelope, so the writer must still be empty when it is passed in.
void write_error(json::Writer& w, const ErrorPair& e) {
  w.begin_object();
  w.string_member("status", "error");
  w.key("error");
  w.begin_object();
  w.string_member("kind", e.kind);
  w.string_member("message", e.message);
  w.end_object();
  w.end_object();
}

// Written without allocating through the writer, for when writing failed.
std::string store_envelope(std::string_view message) noexcept {
  try {
    std::string s = R"({"status":"error","error":{"kind":"store","message":)";
    json::append_json_string(s, message);
    s += "}}";
    return s;
  } catch (...) {
    // Building the text can itself run out of memory. An empty string needs no allocation, and
    // letting the exception out of a noexcept function would end the process.
    return {};
  }
}

}  // namespace

Result<Reply, ErrorPair> handle_request(Engine& engine, Request request) {
  using Op = Request::Op;
  switch (request.op) {
    case Op::Dispatch:
      return reply_of(dispatch_command(engine, std::move(request.command), request.now),
                      Reply::Kind::Outcome, &Reply::outcome);
    case Op::Complete:
      return reply_of(complete_http(engine, request.id, std::move(request.answer)),
                      Reply::Kind::Outcome, &Reply::outcome);
    case Op::Query: {
      auto r = reply_of(handle_query(engine, request.query), Reply::Kind::Model, &Reply::model);
      // Only a successful query has a Reply to carry the key, which is worked out from the query
      // rather than from the model.
      if (r) r->key = view_key_for_query(request.query);
      return r;
    }
    case Op::View:
      return reply_of(handle_view(engine, request.key), Reply::Kind::View, &Reply::view);
    case Op::Account:
      return reply_of(account_reply(engine), Reply::Kind::Account, &Reply::account);
    case Op::QuickAdd:
      return reply_of(run_quick_add(engine, request.text, request.opts), Reply::Kind::QuickAdd,
                      &Reply::quick);
  }
  return err(ErrorPair{"store", "unknown request"});
}

std::string error_envelope(const ErrorPair& e) {
  json::Writer w;
  write_error(w, e);
  return w.take();
}

std::string handle_request_json(Engine& engine, std::string_view text) noexcept {
  try {
    auto request = parse_request(text);
    // Sized for a quick-add reply, the most frequent one, so that it is
    // written without growing the buffer.
    json::Writer w(1024);
    // Called only once a result is known to be good, so that an error never follows a half-written
    // "ok" in the same writer.
    const auto ok = [&w](const auto& reply, auto write) {
      w.begin_object();
      w.string_member("status", "ok");
      w.key("reply");
      write(w, reply);
      w.end_object();
      return w.take();
    };
    if (request && request->op == Request::Op::QuickAdd) {
      // Written straight from the parse, without the whole Reply around it.
      auto parsed = run_quick_add(engine, request->text, request->opts);
      if (!parsed) {
        write_error(w, domain_error_code(std::move(parsed).error()));
        return w.take();
      }
      return ok(*parsed, write_quick_add_reply);
    }
    // The request is moved from only in the branch where it parsed; the other branch still reads
    // its error.
    Result<Reply, ErrorPair> result =
        request ? handle_request(engine, std::move(request).value())
                : Result<Reply, ErrorPair>(err(ErrorPair{"bad_request", request.error().text()}));
    if (!result) {
      write_error(w, result.error());
      return w.take();
    }
    return ok(*result, write_reply);
  } catch (const std::exception& e) {
    // Whatever the writer held is dropped with the try block, so the envelope starts from a fresh
    // string.
    return store_envelope(e.what());
  } catch (...) {
    return store_envelope("unexpected failure");
  }
}

}  // namespace bx::engine
