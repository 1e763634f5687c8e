// The members cache: the last member list the server gave for each shared
// list, kept in list_members_cache so that the sharing screen, the assignee
// picker and the member requests need not ask the server. The sharing code
// replaces a list's members whenever an answer arrives and drops them when
// access ends; the read side loads them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/connection.h"
#include "store/error.h"
#include "protocol/model/member_item.h"
#include "store/statement.h"

namespace bx::store {

// A cached member is the member the views show.
using ListMember = MemberItem;

// List id to its members; callers look lists up by id.
using MembersByList = std::unordered_map<std::string, std::vector<ListMember>>;

// Readers. Members come in the order joined_at, then user_id (text order).
// A row whose role is not exactly "owner", "editor" or "viewer" is skipped;
// any other column that is not text fails the load.
StoreResult<MembersByList> load_all_members(Connection& c);
// Empty when the list has no cached members.
StoreResult<std::vector<ListMember>> load_list_members(Connection& c, std::string_view list_id);

// "DELETE FROM list_members_cache WHERE list_id = ?".
Statement delete_members_statement(std::string_view list_id);
// The delete above, then one "INSERT OR REPLACE" per member in order: after
// the caller's transaction the cache holds exactly these members (a user
// given twice keeps the later entry).
std::vector<Statement> replace_members_statements(std::string_view list_id, std::span<const ListMember> members);

}  // namespace bx::store
