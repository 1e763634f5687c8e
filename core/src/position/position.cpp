#include "position/position.h"

#include <algorithm>
#include <array>

namespace bx::position {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kMaxKey = 512;
constexpr std::string_view kSmallestInteger = "A00000000000000000000000000";  // "A" and 26 "0"

constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 62; ++i) v[static_cast<unsigned char>(kDigits[i])] = int8_t(i);
  return v;
}
constexpr auto kValues = make_values();

bool is_digit(char c) { return kValues[static_cast<unsigned char>(c)] >= 0; }
// Callers hand over digits; anything else counts as 0 rather than reading
// outside the alphabet.
int value(char c) { return std::max<int>(kValues[static_cast<unsigned char>(c)], 0); }

char next_digit(char c) { return c == '9' ? 'A' : c == 'Z' ? 'a' : char(c + 1); }
char prev_digit(char c) { return c == 'A' ? '9' : c == 'a' ? 'Z' : char(c - 1); }

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Length of the integer part (head included) that a head letter gives.
std::optional<size_t> integer_length(char head) {
  if (is_lower(head)) return size_t(head - 'a' + 2);
  if (is_upper(head)) return size_t('Z' - head + 2);
  return std::nullopt;
}

// Checks a neighbour and splits it into integer part and fraction.
PositionResult<std::pair<std::string_view, std::string_view>> split_key(std::string_view k) {
  if (k.empty()) return err(PositionError::Head);
  const auto n = integer_length(k[0]);
  if (!n) return err(PositionError::Head);
  if (k.size() < *n) return err(PositionError::Integer);
  return std::pair{k.substr(0, *n), k.substr(*n)};
}

Result<void, PositionError> midpoint_into(std::string& out, std::string_view a,
                                          std::optional<std::string_view> b) {
  for (;;) {
    if (b && !(a < *b)) return err(PositionError::Order);
    if ((!a.empty() && a.back() == '0') || (b && !b->empty() && b->back() == '0'))
      return err(PositionError::TrailingZero);
    if (b) {
      // Skip the common prefix, a's missing digits counting as "0". Since
      // a < b and b ends in no "0", a difference is found within b.
      size_t i = 0;
      while (i < b->size() && (i < a.size() ? a[i] : '0') == (*b)[i]) ++i;
      if (i > 0) {
        out.append(b->substr(0, i));
        a = i < a.size() ? a.substr(i) : std::string_view();
        b = b->substr(i);
        continue;
      }
    }
    const int da = a.empty() ? 0 : value(a[0]);
    const int db = b ? value((*b)[0]) : 62;
    if (db - da > 1) {
      out.push_back(kDigits[(da + db + 1) / 2]);
      return Ok{};
    }
    if (b && b->size() > 1) {
      out.push_back((*b)[0]);
      return Ok{};
    }
    out.push_back(kDigits[da]);
    a = a.empty() ? a : a.substr(1);
    b = std::nullopt;
  }
}

Result<void, PositionError> split_into(std::vector<PositionKey>& out,
                                       std::optional<std::string_view> a,
                                       std::optional<std::string_view> b, size_t n) {
  if (n == 0) return Ok{};
  if (n == 1 || (a && b)) {
    auto c = position_key_between(a, b);
    if (!c) return err(c.error());
    if (n == 1) {
      out.push_back(std::move(*c));
      return Ok{};
    }
    // Halving keeps keys between close neighbours as short as possible.
    const size_t m = n / 2;
    const std::string mid = std::move(*c);
    BX_TRY(split_into(out, a, mid, m));
    out.push_back(mid);
    return split_into(out, mid, b, n - m - 1);
  }
  const size_t first = out.size();
  if (!b) {
    for (size_t k = 0; k < n; ++k) {
      auto c = position_key_between(k == 0 ? a : std::optional<std::string_view>(out.back()),
                                    std::nullopt);
      if (!c) return err(c.error());
      out.push_back(std::move(*c));
    }
    return Ok{};
  }
  for (size_t k = 0; k < n; ++k) {
    auto c = position_key_between(std::nullopt,
                                  k == 0 ? b : std::optional<std::string_view>(out.back()));
    if (!c) return err(c.error());
    out.push_back(std::move(*c));
  }
  std::reverse(out.begin() + std::ptrdiff_t(first), out.end());
  return Ok{};
}

}  // namespace

std::string_view fmt_position_error(PositionError e) {
  switch (e) {
    case PositionError::Order: return "position order";
    case PositionError::Range: return "position range";
    case PositionError::Head: return "position head";
    case PositionError::Integer: return "position integer";
    case PositionError::TrailingZero: return "position trailing zero";
  }
  return "position order";
}

bool is_valid_position(std::string_view k) {
  if (k.empty() || k.size() > kMaxKey) return false;
  if (!std::all_of(k.begin(), k.end(), is_digit)) return false;
  if (k == kSmallestInteger) return false;
  const auto n = integer_length(k[0]);
  if (!n || k.size() < *n) return false;
  return k.size() == *n || k.back() != '0';
}

PositionResult<std::string> position_midpoint(std::string_view a,
                                              std::optional<std::string_view> b) {
  std::string out;
  BX_TRY(midpoint_into(out, a, b));
  return out;
}

