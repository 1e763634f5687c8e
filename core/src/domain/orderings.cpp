/*
 * Defines the sort predicates, each a strict less-than: equal keys give false both ways, so a
 * stable sort keeps the incoming order of such rows.
 */
#include "domain/orderings.h"

#include <string_view>

#include "store/catalogue.h"
#include "store/entity_kinds.h"

namespace bx::domain {

namespace {

using store::Field;

// The field's text, or the empty text; no copy.
std::string_view key(const store::Row& r, std::string_view field) {
  // The view points into the row, so it holds while that field is left unchanged.
  const json::Value* v = r.fields.find(field);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

// std::string_view compares with char_traits<char>, which orders bytes as
// unsigned values: the bytewise order over UTF-8.
int cmp(std::string_view a, std::string_view b) { return a.compare(b); }

}  // namespace

bool compare_position_group_first(const HomeFallbackItem& a, const HomeFallbackItem& b) {
  if (const int c = cmp(key(a.row, Field::position), key(b.row, Field::position))) return c < 0;
  // Two groups or two lists at one position give false both ways and count as equal.
  return !a.is_list && b.is_list;
}

bool compare_inbox_first(const store::Row& a, const store::Row& b) {
  return key(a, Field::kind) == "inbox" && key(b, Field::kind) != "inbox";
}

bool compare_completed_newest_first(const store::Row& a, const store::Row& b) {
  // The sign is turned round, so "b" precedes "a" and a row without the text sorts last.
  return cmp(key(a, Field::completed_at), key(b, Field::completed_at)) > 0;
}

bool compare_due_position_id(const store::Row& a, const store::Row& b) {
  if (const int c = cmp(key(a, Field::due_date), key(b, Field::due_date))) return c < 0;
  return compare_position_id(a, b);
}

bool compare_parents_first(const store::OpChange& a, const store::OpChange& b) {
  return store::entity_sort_rank(a.entity) < store::entity_sort_rank(b.entity);
}

}  // namespace bx::domain
