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

// Keys as fixed-point numbers: the digit values of a key cut or padded
// with "0" to a precision, behind one guard digit that takes a carry. Valid
// keys compare as these numbers do, since none ends in "0" after its integer
// part.
using Digits = std::vector<uint8_t>;

Digits digits_at(std::string_view key, size_t p) {
  Digits d(p + 1, 0);
  for (size_t i = 0; i < p && i < key.size(); ++i) d[i + 1] = uint8_t(value(key[i]));
  return d;
}

bool nonzero_after(std::string_view key, size_t p) {
  return p < key.size() && key.find_first_not_of('0', p) != std::string_view::npos;
}

void add_one(Digits& d) {
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] < 61) {
      ++d[i];
      return;
    }
    d[i] = 0;
  }
}

// a += b, both of one precision.
void add_to(Digits& a, const Digits& b) {
  unsigned carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    const unsigned t = a[i] + b[i] + carry;
    a[i] = uint8_t(t % 62);
    carry = t / 62;
  }
}

// a -= b, for a >= b.
void subtract(Digits& a, const Digits& b) {
  int borrow = 0;
  for (size_t i = a.size(); i-- > 0;) {
    int t = int(a[i]) - int(b[i]) - borrow;
    borrow = t < 0;
    a[i] = uint8_t(t + (borrow ? 62 : 0));
  }
}

// d /= k; gives the remainder.
uint64_t divide(Digits& d, uint64_t k) {
  uint64_t rem = 0;
  for (uint8_t& x : d) {
    const uint64_t t = rem * 62 + x;
    x = uint8_t(t / k);
    rem = t % k;
  }
  return rem;
}

bool at_least(const Digits& d, uint64_t k) {
  // 62^8 still fits 64 bits with room for the comparison.
  const size_t low = d.size() > 8 ? d.size() - 8 : 0;
  for (size_t i = 0; i < low; ++i)
    if (d[i]) return true;
  uint64_t v = 0;
  for (size_t i = low; i < d.size(); ++i) v = v * 62 + d[i];
  return v >= k;
}

// The key a number of precision p stands for: the integer part padded with
// "0" to its length, the fraction without trailing "0".
PositionKey key_of(const Digits& d) {
  PositionKey k;
  k.reserve(d.size());
  for (size_t i = 1; i < d.size(); ++i) k.push_back(kDigits[d[i]]);
  const size_t n = integer_length(k[0]).value_or(1);
  if (k.size() < n) k.append(n - k.size(), '0');
  while (k.size() > n && k.back() == '0') k.pop_back();
  return k;
}

