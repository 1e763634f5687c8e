/*
 * Reads cached list members from list_members_cache and builds the statements that rewrite them.
 * Both loaders hand each result row to one shared row reader, telling it where the member's
 * columns begin, and keep the members in the order the SQL returns them. The statement builders
 * run nothing themselves: the caller commits what they return, and must do so in the given order
 * and in one transaction for a replacement to take effect as a whole.
 */
#include "store/members_cache.h"

#include "store/result_columns.h"

namespace bx::store {

namespace {

// Reads a member from the columns user_id, display_name, role, joined_at,
// access_epoch starting at `first`. None (without error) for a row whose role
// is no role name: the role is read before anything else.
StoreResult<std::optional<ListMember>> read_member(const ResultRow& row, int first) {
  // A role that is not text is still an error; only a text that names no role skips the row, and
  // its other columns then go unchecked.
  auto role_text = column_text(row, first + 2);
  if (!role_text) return err(std::move(role_text).error());
  const auto role = parse_member_role(*role_text);
  if (!role) return std::optional<ListMember>();
  ListMember m;
  m.role = *role;
  auto user_id = column_text(row, first);
  if (!user_id) return err(std::move(user_id).error());
  m.user_id = std::move(*user_id);
  auto name = column_text(row, first + 1);
  if (!name) return err(std::move(name).error());
  m.display_name = std::move(*name);
  auto joined = column_text(row, first + 3);
  if (!joined) return err(std::move(joined).error());
  m.joined_at = std::move(*joined);
  // Unlike the columns above, the epoch may be NULL, which reads as none;
  // replace_members_statements writes NULL for an absent one.
  auto epoch = column_optional_text(row, first + 4);
  if (!epoch) return err(std::move(epoch).error());
  m.access_epoch = std::move(*epoch);
  return std::optional<ListMember>(std::move(m));
}

}  // namespace

StoreResult<MembersByList> load_all_members(Connection& c) {
  MembersByList out;
  BX_TRY(for_each_row(c,
                      "SELECT list_id, user_id, display_name, role, joined_at, access_epoch FROM list_members_cache "
                      "ORDER BY list_id, joined_at, user_id",
                      {}, [&](const ResultRow& row) -> StoreStatus {
                        // Column 0 is the list id, so the member's own columns begin at 1.
                        auto m = read_member(row, 1);
                        if (!m) return err(std::move(m).error());
                        if (!*m) return Ok{};
                        auto list_id = column_text(row, 0);
                        if (!list_id) return err(std::move(list_id).error());
                        // The first member kept creates the list's entry, so a list whose rows are
                        // all skipped has no key in the map.
                        out[std::move(*list_id)].push_back(std::move(**m));
                        return Ok{};
                      }));
  return out;
}

StoreResult<std::vector<ListMember>> load_list_members(Connection& c, std::string_view list_id) {
  const SqlValue params[] = {SqlValue::text(std::string(list_id))};
  std::vector<ListMember> out;
  BX_TRY(for_each_row(c,
                      "SELECT user_id, display_name, role, joined_at, access_epoch FROM list_members_cache "
                      "WHERE list_id = ?1 ORDER BY joined_at, user_id",
                      params, [&](const ResultRow& row) -> StoreStatus {
                        auto m = read_member(row, 0);
                        if (!m) return err(std::move(m).error());
                        if (*m) out.push_back(std::move(**m));
                        return Ok{};
                      }));
  return out;
}

Statement delete_members_statement(std::string_view list_id) {
  return {"DELETE FROM list_members_cache WHERE list_id = ?", {SqlValue::text(std::string(list_id))}};
}

std::vector<Statement> replace_members_statements(std::string_view list_id, std::span<const ListMember> members) {
  std::vector<Statement> out;
  out.reserve(1 + members.size());
  // The delete must come first, or it would remove the rows just inserted. With no members it
  // stands alone and empties the list.
  out.push_back(delete_members_statement(list_id));
  for (const ListMember& m : members)
    out.push_back({"INSERT OR REPLACE INTO list_members_cache (list_id, user_id, display_name, role, joined_at, "
                   "access_epoch) VALUES (?, ?, ?, ?, ?, ?)",
                   {SqlValue::text(std::string(list_id)), SqlValue::text(m.user_id), SqlValue::text(m.display_name),
                    SqlValue::text(std::string(member_role_name(m.role))), SqlValue::text(m.joined_at),
                    m.access_epoch ? SqlValue::text(*m.access_epoch) : SqlValue::null()}});
  return out;
}

}  // namespace bx::store
