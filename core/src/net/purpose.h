// RequestPurpose: what a queued request is for. The queue tags every request
// with one when it is sent; the answer router hands the answer to the owner
// of the purpose, and the cancel operations select requests by its kind.
// Each payload carries what its owner needs to recognise an answer that
// outlived the state it was meant for.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

#include "protocol/sharing/sharing_enums.h"

namespace bx::net {

// The requests of the sign-in and account flows, in their order.
enum class AccountRequestKind : uint8_t {
  Otp = 0,               // POST "/api/auth/otp"
  Verify = 1,            // POST "/api/auth/otp/verify"
  OAuthExchange = 2,     // POST "/api/auth/{provider}/exchange"
  WebSession = 3,        // POST "/api/auth/web_session"
  AccountState = 4,      // GET "/v1/account/state" after a sign-in answer
  DeleteAccount = 5,     // DELETE "/api/account"
  DeleteAccountRetry = 6,  // the deletion repeated after a step-up sign-in
};

// The list-sharing requests, in the order of their commands, then the push
// devices'.
enum class SharingKind : uint8_t {
  LoadListSharing,
  CreateShareLink,
  LimitShareLink,
  StopSharing,
  PreviewShareLink,
  JoinShareLink,
  ChangeMemberRole,
  RemoveMember,
  LeaveSharedList,
  RegisterPushDevice,
  UnregisterPushDevice,
};

enum class AgentsKind : uint8_t { List, Disconnect, DisconnectAll };

namespace purpose {

struct Sync {};  // the sync session's exchange
struct Poke {};  // the long poll
struct Account {
  AccountRequestKind kind = AccountRequestKind::Otp;
  std::string request_id;  // the host's
};
struct FireAndForget {};  // server sign-out, replica removal: the answer is dropped
struct Import {
  uint8_t kind = 0;
  std::string key;  // the import's request key, or the job id
  uint64_t number = 0;  // under which the request is registered
};
struct Agents {
  AgentsKind kind = AgentsKind::List;
  uint64_t generation = 0;  // the assistants generation at send time
  uint64_t load_seq = 0;    // the list load's
  std::string request_id;   // the disconnects'
  std::string agent_id;     // the disconnect of one
};
// What each sharing request needs to find its state again when answered;
// fields a kind does not use stay empty.
struct Sharing {
  SharingKind kind = SharingKind::LoadListSharing;
  uint64_t generation = 0;     // the list-sharing generation at send time
  uint64_t load_sequence = 0;  // LoadListSharing
  std::string list_id;         // every list request
  std::string user_id;         // ChangeMemberRole, RemoveMember
  std::string link_id;         // LimitShareLink
  std::string request_id;      // CreateShareLink
  MemberRole role = MemberRole::Owner;  // ChangeMemberRole
  bool retried = false;        // the member requests' second attempt
};
struct Survey {};

}  // namespace purpose

// In the order of the kinds.
using RequestPurpose = std::variant<purpose::Sync, purpose::Poke, purpose::Account, purpose::FireAndForget,
                                    purpose::Import, purpose::Agents, purpose::Sharing, purpose::Survey>;

enum class PurposeKind : uint8_t { Sync, Poke, Account, FireAndForget, Import, Agents, Sharing, Survey };

inline PurposeKind purpose_kind(const RequestPurpose& p) { return PurposeKind(p.index()); }

// A set of kinds, for the cancel operations.
class PurposeKinds {
 public:
  constexpr PurposeKinds(std::initializer_list<PurposeKind> kinds) {
    for (PurposeKind k : kinds) bits_ |= uint16_t(1u << unsigned(k));
  }
  constexpr bool has(PurposeKind k) const { return bits_ & (1u << unsigned(k)); }

 private:
  uint16_t bits_ = 0;
};

}  // namespace bx::net
