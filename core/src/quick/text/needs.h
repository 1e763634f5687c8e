// Needs: texts that every match of a pattern contains, so that a search can
// be skipped when the text lacks them. A pure shortcut: it never changes what
// a search finds, it only avoids searches that cannot find anything.
//
// The needs of a whole table of patterns are compiled into one automaton
// (Aho-Corasick over the needed texts), so a single pass over a text answers
// for every pattern at once, and the pass can be continued over text that is
// appended later. Several tables can share one automaton, so that one pass
// answers for all of them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace bx::quick {

// Up to two groups of alternatives separated by '|'; every group must have an
// alternative in the text. The texts are lower case: the automaton folds ASCII
// letters, and the two other characters that case-insensitive matching takes
// for ASCII letters (U+017F long s, U+212A Kelvin sign), as it reads.
struct Needs {
  std::array<std::string_view, 2> groups{};
  // Alternatives one of which begins every match, or none: a search can
  // start where the first of them is found.
  std::string_view lead{};
};

// A set of needed texts, by number: two words of bits.
struct NeedSet {
  uint64_t w[2] = {0, 0};
  void set(size_t id) { w[id >> 6] |= uint64_t(1) << (id & 63); }
  bool has(size_t id) const { return w[id >> 6] >> (id & 63) & 1; }
  bool any() const { return (w[0] | w[1]) != 0; }
  bool none() const { return !any(); }
  NeedSet operator&(const NeedSet& o) const { return {{w[0] & o.w[0], w[1] & o.w[1]}}; }
  NeedSet operator~() const { return {{~w[0], ~w[1]}}; }
  NeedSet& operator|=(const NeedSet& o) {
    w[0] |= o.w[0];
    w[1] |= o.w[1];
    return *this;
  }
  bool operator==(const NeedSet&) const = default;
  // Calls fn(id) for each member, in ascending order.
  template <class F>
  void each(F&& fn) const {
    for (size_t k = 0; k < 2; ++k)
      for (uint64_t b = w[k]; b; b &= b - 1) fn(k * 64 + size_t(__builtin_ctzll(b)));
  }
};

class NeedsTable {
 public:
  static constexpr size_t kMaxTexts = 128;
  using Found = NeedSet;

  // What a pass has seen: the needed texts found so far, and where the
  // automaton stands to go on reading.
  struct Seen {
    Found found;
    uint32_t state = 0;  // the row of the automaton's state
  };

  // Entry i of the table (at most 32) has needs[i]. The automaton also looks
  // for the texts of `also`, so that tables of those needs can share it.
  explicit NeedsTable(const std::vector<Needs>& needs, const std::vector<Needs>& also = {});
  // A table of other entries over this table's automaton: a pass of either
  // serves both. Every text of `needs` must be one this automaton looks for.
  NeedsTable over(const std::vector<Needs>& needs) const;

  // Where in the text each needed text first and last begins (byte offsets;
  // only meaningful for the texts that were found). Folded characters (ſ,
  // the Kelvin sign) are longer than the letters they fold to, so behind one
  // a start may lie a little late: harmless for the last starts, which only
  // ever let a search run needlessly, but the first starts are then unused.
  struct Starts {
    std::array<uint32_t, kMaxTexts> first;
    std::array<uint32_t, kMaxTexts> last;
    bool exact = true;  // no character was folded
  };