// Both neighbours given: n numbers evenly spaced strictly between them at
// the least precision that has a unit for each, so that cutting them to it
// keeps them apart and inside.
PositionResult<std::vector<PositionKey>> spread_inside(std::string_view a, std::string_view b, size_t n) {
  if (!(a < b)) return err(PositionError::Order);
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  const uint64_t need = uint64_t(n) + 1;
  for (++p;; ++p) {
    if (p > kMaxKey + 8) return err(PositionError::Range);
    const Digits lo = digits_at(a, p);
    Digits span = digits_at(b, p);
    if (nonzero_after(b, p)) add_one(span);
    subtract(span, lo);
    if (!at_least(span, need)) continue;
    const uint64_t parts = uint64_t(n) + 1;
    const uint64_t r = divide(span, parts);  // span is now the step
    std::vector<PositionKey> out;
    out.reserve(n);
    Digits at = lo;
    uint64_t rem = 0;
    for (size_t j = 0; j < n; ++j) {
      add_to(at, span);
      rem += r;
      if (rem >= parts) {
        rem -= parts;
        add_one(at);
      }
      PositionKey k = key_of(at);
      if (!is_valid_position(k)) return err(PositionError::Range);
      out.push_back(std::move(k));
    }
    return out;
  }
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
    std::optional<std::string_view> before = i > 0 ? std::optional<std::string_view>(keys[i - 1]) : std::nullopt;
    std::optional<std::string_view> after = j < n ? std::optional<std::string_view>(*current[j]) : std::nullopt;
    auto made = positions_between_split(before, after, j - i);
    const auto fits = [](const std::vector<PositionKey>& ks) {
      return std::all_of(ks.begin(), ks.end(), [](const PositionKey& k) { return is_valid_position(k); });
    };
    // Kept neighbours too close for the stretch's keys to fit the bound give
    // up their keys, more of them each time, until the keys fit.
    for (size_t w = 1; !(made && fits(*made)); w *= 2) {
      if (i == 0 && j == n) return err(made ? PositionError::Range : made.error());
      i = i > w ? i - w : 0;
      j = std::min(n, j + w);
      while (j < n && !kept[j]) ++j;
      for (size_t k = i; k < j; ++k) kept[k] = false;
      before = i > 0 ? std::optional<std::string_view>(keys[i - 1]) : std::nullopt;
      after = j < n ? std::optional<std::string_view>(*current[j]) : std::nullopt;
      made = spread_keys(before, after, j - i);
    }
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

PositionResult<std::vector<PositionKey>> spread_keys(std::optional<std::string_view> a,
                                                     std::optional<std::string_view> b, size_t n) {
  if (n == 0) return std::vector<PositionKey>{};
  if (a && b) return spread_inside(*a, *b, n);
  auto keys = positions_between_split(a, b, n);
  if (!keys) return err(keys.error());
  for (const PositionKey& k : *keys)
    if (!is_valid_position(k)) return err(PositionError::Range);
  return keys;
}

namespace {

// A key longer than this looks for room around its gap.
constexpr size_t kRoomyKey = 32;
// Room is made only where it shortens the gap's keys by this much.
constexpr size_t kRoomGain = 8;

size_t longest(const std::vector<PositionKey>& keys) {
  size_t n = 0;
  for (const PositionKey& k : keys) n = std::max(n, k.size());
  return n;
}

}  // namespace

PositionResult<Placed> place_among(std::span<const std::string_view> keys, size_t index, const SuffixSource& suffix) {
  const size_t n = keys.size();
  index = std::min(index, n);
  using Bound = std::optional<std::string_view>;
  const auto lower = [&](size_t l) { return l > 0 ? Bound(keys[l - 1]) : std::nullopt; };
  const auto upper = [&](size_t r) { return r < n ? Bound(keys[r]) : std::nullopt; };
  // Takes into the stretch [l, r) every neighbour that cannot bound it: an
  // invalid key, or one not above the key below the stretch.
  const auto widen = [&](size_t& l, size_t& r) {
    for (;;) {
      if (l > 0 && !is_valid_position(keys[l - 1])) {
        --l;
      } else if (r < n && (!is_valid_position(keys[r]) || (l > 0 && !(keys[l - 1] < keys[r])))) {
        ++r;
      } else {
        return;
      }
    }
  };
  // Keys for the stretch with the new item in it.
  const auto keys_for = [&](size_t l, size_t r) -> PositionResult<std::vector<PositionKey>> {
    if (l == index && r == index) {
      auto k = position_key_between(lower(l), upper(r));
      if (!k) return err(k.error());
      if (!is_valid_position(*k)) return err(PositionError::Range);
      return std::vector<PositionKey>{std::move(*k)};
    }
    return spread_keys(lower(l), upper(r), r - l + 1);
  };

  size_t l = index, r = index;
  widen(l, r);
  auto chosen = keys_for(l, r);
  size_t cl = l, cr = r;
  if (!chosen || longest(*chosen) > kRoomyKey) {
    // A gap that gives no valid key counts as one whose key is a byte over
    // the bound.
    const size_t base = chosen ? longest(*chosen) : kMaxKey + 1;
    std::optional<std::vector<PositionKey>> best;
    size_t bl = 0, br = 0;
    size_t pl = l, pr = r;
    for (size_t w = 1; w <= kStretchSide; w *= 2) {
      size_t wl = std::min(l, index - std::min(index, w)), wr = std::max(r, std::min(n, index + w));
      widen(wl, wr);
      if (wl == pl && wr == pr) continue;
      pl = wl, pr = wr;
      auto got = keys_for(wl, wr);
      if (got) {
        if (longest(*got) + kRoomGain <= base) {
          best = std::move(*got), bl = wl, br = wr;
          break;
        }
        if (!chosen && (!best || longest(*got) < longest(*best))) best = std::move(*got), bl = wl, br = wr;
      }
      if (wl == 0 && wr == n) break;
    }
    if (best) {
      chosen = std::move(*best);
      cl = bl, cr = br;
    }
    if (!chosen) return err(chosen.error());
  }

  std::vector<PositionKey>& made = *chosen;
  if (suffix) {
    // As positions_between does: a suffix only where the longer key still
    // lies between the keys around it.
    for (size_t k = 0; k < made.size(); ++k) {
      const std::optional<std::string> s = suffix();
      if (!s) continue;
      std::string cand = made[k] + *s;
      const Bound lo = k > 0 ? Bound(made[k - 1]) : lower(cl);
      const Bound hi = k + 1 < made.size() ? Bound(made[k + 1]) : upper(cr);
      if (is_valid_position(cand) && (!lo || *lo < cand) && (!hi || cand < *hi)) made[k] = std::move(cand);
    }
  }
  Placed out;
  out.first = cl;
  out.key = std::move(made[index - cl]);
  made.erase(made.begin() + std::ptrdiff_t(index - cl));
  out.moved = std::move(made);
  return out;
}

}  // namespace bx::position
