/*
 * Turns needed texts into a flat transition table, runs text through it and answers from the texts
 * found which entries are worth searching and from where. The constructor numbers the texts, fills
 * the per-entry bit masks, builds a trie and flattens it. feed then walks the table and carries
 * its position and finds in Seen, which the query methods read. Text numbers tie all of this
 * together: masks, lengths, outputs and start offsets are indexed by them, so they must not change
 * once the trie is built.
 */
#include "quick/text/needs.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <string>

#include "quick/text/utf8.h"

namespace bx::quick {

namespace {

// An empty group gives no alternatives, and "a|b" gives "a" and "b". The results are views that
// end up in texts_, so the characters behind them must outlive the table.
std::vector<std::string_view> alternatives(std::string_view group) {
  std::vector<std::string_view> out;
  while (!group.empty()) {
    const size_t bar = group.find('|');
    out.push_back(group.substr(0, bar));
    if (bar == std::string_view::npos) break;
    group.remove_prefix(bar + 1);
  }
  return out;
}

[[noreturn]] void defect(const char* what) {
  std::fprintf(stderr, "a valid built-in pattern: %s\n", what);
  std::abort();
}

}  // namespace

void NeedsTable::set_entries(const std::vector<Needs>& needs, bool add) {
  if (needs.size() > 32) defect("too many entries");
  // Shifting a 32-bit value by 32 is undefined, so a full table is set apart; three entries give
  // binary 111.
  all_ = needs.size() == 32 ? ~uint32_t(0) : (uint32_t(1) << needs.size()) - 1;
  groups_.assign(needs.size(), {});
  leads_.assign(needs.size(), {});
  lead_length_.assign(needs.size(), 0);
  needed_in_.assign(texts_.size(), {});
  without_ = {};
  ends_in_ = {};
  for (size_t e = 0; e < needs.size(); ++e) {
    for (size_t g = 0; g < 2; ++g) {
      for (std::string_view t : alternatives(needs[e].groups[g])) {
        size_t id = 0;
        while (id < texts_.size() && texts_[id] != t) ++id;
        if (id == texts_.size()) {
          if (!add) defect("a needed text the shared automaton lacks");
          texts_.push_back(t);
        }
        // NeedSet has 128 bits, so the number must be checked before it is used to set one.
        if (id >= kMaxTexts) defect("too many needed texts");
        groups_[e][g].set(id);
        const uint32_t bit = uint32_t(1) << e;
        if (needed_in_.size() <= id) needed_in_.resize(id + 1);  // a text added just now
        needed_in_[id][g] |= bit;
        const auto last = static_cast<unsigned char>(t.back());
        // may_meet looks at raw appended bytes, before any folding, so each byte form of the last
        // letter is entered. 0xBF and 0xAA also end other characters, which can only let through
        // an entry too many.
        ends_in_[g][last] |= bit;
        if (last >= 'a' && last <= 'z') ends_in_[g][last - 'a' + 'A'] |= bit;
        if (last == 's') ends_in_[g][0xBF] |= bit;  // ſ is C5 BF
        if (last == 'k') ends_in_[g][0xAA] |= bit;  // the Kelvin sign is E2 84 AA
      }
      if (groups_[e][g].none()) without_[g] |= uint32_t(1) << e;
    }
    for (std::string_view t : alternatives(needs[e].lead)) {
      // Lead texts are not added here even with `add`; the constructor puts them into texts_
      // beforehand.
      const size_t id = size_t(std::find(texts_.begin(), texts_.end(), t) - texts_.begin());
      if (id == texts_.size()) defect("a lead text the automaton lacks");
      leads_[e].set(id);
      lead_length_[e] = std::max(lead_length_[e], uint8_t(t.size()));
    }
  }
}

// The copy keeps the automaton and the text numbers and replaces only the entry masks, which is
// why a Seen from either table fits both.
NeedsTable NeedsTable::over(const std::vector<Needs>& needs) const {
  NeedsTable t = *this;
  t.set_entries(needs, false);
  return t;
}

NeedsTable::NeedsTable(const std::vector<Needs>& needs, const std::vector<Needs>& also) {
  // Number the distinct texts (those of `also` first) and the byte classes.
  const auto add = [&](std::string_view alternatives_text) {
    for (std::string_view t : alternatives(alternatives_text))
      if (std::find(texts_.begin(), texts_.end(), t) == texts_.end()) texts_.push_back(t);
  };
  for (const Needs& n : also) {
    for (std::string_view group : n.groups) add(group);
    add(n.lead);
  }
  for (const Needs& n : needs) add(n.lead);
  // Has to come after the leads are in texts_ and before the lengths, classes and trie, which are
  // made from the finished list.
  set_entries(needs, true);
  if (texts_.size() > kMaxTexts) defect("too many needed texts");
  for (std::string_view t : texts_) {
    length_.push_back(uint8_t(t.size()));
    for (unsigned char b : t)
      if (!class_of_[b]) class_of_[b] = uint8_t(classes_++);
  }
  // The automaton folds ASCII letters as it reads (the texts are lower case).
  for (unsigned char b = 'A'; b <= 'Z'; ++b) class_of_[b] = class_of_[b + ('a' - 'A')];
  // The lead bytes of ſ and the Kelvin sign take a class of their own, which
  // no text holds and whose every transition is a mark: the common byte then
  // costs a single test, and a marked one finds its class by reading on.
  plain_c5_ = class_of_[0xC5];
  plain_e2_ = class_of_[0xE2];
  class_of_[0xC5] = class_of_[0xE2] = uint8_t(classes_);
  const size_t fold_lead = classes_++;

  // The trie, then breadth-first failure links folded into full transitions.
  struct Node {
    std::vector<uint32_t> child;
    uint32_t fail = 0;
  };
  std::vector<Node> nodes(1);
  nodes[0].child.assign(classes_, 0);
  out_.assign(1, Found());
  for (size_t id = 0; id < texts_.size(); ++id) {
    uint32_t s = 0;
    for (unsigned char b : texts_[id]) {
      const uint8_t c = class_of_[b];
      if (!nodes[s].child[c]) {
        nodes[s].child[c] = uint32_t(nodes.size());
        nodes.push_back({std::vector<uint32_t>(classes_, 0), 0});
        out_.emplace_back();
      }
      s = nodes[s].child[c];
    }
    out_[s].set(id);
  }
  // Until the final conversion next_ holds plain state numbers. A class with no child of the start
  // state leads back to state 0.
  next_.assign(nodes.size() * classes_, 0);
  std::deque<uint32_t> queue;
  for (size_t c = 1; c < classes_; ++c) {
    const uint32_t child = nodes[0].child[c];
    next_[c] = child;
    if (child) queue.push_back(child);
  }
  while (!queue.empty()) {
    const uint32_t s = queue.front();
    queue.pop_front();
    // A failure state is shallower than s, so breadth-first order has already completed its row
    // and outputs. With "she" and "he", the state after "she" thus reports both.
    out_[s] |= out_[nodes[s].fail];
    for (size_t c = 0; c < classes_; ++c) {
      const uint32_t child = c ? nodes[s].child[c] : 0;
      if (child) {
        nodes[child].fail = next_[size_t(nodes[s].fail) * classes_ + c];
        next_[size_t(s) * classes_ + c] = child;
        queue.push_back(child);
      } else {
        next_[size_t(s) * classes_ + c] = next_[size_t(nodes[s].fail) * classes_ + c];
      }
    }
  }
  // Each transition holds the target's row and, where a text ends, the
  // target itself; the outputs as lists.
  if (nodes.size() * classes_ > kRowMask || nodes.size() >= 0x8000 || out_[0].any())
    defect("too many or empty needed texts");
  // With 20 classes, state 3 becomes row 60, or 3 << 16 | 60 if a text ends there. This needs the
  // limits checked above, so that the row fits the low 16 bits.
  for (uint32_t& t : next_) t = uint32_t(t * classes_) | (out_[t].any() ? t << 16 : 0);
  // Only after the conversion, which would take the mark for a state number and index out_ with
  // it.
  for (size_t row = 0; row < next_.size(); row += classes_) next_[row + fold_lead] = kFoldMark;
  for (const Found& out : out_) {
    out_begin_.push_back(uint32_t(out_list_.size()));
    out.each([&](size_t id) { out_list_.push_back(uint32_t(id)); });
  }
  out_begin_.push_back(uint32_t(out_list_.size()));
}

NeedsTable::Found NeedsTable::texts_set(std::initializer_list<std::string_view> texts) const {
  Found set;
  for (std::string_view t : texts) {
    const auto it = std::find(texts_.begin(), texts_.end(), t);
    if (it == texts_.end()) defect("a needed text the automaton lacks");
    set.set(size_t(it - texts_.begin()));
  }
  return set;
}

// A text that serves only as a lead adds no entry, since needed_in_ is filled from the groups
// alone.
uint32_t NeedsTable::entries_needing(const Found& texts) const {
  uint32_t entries = 0;
  texts.each([&](size_t id) {
    entries |= needed_in_[id][0] | needed_in_[id][1];
  });
  return entries;
}

// If entry 0 needs "a" and has no second group, finding "a" gives bit 0 in both masks; without it
// only the second has the bit, through without_.
NeedsTable::GroupsMet NeedsTable::groups_met(const Seen& seen) const {
  GroupsMet named{};
  seen.found.each([&](size_t id) {
    named[0] |= needed_in_[id][0];
    named[1] |= needed_in_[id][1];
  });
  return {(named[0] | without_[0]) & all_, (named[1] | without_[1]) & all_};
}

// Reading resumes at seen.state, so a text split between two calls is still found. Start offsets
// count from the beginning of `more`, not of the whole text.
void NeedsTable::feed(Seen& seen, std::string_view more, Starts* starts) const {
  const uint32_t* const next = next_.data();
  const uint8_t* const class_of = class_of_.data();
  size_t row = seen.state;
  Found found = seen.found;
  const auto* const begin = reinterpret_cast<const unsigned char*>(more.data());
  const auto* const end = begin + more.size();
  for (const unsigned char* p = begin; p != end;) {
    uint32_t t = next[row + class_of[*p++]];
    if (t <= kRowMask) [[likely]] {
      row = t;
      continue;
    }
    if (t == kFoldMark) [[unlikely]] {  // ſ (C5 BF) and the Kelvin sign (E2 84 AA) fold to s and k
      const unsigned char b = p[-1];
      uint8_t c = b == 0xC5 ? plain_c5_ : plain_e2_;
      if (b == 0xC5 && end - p >= 1 && p[0] == 0xBF) {
        c = class_of[uint8_t('s')];
        p += 1;
        // The letter took two bytes but counts as one: for a text "set" read as "ſet", the end is
        // at 4 and the computed start is 4 - 3 = 1 instead of 0.
        if (starts) starts->exact = false;
      } else if (b == 0xE2 && end - p >= 2 && p[0] == 0x84 && p[1] == 0xAA) {
        c = class_of[uint8_t('k')];
        p += 2;
        if (starts) starts->exact = false;
      }
      t = next[row + c];
      // A step that ends no text is complete here; otherwise it falls through to the recording
      // below.
      if (t <= kRowMask) {
        row = t;
        continue;
      }
    }
    row = t & kRowMask;
    const uint32_t state = t >> 16;
    if (starts) {
      const auto i = uint32_t(p - begin);
      for (uint32_t k = out_begin_[state]; k < out_begin_[state + 1]; ++k) {
        // p is already past the text's last byte: "rent" in "pay rent" ends at 8, so it starts at
        // 8 - 4 = 4.
        const uint32_t id = out_list_[k], at = i - length_[id];
        if (!found.has(id)) starts->first[id] = at;
        starts->last[id] = at;
      }
    }
    // Must follow the loop above, which takes a text missing from `found` as its first occurrence.
    found |= out_[state];
  }
  seen.state = uint32_t(row);
  seen.found = found;
}

// The last start is enough: if it lies before `from`, so do all the others. Masking with
// seen.found matters because offsets are written only for texts that were found.
bool NeedsTable::met_from(size_t entry, const Seen& seen, const Starts& starts, size_t from) const {
  for (const Found& g : groups_[entry]) {
    if (g.none()) continue;
    bool any = false;
    (g & seen.found).each([&](size_t id) { any = any || starts.last[id] >= from; });
    if (!any) return false;
  }
  return true;
}

// Returns text.size() when no lead was found. With leads at 2, 6 and 9 only 2 and 9 are stored, so
// from 5 the answer is 5, not 6: it may be early, but it skips no lead.
size_t NeedsTable::lead_from(size_t entry, const Seen& seen, const Starts& starts, std::string_view text,
                             size_t from, bool partial) const {
  if (leads_[entry].none() || !starts.exact) return from;
  size_t at = text.size();
  (leads_[entry] & seen.found).each([&](size_t id) {
    // Found again after `from` but first before it: somewhere from `from` on.
    if (starts.last[id] >= from) at = std::min<size_t>(at, std::max<size_t>(starts.first[id], from));
  });
  if (partial && at > from) {
    // A lead cut short has at most its length less one byte in the text: with 20 bytes and a
    // longest lead of 8, it starts at 13 or later. The loop below then steps back to a character
    // boundary.
    size_t cut = std::max(from, text.size() - std::min<size_t>(text.size(), lead_length_[entry] - 1u));
    while (cut > from && cut < text.size() && is_continuation_byte(text[cut])) --cut;
    at = std::min(at, cut);
  }
  return at;
}

}  // namespace bx::quick
