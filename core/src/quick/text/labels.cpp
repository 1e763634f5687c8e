#include "quick/text/labels.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "quick/text/builtin.h"
#include "quick/text/chars.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"

namespace bx::quick {

namespace {

// The tag of a tag word, or none.
std::optional<std::string_view> tag_of(std::string_view word) {
  if (word.size() < 2 || word[0] != '#') return std::nullopt;  // '#' and at least one more character
  return word.substr(1);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Distinct tags; the first few in a fixed list, and a hash set takes over
// once there are many, so a text of thousands of tags stays linear.
class TagSet {
 public:
  bool insert(std::string_view tag) {
    if (contains(tag)) return false;
    if (count_ < kListed) {
      list_[count_] = tag;
    } else {
      if (count_ == kListed) set_.insert(list_.begin(), list_.end());
      set_.insert(tag);
    }
    ++count_;
    return true;
  }
  bool contains(std::string_view tag) const {
    if (count_ > kListed) return set_.count(tag) != 0;
    return std::find(list_.begin(), list_.begin() + count_, tag) != list_.begin() + count_;
  }

 private:
  static constexpr size_t kListed = 8;
  std::array<std::string_view, kListed> list_;
  size_t count_ = 0;
  std::unordered_set<std::string_view> set_;
};

void join_into(std::string& out, std::string_view word) {
  if (!out.empty()) out += ' ';
  out += word;
}

// Whether ASCII text is its words joined by single spaces already: no other
// white space, none at either end, no two spaces in a row.
bool single_spaced_ascii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n == 0) return true;
  if (p[0] == ' ' || p[n - 1] == ' ') return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned b = p[i];
    if (b - 0x21u < 0x5Fu) continue;  // printable ASCII but the space, the common case
    // A space is never the last byte here, so the next one can be read.
    if (b == ' ' ? p[i + 1] == ' ' : b >= 0x80 || b - '\t' <= unsigned('\r' - '\t')) return false;
  }
  return true;
}

bool has_meaningful_char(std::string_view word) {
  for (size_t i = 0; i < word.size(); i += utf8_length(static_cast<unsigned char>(word[i])))
    if (is_meaningful_char(decode_at(word, i))) return true;
  return false;
}

}  // namespace

std::vector<LabelTag> collect_label_tags(std::string_view text, const std::vector<std::string>& kept_labels) {
  std::vector<LabelTag> tags;
  if (text.find('#') == std::string_view::npos) return tags;
  TagSet seen;
  for_each_word(text, [&](std::string_view word) {
    const auto tag = tag_of(word);
    if (!tag || contains(kept_labels, *tag) || !seen.insert(*tag)) return;
    tags.push_back({size_t(word.data() - text.data()), *tag});
  });
  return tags;
}

TitleAndLabels strip_label_tags(std::string_view text, const std::vector<std::string>& kept_labels) {
  TitleAndLabels r;
  r.title.reserve(text.size());
  if (text.find('#') == std::string_view::npos) {  // no tags: only the white space changes
    if (single_spaced_ascii(text)) {
      r.title.assign(text);
    } else {
      for_each_word(text, [&](std::string_view w) { join_into(r.title, w); });
    }
    return r;
  }
  // One pass: every tag word not kept leaves the title (each tag not kept is
  // collected, so no list is asked), and its tag is a label once.
  TagSet collected;
  for_each_word(text, [&](std::string_view w) {
    const auto tag = tag_of(w);
    if (!tag || contains(kept_labels, *tag)) {
      join_into(r.title, w);
    } else if (collected.insert(*tag)) {
      r.labels.emplace_back(*tag);
    }
  });
  if (r.title.empty()) {  // only tags: they stay the title, and give no labels
    for_each_word(text, [&](std::string_view w) { join_into(r.title, w); });
    r.labels.clear();
  }
  return r;
}

TitleAndLabels title_and_labels(std::string_view text, const std::vector<std::string>& kept_labels,
                                std::optional<Span> span, bool strip_dates) {
  if (!strip_dates || !span) return strip_label_tags(text, kept_labels);
  return title_and_labels(text, kept_labels, split_around_span(text, span->start, span->end), strip_dates);
}

TitleAndLabels title_and_labels(std::string_view text, const std::vector<std::string>& kept_labels,
                                const DateSplit& split, bool strip_dates) {
  if (!strip_dates) return strip_label_tags(text, kept_labels);
  // The rest's words are those of the text without the span; whether one of
  // them (not a tag) means something decides which text gives the title.
  const bool meaningful =
      any_word(split.rest, [](std::string_view w) { return !tag_of(w) && has_meaningful_char(w); });
  return strip_label_tags(meaningful ? std::string_view(split.rest) : text, kept_labels);
}

DateSplit split_around_span(std::string_view text, size_t start, size_t end) {
  DateSplit s;
  const size_t before_end = white_space_before(text, start);
  const size_t after_start = white_space_after(text, end);
  s.before = std::string(text.substr(0, before_end));
  s.space_before = before_end != start;
  s.space_after = after_start != end;
  s.rest = s.before;
  if (s.space_before && s.space_after && !s.before.empty()) s.rest += ' ';
  s.rest += text.substr(after_start);
  return s;
}

std::string text_without_span(std::string_view text, size_t start, size_t end) {
  const DateSplit split = split_around_span(text, start, end);
  std::string out;
  out.reserve(split.rest.size());
  for_each_word(split.rest, [&](std::string_view w) { join_into(out, w); });
  return out;
}

}  // namespace bx::quick
