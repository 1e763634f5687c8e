// Quick add: one line of text read into a title, labels, a due day, a
// reminder, a repeat rule, chips for the recognised phrases and a preview,
// with the user's overrides applied. The same entry serves the quick_add
// request (a preview while typing) and the add-task command (the task it
// creates). Pure: nothing is stored, nothing outside the call changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "days/zone_offsets.h"
#include "protocol/quick/quick_parse.h"
#include "protocol/request/quick_opts.h"
#include "quick/clocks/find_clock.h"

namespace bx::quick {

// What a parse reads, made by quick_input_from_opts. The text, the day
// text, the options and the zone table are the caller's, which outlive the
// parse; only what had to be made well-formed is held here.
struct QuickInput {
  std::string_view text;   // well-formed UTF-8
  std::string_view today;  // the engine's local day text
  const QuickOpts* opts = nullptr;  // the overrides
  // The options' kept lists, well-formed.
  const std::vector<std::string>* kept_labels = nullptr;
  const std::vector<std::string>* kept_dates = nullptr;
  QuickClock clock;
  bool recognize_dates = true;
  bool strip_dates = false;
  // The text and the kept lists made well-formed, when any of them was not.
  struct Repaired {
    std::string text;
    std::vector<std::string> kept_labels, kept_dates;
  };
  std::shared_ptr<const Repaired> repaired;
};

// What the parse needs of the options, referring to `text`, `today`, `zones`
// and `opts`. Absent settings recognise dates and keep the phrases in the
// title; ill-formed UTF-8 in any text is replaced by U+FFFD.
QuickInput quick_input_from_opts(std::string_view text, std::string_view today, int64_t now_ms,
                                 const days::ZoneOffsets& zones, const QuickOpts& opts);

QuickParse parse_quick_add(const QuickInput& input);

// Appends a chip over text[start..end], with the same span in UTF-16 code
// units, and returns it for the caller to fill in.
QuickChip& add_chip(std::vector<QuickChip>& chips, std::string_view text, QuickChip::Kind kind, size_t start,
                    size_t end);

}  // namespace bx::quick