  Seen scan(std::string_view text, Starts* starts = nullptr) const {
    Seen s;
    if (starts) starts->exact = true;
    feed(s, text, starts);
    return s;
  }
  // Reads on: `more` follows the text already read (at a character boundary).
  void feed(Seen& seen, std::string_view more, Starts* starts = nullptr) const;
  // Whether the entry's needs are met by the part of the scanned text that
  // begins at `from`.
  bool met_from(size_t entry, const Seen& seen, const Starts& starts, size_t from) const;
  // Where in `text` (scanned into seen and starts) a search of the entry's
  // pattern from `from` may first find a match: `from`, or later at the
  // first of its lead texts. With `partial`, also where a match that the
  // end of the text cuts short may begin (inside a lead text cut short).
  size_t lead_from(size_t entry, const Seen& seen, const Starts& starts, std::string_view text, size_t from,
                   bool partial) const;
  // The entries (bit i for entry i) whose needs name any of `texts`.
  uint32_t entries_needing(const Found& texts) const;
  // The set of these texts, each one the automaton looks for.
  Found texts_set(std::initializer_list<std::string_view> texts) const;
  // Per group, the entries whose group is met or empty (bit i for entry i):
  // one pass over the few texts found rather than a test per entry.
  using GroupsMet = std::array<uint32_t, 2>;
  GroupsMet groups_met(const Seen& seen) const;
  // The entries whose needs are met.
  uint32_t met_entries(const Seen& seen) const {
    const GroupsMet g = groups_met(seen);
    return g[0] & g[1];
  }
  // The entries that `more`, appended to a text whose groups_met these are,
  // may meet: those whose every group is met already or names a text that
  // ends in one of the bytes of `more` (a text found anew ends inside it).
  uint32_t may_meet(const GroupsMet& met, std::string_view more) const {
    GroupsMet named{};
    for (const char c : more)
      for (size_t g = 0; g < 2; ++g) named[g] |= ends_in_[g][static_cast<unsigned char>(c)];
    return (met[0] | named[0]) & (met[1] | named[1]);
  }
  bool met(size_t entry, const Seen& seen) const {
    const auto& g = groups_[entry];
    return (g[0].none() || (g[0] & seen.found).any()) && (g[1].none() || (g[1] & seen.found).any());
  }

 private:
  NeedsTable() = default;
  // Numbers the entries' texts, adding the missing ones to texts_ when
  // `add` (else a missing one is a defect of the build).
  void set_entries(const std::vector<Needs>& needs, bool add);

  // A transition holds the target state's row (the state times the number of
  // classes) in its low bits, and in its high bits the state itself when some
  // text ends there (the start state, 0, ends none): a step neither
  // multiplies nor divides.
  static constexpr uint32_t kRowMask = 0xFFFF;
  // The transitions on the lead byte of a folded character (no state reaches
  // 0x8000, so no real transition has all bits set).
  static constexpr uint32_t kFoldMark = 0xFFFFFFFF;

  std::array<uint8_t, 256> class_of_{};  // bytes that occur in no needed text share class 0; A-Z as a-z
  size_t classes_ = 1;
  uint8_t plain_c5_ = 0, plain_e2_ = 0;  // the classes of bytes C5 and E2 where they lead no folded character
  std::vector<uint32_t> next_;           // row + class -> transition
  std::vector<Found> out_;               // texts that end at each state
  std::vector<uint32_t> out_list_;       // the same as text numbers: state s's from out_begin_[s]
  std::vector<uint32_t> out_begin_;      // per state, and one past the last
  std::vector<std::array<Found, 2>> groups_;
  std::vector<Found> leads_;             // per entry: its lead texts
  std::vector<uint8_t> lead_length_;     // per entry: the length of its longest lead text
  std::vector<std::array<uint32_t, 2>> needed_in_;  // per text (all of them), per group: the entries whose group names it
  std::array<uint32_t, 2> without_{};    // per group: the entries whose group is empty (always met)
  // Per group and byte, the entries whose group names a text that may end in
  // that byte as read: either case of a letter, and the last bytes of ſ and
  // the Kelvin sign for s and k.
  std::array<std::array<uint32_t, 256>, 2> ends_in_{};
  uint32_t all_ = 0;                     // every entry
  std::vector<uint8_t> length_;          // per text: its length in bytes (as folded)
  std::vector<std::string_view> texts_;  // by number
};

}  // namespace bx::quick
