/*
 * Checks the ordering keys first against tables with exact expected texts, then with long or
 * seeded random runs that check only rules: valid keys, strict byte order, bounded length and few
 * moved siblings. Small helpers turn a result into plain strings, lists or maps, so that a failure
 * shows up as an ordinary mismatch. The larger tests feed keys made by one call back in as the
 * neighbours of the next, so an error would build up and be seen. Random generators have fixed
 * seeds, so a failing round repeats.
 */
#include "position/position.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bx::position {
namespace {

using Opt = std::optional<std::string_view>;
// The head "A" calls for 26 digits, so this is a complete integer part, yet not a valid key by
// itself. The constants below append to it, so it must be defined before them.
const std::string kSmallest = "A" + std::string(26, '0');
const std::string kLargest = "z" + std::string(26, 'z');
const std::string kSmallestV = kSmallest + "V";
// "G" has value 16, half of "V" (31) rounded up, so this is the key expected just below
// kSmallestV.
const std::string kSmallestG = kSmallest + "G";

// Folds key and error into one text. The colon and space in "error: " are not key digits, so an
// error can't be mistaken for a key.
std::string between(Opt a, Opt b) {
  auto r = position_key_between(a, b);
  return r ? *r : "error: " + std::string(fmt_position_error(r.error()));
}

// An integer step is taken when it stays strictly inside the gap: a1 to b00 gives a2. From Zy the
// next integer is Zz, the upper key itself, so a fraction is added instead. A fraction takes the
// middle digit value, rounded up: between 0 and 62 that is 31 ("V"), between 0 and 31 it is 16
// ("G"). After "z" no digit is left, so another one is appended, as in a0zV.
TEST(PositionKeyBetween, Keys) {
  struct Case {
    Opt a, b;
    std::string want;
  } cases[] = {
      {{}, {}, "a0"},
      {"a0", {}, "a1"},
      {{}, "a0", "Zz"},
      {"a0", "a1", "a0V"},
      {"a0", "a0V", "a0G"},
      {"az", {}, "b00"},
      {{}, "Zz", "Zy"},
      {"Zz", "a0", "ZzV"},
      {{}, kSmallestV, kSmallestG},
      {"a0V", {}, "a1"},
      {{}, "a1V", "a1"},
      {"a0", "a2", "a1"},
      {"a0z", "a1", "a0zV"},
      {"a0", "a01", "a00V"},
      {kLargest, {}, kLargest + "V"},
      {"a1", "b00", "a2"},
      {"Zy", "Zz", "ZyV"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(between(c.a, c.b), c.want) << (c.a ? *c.a : "none") << " / " << (c.b ? *c.b : "none");
}

// Most pairs are in byte order so that the later checks are reached: "a0" sorts below "b0", which
// then fails because head "b" needs two digits after it.
TEST(PositionKeyBetween, Errors) {
  struct Case {
    Opt a, b;
    const char* message;
  } cases[] = {
      {"a1", "a0", "position order"},
      {"a1", "a1", "position order"},
      {"", "a1", "position head"},
      {"1x", {}, "position head"},
      {{}, "", "position head"},
      {"0", "a1", "position head"},
      {"a0", "~x", "position head"},
      {"a0", "b0", "position integer"},
      {"a", "a1", "position integer"},
      {{}, "b0", "position integer"},
      {"a0", "a00", "position trailing zero"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(between(c.a, c.b), "error: " + std::string(c.message))
        << (c.a ? *c.a : "none") << " / " << (c.b ? *c.b : "none");
  // Appending only looks at the integer part while it can count up.
  EXPECT_EQ(between("a00", {}), "a1");
  // No integer follows kLargest, so the fraction has to grow, and here its final "0" is refused,
  // unlike in a00 above. The temporary string lives until the end of the statement, which is long
  // enough for the view.
  EXPECT_EQ(between(kLargest + "0", {}), "error: position trailing zero");
  // No integer above the largest, none below the smallest.
  EXPECT_EQ(between(kLargest, "zz"), "error: position order");
  // None of the pairs above ends in this error, so its text is checked directly.
  EXPECT_EQ(fmt_position_error(PositionError::Range), "position range");
}

// A carry out of the last digit changes the head and with it the length. Going up, keys get
// shorter below zero (Yzz to Z0) and longer above it (bzz to c000). Steps also cross the ASCII
// gaps between 9 and A and between Z and a.
TEST(PositionKeyBetween, IntegerSteps) {
  EXPECT_EQ(increment_integer("Zz"), "a0");
  EXPECT_EQ(increment_integer("Yzz"), "Z0");
  EXPECT_EQ(increment_integer("a9"), "aA");
  EXPECT_EQ(increment_integer("aZ"), "aa");
  EXPECT_EQ(increment_integer("bzz"), "c000");
  EXPECT_EQ(increment_integer(kLargest), std::nullopt);
  EXPECT_EQ(decrement_integer("a0"), "Zz");
  EXPECT_EQ(decrement_integer("b00"), "az");
  EXPECT_EQ(decrement_integer("Z0"), "Yzz");
  EXPECT_EQ(decrement_integer("aA"), "a9");
  EXPECT_EQ(decrement_integer(kSmallest), std::nullopt);
  auto mid = [](std::string_view a, Opt b) {
    auto r = position_midpoint(a, b);
    return r ? *r : std::string(fmt_position_error(r.error()));
  };
  // An open upper end counts as digit value 62, so the middle is 31, "V".
  EXPECT_EQ(mid("", std::nullopt), "V");
  EXPECT_EQ(mid("z", std::nullopt), "zV");
  EXPECT_EQ(mid("", "1"), "0V");
  EXPECT_EQ(mid("1", "2"), "1V");
  // The shared leading zero is kept, then the middle of 0 and 5 is 2.5, rounded up to 3.
  EXPECT_EQ(mid("", "05"), "03");
  EXPECT_EQ(mid("2", "1"), "position order");
  EXPECT_EQ(mid("10", std::nullopt), "position trailing zero");
}

// In a closed gap the middle key is made first and each side is then split again. For four keys,
// a0V leaves two places below and one above: a0G and then a08 go below, a0l above.
TEST(PositionsBetweenSplit, Runs) {
  auto keys = [](Opt a, Opt b, size_t n) {
    auto r = positions_between_split(a, b, n);
    return r ? *r : std::vector<std::string>{"error"};
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys({}, {}, 0), V{});
  EXPECT_EQ(keys({}, {}, 3), (V{"a0", "a1", "a2"}));
  EXPECT_EQ(keys({}, "a0", 2), (V{"Zy", "Zz"}));
  EXPECT_EQ(keys("a0", "a1", 3), (V{"a0G", "a0V", "a0l"}));
  EXPECT_EQ(keys("a0", "a1", 4), (V{"a08", "a0G", "a0V", "a0l"}));
  EXPECT_EQ(keys("a1", "a0", 2), V{"error"});
}

// A failure is recorded without ending the test and gives an empty map, since a fatal assertion
// can't be used in a function that returns a value.
PositionMap assign(const std::vector<std::string>& items, std::map<std::string, std::string> current,
                   const SuffixSource& suffix = nullptr) {
  auto r = positions_between(
      items,
      [&](std::string_view id) -> std::optional<std::string> {
        // The map compares std::string only, so the view must be copied for the search.
        auto it = current.find(std::string(id));
        if (it == current.end()) return std::nullopt;
        return it->second;
      },
      suffix);
  EXPECT_TRUE(r.ok());
  return r ? *r : PositionMap{};
}

TEST(PositionsBetween, KeepsTheLongestOrderedRun) {
  // Only one of a1 and a0 can stay, as they descend. The later one is kept, and the two new keys
  // count down from it.
  EXPECT_EQ(assign({"x", "y", "z"}, {{"x", "a1"}, {"z", "a0"}}),
            (PositionMap{{"x", "Zy"}, {"y", "Zz"}, {"z", "a0"}}));
  EXPECT_EQ(assign({"x", "y", "z", "w"}, {{"x", "a0"}, {"y", "a5"}, {"z", "a2"}, {"w", "a3"}}),
            (PositionMap{{"x", "a0"}, {"y", "a1"}, {"z", "a2"}, {"w", "a3"}}));
  // Equal keys can't both stay, because the kept run must be strictly increasing.
  EXPECT_EQ(assign({"x", "y"}, {{"x", "a1"}, {"y", "a1"}}), (PositionMap{{"x", "a0"}, {"y", "a1"}}));
  EXPECT_EQ(assign({"x", "y", "z"}, {{"x", "a1"}, {"y", "a2"}, {"z", "a1"}}),
            (PositionMap{{"x", "a1"}, {"y", "a2"}, {"z", "a3"}}));
  EXPECT_EQ(assign({"p", "q", "r"}, {}), (PositionMap{{"p", "a0"}, {"q", "a1"}, {"r", "a2"}}));
  // Invalid stored keys count as absent.
  EXPECT_EQ(assign({"x", "y"}, {{"x", "a00"}, {"y", "a5"}}), (PositionMap{{"x", "a4"}, {"y", "a5"}}));
}

TEST(PositionsBetween, SuffixOnlyWhereItStillFits) {
  int calls = 0;
  auto suffix = [&]() -> std::optional<std::string> {
    ++calls;
    return std::string("7C");
  };
  const auto got = assign({"a", "b", "c"}, {{"b", "a5"}}, suffix);
  EXPECT_EQ(calls, 2);  // kept items take no suffix
  // The made key is a4, the integer below a5, and the suffix follows it.
  EXPECT_EQ(got.at("a"), "a47C");
  EXPECT_EQ(got.at("b"), "a5");
  EXPECT_EQ(got.at("c"), "a67C");
  // A suffix that would make an invalid key (trailing zero) is dropped.
  const auto plain = assign({"a"}, {}, [] { return std::optional<std::string>("10"); });
  EXPECT_EQ(plain.at("a"), "a0");
  // Between a0 and a012 the made key is a01, a prefix of the upper key: the
  // suffix must keep it below a012.
  const std::map<std::string, std::string> around{{"x", "a0"}, {"z", "a012"}};
  // a01zz would sort above a012, so the suffix is dropped. In the next line a0111 still sorts
  // below a012 and keeps its suffix.
  EXPECT_EQ(assign({"x", "y", "z"}, around, [] { return std::optional<std::string>("zz"); }).at("y"), "a01");
  EXPECT_EQ(assign({"x", "y", "z"}, around, [] { return std::optional<std::string>("11"); }).at("y"), "a0111");
}

// Equal neighbours fail as well as descending ones; an empty list passes.
bool valid_and_strictly_ascending(const std::vector<std::string>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!is_valid_position(keys[i])) return false;
    if (i > 0 && !(keys[i - 1] < keys[i])) return false;
  }
  return true;
}

TEST(PositionKeyBetween, RandomInsertionsKeepOrderAndValidity) {
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> keys;
    for (int step = 0; step < 400; ++step) {
      const size_t at = std::uniform_int_distribution<size_t>(0, keys.size())(rng);
      // These views point into keys, so they may be used only before the insertion below, which
      // can move the strings.
      const Opt lo = at > 0 ? Opt(keys[at - 1]) : std::nullopt;
      const Opt hi = at < keys.size() ? Opt(keys[at]) : std::nullopt;
      auto k = position_key_between(lo, hi);
      ASSERT_TRUE(k.ok()) << fmt_position_error(k.error());
      keys.insert(keys.begin() + std::ptrdiff_t(at), *k);
    }
    ASSERT_TRUE(valid_and_strictly_ascending(keys));
    // Runs between random neighbours as well.
    const size_t at = std::uniform_int_distribution<size_t>(0, keys.size() - 1)(rng);
    auto run = positions_between_split(keys[at], at + 1 < keys.size() ? Opt(keys[at + 1]) : std::nullopt, 50);
    ASSERT_TRUE(run.ok());
    // With the neighbours added at both ends, one check also proves that the run lies strictly
    // between them.
    run->insert(run->begin(), keys[at]);
    if (at + 1 < keys.size()) run->push_back(keys[at + 1]);
    EXPECT_TRUE(valid_and_strictly_ascending(*run));
  }
}

TEST(PositionKeyBetween, KeysStayShortAtTheEnds) {
  std::string last = "a0", first = "a0";
  for (int i = 0; i < 100000; ++i) {
    last = *position_key_between(last, std::nullopt);
    first = *position_key_between(std::nullopt, first);
  }
  // 100,000 appends need integers of four digits after the head.
  EXPECT_LE(last.size(), 5u) << last;
  EXPECT_LE(first.size(), 5u) << first;
  EXPECT_TRUE(is_valid_position(last) && is_valid_position(first));
  // Repeated inserts just after one key grow by about one digit per six.
  std::string hi = "a1";
  for (int i = 0; i < 300; ++i) hi = *position_key_between("a0", hi);
  // The inserts go V, G, 8, 4, 2, 1, and the next needs another digit: a00V. 300 inserts thus make
  // about 50 digits, under the limit of 62.
  EXPECT_LE(hi.size(), 2 + 300u / 5) << hi;
  EXPECT_TRUE(is_valid_position(hi));
}

TEST(PositionsBetween, RandomListsAscendAndKeepOrderedKeys) {
  std::mt19937 rng(9);
  for (int round = 0; round < 200; ++round) {
    const size_t n = std::uniform_int_distribution<size_t>(0, 40)(rng);
    std::vector<std::string> items;
    std::map<std::string, std::string> current;
    // Only 20 different keys for up to 40 items, so repeated and descending keys are common.
    auto pool = *positions_between_split(std::nullopt, std::nullopt, 20);
    for (size_t i = 0; i < n; ++i) {
      items.push_back("i" + std::to_string(i));
      // Rolls 0 to 5 give a pool key, 6 an invalid one, and 7 to 9 leave the item without a key.
      const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
      if (roll < 6) current[items.back()] = pool[std::uniform_int_distribution<size_t>(0, 19)(rng)];
      if (roll == 6) current[items.back()] = "bad key";
    }
    int calls = 0;
    const auto got = assign(items, current, [&]() -> std::optional<std::string> {
      if (++calls % 2) return std::nullopt;
      return std::string("Qz");
    });
    std::vector<std::string> keys;
    for (const auto& id : items) keys.push_back(got.at(id));
    ASSERT_TRUE(valid_and_strictly_ascending(keys));
    // The kept keys are a longest strictly increasing run of the valid ones.
    std::vector<std::string> valid;
    for (const auto& id : items)
      if (current.count(id) && is_valid_position(current[id])) valid.push_back(current[id]);
    // tails[k] is the smallest last key of any increasing run of length k + 1, so its size is the
    // longest length. For a0, a5, a2, a3 it becomes a0, a2, a3. lower_bound replaces an equal key
    // instead of appending it, which keeps runs strict.
    std::vector<std::string> tails;
    for (const auto& k : valid) {
      auto it = std::lower_bound(tails.begin(), tails.end(), k);
      if (it == tails.end()) tails.push_back(k); else *it = k;
    }
    // The result ascends strictly, so its unchanged keys form an increasing run themselves. The
    // count can't exceed the longest run, and equality shows that no key was replaced needlessly.
    size_t kept = 0;
    for (const auto& id : items)
      if (current.count(id) && current[id] == got.at(id)) ++kept;
    EXPECT_EQ(kept, tails.size());
  }
}

// Every key of up to 512 bytes after a prefix of 510, in order: a list
// packed to the bound, with no key left between neighbours.
std::vector<std::string> packed_to_the_bound(size_t n) {
  // 2 + 508 digits leave room for two more under the bound of 512. A low digit "0" is left out,
  // since a fraction can't end in it, so prefix + "1" comes directly before prefix + "11".
  const std::string prefix = "a0" + std::string(508, 'V');
  std::vector<std::string> keys;
  for (char hi : std::string("123456789"))
    for (char lo : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
      if (keys.size() < n) keys.push_back(prefix + hi + (lo == '0' ? "" : std::string(1, lo)));
  return keys;
}

TEST(SpreadKeys, EvenlyOverTheGapAndNoLongerThanThatNeeds) {
  auto keys = [](Opt a, Opt b, size_t n) {
    auto r = spread_keys(a, b, n);
    return r ? *r : std::vector<std::string>{"error: " + std::string(fmt_position_error(r.error()))};
  };
  using V = std::vector<std::string>;
  // Quarters of 62 are 15.5, 31 and 46.5, cut down to F, V and k; splitting by halves rounds up
  // and gives G, V and l. In the crowded case below, a4z to a6 is 63 steps of one digit, whose
  // quarters land on a5E, a5U and a5k.
  EXPECT_EQ(keys("a0", "a1", 3), (V{"a0F", "a0V", "a0k"}));
  EXPECT_EQ(keys("a0", "a0V", 1), V{"a0F"});
  EXPECT_EQ(keys("az", "b00", 1), V{"azV"});
  // A lower key crowding the integer just above it: the keys use the wide
  // part of the gap, not the crowded one.
  EXPECT_EQ(keys("a4" + std::string(300, 'z') + "V", "a6", 3), (V{"a5E", "a5U", "a5k"}));
  EXPECT_EQ(keys("Zz", "a0", 1), V{"ZzV"});
  // Open ends count up or down from the key there.
  EXPECT_EQ(keys("a4" + std::string(300, 'z') + "V", {}, 2), (V{"a5", "a6"}));
  EXPECT_EQ(keys({}, "a0", 2), (V{"Zy", "Zz"}));
  EXPECT_EQ(keys("a1", "a0", 1), V{"error: position order"});
  const V packed = packed_to_the_bound(2);
  EXPECT_EQ(keys(packed[0], packed[1], 1), V{"error: position range"});

  std::mt19937 rng(3);
  const std::string pool = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Few heads and random tails give both close and wide gaps. Trimming ends at the latest at the
  // bare head, which is a valid key in each case.
  auto random_key = [&] {
    static const char* const heads[] = {"Zz", "a0", "a5", "az", "b00", "b0z"};
    std::string k = heads[std::uniform_int_distribution<int>(0, 5)(rng)];
    const int extra = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < extra; ++i) k.push_back(pool[std::uniform_int_distribution<size_t>(0, 61)(rng)]);
    while (!is_valid_position(k)) k.pop_back();
    return k;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string a = random_key(), b = random_key();
    if (a == b) continue;
    if (b < a) std::swap(a, b);
    // Up to 70 keys, more than the 61 that one digit can hold between two neighbouring integers.
    auto got = spread_keys(a, b, std::uniform_int_distribution<size_t>(1, 70)(rng));
    ASSERT_TRUE(got) << a << " " << b;
    got->insert(got->begin(), a);
    got->push_back(b);
    ASSERT_TRUE(valid_and_strictly_ascending(*got)) << a << " " << b;
  }
}

// Where each placement goes among `size` siblings.
struct Pattern {
  const char* name;
  size_t (*at)(size_t size);
};
// The list starts with six siblings and only grows, so size - 1 can't wrap and each index is
// within the list. Lambdas without captures convert to the plain function pointer.
const Pattern kPatterns[] = {
    {"just above the last", [](size_t size) { return size - 1; }},
    {"at the middle", [](size_t size) { return size / 2; }},
    {"just below the first", [](size_t) { return size_t(1); }},
    {"between two settled keys", [](size_t size) { return std::min<size_t>(size, 3); }},
};

TEST(PlaceAmong, ThousandsOfPlacementsInOneGapStayValidMovingFewSiblings) {
  for (const Pattern& p : kPatterns) {
    // Appending to a deque leaves its elements where they are. A vector would move its strings
    // when it grows, and the views in keys would dangle.
    std::deque<std::string> made;  // keeps the texts the keys look at
    std::vector<std::string_view> keys = {"a0", "a1", "a2", "a3", "a4", "a5"};
    size_t most_moved = 0, moved = 0;
    for (int i = 0; i < 5000; ++i) {
      const size_t at = p.at(keys.size());
      auto placed = place_among(keys, at, [] { return std::optional<std::string>("k7"); });
      ASSERT_TRUE(placed) << p.name << " #" << i << ": " << fmt_position_error(placed.error());
      // `first` counts in the list before the new item, so the moved keys must be written back
      // before the insertion shifts the indexes.
      for (size_t k = 0; k < placed->moved.size(); ++k) keys[placed->first + k] = made.emplace_back(placed->moved[k]);
      keys.insert(keys.begin() + std::ptrdiff_t(at), made.emplace_back(placed->key));
      most_moved = std::max(most_moved, placed->moved.size());
      moved += placed->moved.size();
    }
    EXPECT_TRUE(valid_and_strictly_ascending({keys.begin(), keys.end()})) << p.name;
    // All siblings here have valid, distinct keys, so only the stretch limit on each side applies:
    // 64 in total.
    EXPECT_LE(most_moved, 2 * kStretchSide) << p.name;
    // Room is made now and then, not at every placement.
    EXPECT_LT(moved, 2u * 5000) << p.name;
  }
}

TEST(PlaceAmong, NeighboursThatCannotBoundTheGapMoveKeepingTheirPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    size_t at;
    // With nothing to move, `first` is expected to equal the insertion index, as in the ordinary
    // gap.
    size_t first, moved;  // the siblings moved
  } cases[] = {
      {"an ordinary gap", {"a0", "a2"}, 1, 1, 0},
      {"an invalid key below", {"a0", "bad key", "a2"}, 2, 1, 1},
      {"an invalid key above", {"a0", "bad key", "a2"}, 1, 1, 1},
      {"a key over the bound", {"a0", "a1" + std::string(520, 'V'), "a2"}, 1, 1, 1},
      {"no key at the top", {"", "", "a0"}, 0, 0, 2},
      {"a repeated key", {"a0", "a1", "a1", "a2"}, 2, 2, 1},
      {"keys out of order", {"a0", "a5", "a3", "a6"}, 2, 2, 1},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> view(c.keys.begin(), c.keys.end());
    auto placed = place_among(view, c.at);
    ASSERT_TRUE(placed) << c.name;
    EXPECT_EQ(placed->first, c.first) << c.name;
    EXPECT_EQ(placed->moved.size(), c.moved) << c.name;
    std::vector<std::string> keys = c.keys;
    for (size_t k = 0; k < placed->moved.size(); ++k) keys[placed->first + k] = placed->moved[k];
    keys.insert(keys.begin() + std::ptrdiff_t(c.at), placed->key);
    // The rest need not be in order, but the new key and the moved ones are
    // in their places among the siblings that bound them.
    const size_t from = c.first > 0 ? c.first - 1 : 0, to = std::min(keys.size(), c.first + c.moved + 2);
    // The range holds the lower bound, the new key, the moved ones and the upper bound. For the
    // repeated key it is indexes 1 to 4: a1, the new and the moved key in their order, then a2.
    EXPECT_TRUE(valid_and_strictly_ascending({keys.begin() + std::ptrdiff_t(from), keys.begin() + std::ptrdiff_t(to)}))
        << c.name;
  }
}

// At index 100 even the widest stretch stays inside the packed keys, where each possible text is
// already taken, so spreading gains nothing.
TEST(PlaceAmong, FailsOnlyWhereTheBoundIsReachedAroundTheGap) {
  const std::vector<std::string> keys = packed_to_the_bound(200);
  const std::vector<std::string_view> view(keys.begin(), keys.end());
  auto inside = place_among(view, 100);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), PositionError::Range);
  // At an open end there is room: keys count down from the first.
  auto top = place_among(view, 1);
  ASSERT_TRUE(top);
  // The old first sibling is moved too, since its key leaves no room below the next one.
  EXPECT_EQ(top->first, 0u);
  EXPECT_TRUE(is_valid_position(top->key) && top->key < keys[1]);
}