std::optional<std::string> increment_integer(std::string_view ip) {
  std::string s(ip);
  for (size_t i = s.size(); i-- > 1;) {
    if (s[i] != 'z') {
      s[i] = next_digit(s[i]);
      return s;
    }
    s[i] = '0';
  }
  const char head = s[0];
  if (head == 'Z') return std::string("a0");
  if (head == 'z') return std::nullopt;
  s[0] = char(head + 1);
  if (is_lower(head))
    s.push_back('0');
  else
    s.pop_back();
  return s;
}

std::optional<std::string> decrement_integer(std::string_view ip) {
  std::string s(ip);
  for (size_t i = s.size(); i-- > 1;) {
    if (s[i] != '0') {
      s[i] = prev_digit(s[i]);
      return s;
    }
    s[i] = 'z';
  }
  const char head = s[0];
  if (head == 'a') return std::string("Zz");
  if (head == 'A') return std::nullopt;
  s[0] = char(head - 1);
  if (is_upper(s[0]))
    s.push_back('z');
  else
    s.pop_back();
  return s;
}

PositionResult<PositionKey> position_key_between(std::optional<std::string_view> a,
                                                 std::optional<std::string_view> b) {
  if (!a && !b) return PositionKey("a0");
  if (a) {
    if (b && !(*a < *b)) return err(PositionError::Order);
    auto sa = split_key(*a);
    if (!sa) return err(sa.error());
    const auto [ia, fa] = *sa;
    PositionKey out;
    if (!b) {
      if (auto i = increment_integer(ia)) return std::move(*i);
      out.assign(ia);
      BX_TRY(midpoint_into(out, fa, std::nullopt));
      return out;
    }
    auto sb = split_key(*b);
    if (!sb) return err(sb.error());
    const auto [ib, fb] = *sb;
    if (ia == ib) {
      out.assign(ia);
      BX_TRY(midpoint_into(out, fa, fb));
      return out;
    }
    auto i = increment_integer(ia);
    if (!i) return err(PositionError::Range);
    if (*i < *b) return std::move(*i);
    out.assign(ia);
    BX_TRY(midpoint_into(out, fa, std::nullopt));
    return out;
  }
  auto sb = split_key(*b);
  if (!sb) return err(sb.error());
  const auto [ib, fb] = *sb;
  if (ib == kSmallestInteger) {
    PositionKey out(ib);
    BX_TRY(midpoint_into(out, std::string_view(), fb));
    return out;
  }
  if (!fb.empty()) return PositionKey(ib);
  auto d = decrement_integer(ib);
  if (!d) return err(PositionError::Range);
  return std::move(*d);
}

PositionResult<std::vector<PositionKey>> positions_between_split(
    std::optional<std::string_view> a, std::optional<std::string_view> b, size_t n) {
  std::vector<PositionKey> out;
  out.reserve(n);
  BX_TRY(split_into(out, a, b, n));
  return out;
}

PositionResult<PositionMap> positions_between(std::span<const std::string> items,
                                              const PositionLookup& lookup,
                                              const SuffixSource& suffix) {
  const size_t n = items.size();
  std::vector<std::optional<std::string>> current(n);
  for (size_t i = 0; i < n; ++i) {
    auto k = lookup(items[i]);
    if (k && is_valid_position(*k)) current[i] = std::move(k);
  }

  // Longest strictly increasing run of current keys, in O(n log n): ends[l]
  // is the item ending the best run of length l + 1 found so far.
  std::vector<size_t> ends;
  std::vector<ptrdiff_t> pred(n, -1);
  for (size_t i = 0; i < n; ++i) {
    if (!current[i]) continue;
    const std::string& key = *current[i];
    const auto at = std::lower_bound(ends.begin(), ends.end(), key,
                                     [&](size_t e, const std::string& k) { return *current[e] < k; });
    const size_t p = size_t(at - ends.begin());
    pred[i] = p > 0 ? ptrdiff_t(ends[p - 1]) : -1;
    if (p == ends.size())
      ends.push_back(i);
    else
      ends[p] = i;
  }
  std::vector<bool> kept(n, false);
  for (ptrdiff_t i = ends.empty() ? -1 : ptrdiff_t(ends.back()); i >= 0; i = pred[size_t(i)])
    kept[size_t(i)] = true;

  std::vector<PositionKey> keys(n);
  for (size_t i = 0; i < n;) {
    if (kept[i]) {
      keys[i] = std::move(*current[i]);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !kept[j]) ++j;
    const std::optional<std::string_view> before =
        i > 0 ? std::optional<std::string_view>(keys[i - 1]) : std::nullopt;
    const std::optional<std::string_view> after =
        j < n ? std::optional<std::string_view>(*current[j]) : std::nullopt;
    auto made = positions_between_split(before, after, j - i);
    if (!made) return err(made.error());
    for (size_t k = i; k < j; ++k) {
      std::string& gen = (*made)[k - i];
      if (suffix) {
        if (auto s = suffix()) {
          std::string cand = gen + *s;
          const std::optional<std::string_view> lo =
              k > 0 ? std::optional<std::string_view>(keys[k - 1]) : std::nullopt;
          const std::optional<std::string_view> hi =
              k + 1 < j ? std::optional<std::string_view>((*made)[k - i + 1]) : after;
          if (is_valid_position(cand) && (!lo || *lo < cand) && (!hi || cand < *hi))
            gen = std::move(cand);
        }
      }
      keys[k] = std::move(gen);
    }
    i = j;
  }

  PositionMap out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out[items[i]] = std::move(keys[i]);
  return out;
}

}  // namespace bx::position
