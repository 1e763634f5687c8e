// Reply: the successful result of one request, written under "reply" of the
// envelope, tagged by "type". Which request yields which kind is fixed by the
// request's op.
#pragma once

#include <cstdint>

#include "json/writer.h"
#include "protocol/model/view_model.h"
#include "protocol/outcome/outcome.h"
#include "protocol/quick/quick_parse.h"
#include "protocol/reply/account_reply.h"
#include "protocol/reply/view.h"
#include "protocol/request/view_key.h"

namespace bx::engine {

struct Reply {
  enum class Kind : uint8_t { Outcome, Model, View, Account, QuickAdd };
  Kind kind = Kind::Outcome;
  Outcome outcome;       // Outcome
  ViewModel model;       // Model, with the key that names it
  ViewKey key;
  View view;             // View
  AccountReply account;  // Account
  QuickParse quick;      // QuickAdd
};

// Appends the reply object.
void write_reply(json::Writer& w, const Reply& r);

// The reply object of a quick-add request, as write_reply writes it.
void write_quick_add_reply(json::Writer& w, const QuickParse& quick);

}  // namespace bx::engine