// No key of up to 512 digits lies between those of y and w, so z fits only if a kept key is given
// up. a0 is far enough below to stay.
TEST(PositionsBetween, NewKeysTooLongForTheirGapTakeInTheKeptNeighbours) {
  const std::vector<std::string> packed = packed_to_the_bound(2);
  const auto got = assign({"x", "y", "z", "w"}, {{"x", "a0"}, {"y", packed[0]}, {"w", packed[1]}});
  std::vector<std::string> keys;
  for (const char* id : {"x", "y", "z", "w"}) keys.push_back(got.at(id));
  EXPECT_TRUE(valid_and_strictly_ascending(keys));
  EXPECT_EQ(keys[0], "a0");
}

TEST(IsValidPosition, Table) {
  // The smallest integer becomes valid once a fraction follows it, and the largest is valid alone.
  for (const std::string& ok : {std::string("a0"), std::string("a0V"), std::string("Zz"),
                                "A" + std::string(25, '0') + "1", kSmallest + "1", kLargest})
    EXPECT_TRUE(is_valid_position(ok)) << ok;
  // Covers a missing integer digit, a trailing zero, one digit over the bound (2 + 511), and bytes
  // that aren't key digits, including the two of a UTF-8 letter.
  for (const std::string& bad : {std::string("a"), std::string("a00"), std::string("b0"), kSmallest,
                                 std::string(""), "a0" + std::string(511, 'V'), std::string("a0-"),
                                 std::string("0a"), std::string("a0 "), std::string("a\xC3\xA9")})
    EXPECT_FALSE(is_valid_position(bad)) << bad;
  // Exactly 512 digits, the longest key allowed.
  EXPECT_TRUE(is_valid_position("a0" + std::string(510, 'V')));
}

}  // namespace
}  // namespace bx::position
