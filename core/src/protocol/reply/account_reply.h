// AccountReply: the answer to an `account` request: the account's state and
// the account flow's progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/fwd.h"

namespace bx {

// The recorded result of the last account request.
struct AccountRequestResult {
  std::string request_id;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> unsaved;
  bool operator==(const AccountRequestResult&) const = default;
};

// The signed-in account's data summary, while the user confirms what happens
// to the local data; written as [state, lists, tasks], the counts as
// decimal texts.
struct AccountSummaryCounts {
  std::string state;
  int64_t lists = 0;
  int64_t tasks = 0;
  bool operator==(const AccountSummaryCounts&) const = default;
};

struct AccountReply {
  std::string state = "anonymous";
  std::optional<std::string> email;
  std::string provider;
  std::optional<std::string> user_id;
  std::optional<AccountSummaryCounts> account;  // only while confirming
  std::string mode = "bearer";                  // or "cookie"
  std::optional<std::string> busy;
  bool code_sent = false;
  std::optional<std::string> error;
  std::optional<AccountRequestResult> reply;
  bool operator==(const AccountReply&) const = default;
};

const json::StructDef& json_def(AccountRequestResult*);
const json::StructDef& json_def(AccountSummaryCounts*);
// Every member always written, null when none.
const json::StructDef& json_def(AccountReply*);

void write_account_reply(json::Writer& w, const AccountReply& a);

}  // namespace bx
