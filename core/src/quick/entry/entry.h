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
#include "protocol/quick_opts.h"
#include "protocol/quick_parse.h"
#include "quick/clocks/find_clock.h"

namespace bx::quick {

// What a parse reads. The texts and the zone table are the caller's, which
// outlive the parse.
struct QuickInput {
  std::string_view text;   // well-formed UTF-8
  std::string_view today;  // the engine's local day text
  std::vector<std::string> kept_labels;
  std::vector<std::string> kept_dates;
  QuickClock clock;
  std::optional<std::string> fallback_due;
  ManualDue manual_due;
  ManualReminder manual_reminder;
  bool recognize_dates = true;
  bool strip_dates = false;
  std::shared_ptr<const std::string> own_text;  // the text made well-formed, when it was not
};

// What the parse needs of the options, referring to `text`, `today` and
// `zones`. Absent settings recognise dates and keep the phrases in the title;
// ill-formed UTF-8 in any text is replaced by U+FFFD.
QuickInput quick_input_from_opts(std::string_view text, std::string_view today, int64_t now_ms,
                                 const days::ZoneOffsets& zones, const QuickOpts& opts);

QuickParse parse_quick_add(const QuickInput& input);

// Appends a chip over text[start..end], with the same span in UTF-16 code
// units, and returns it for the caller to fill in.
QuickChip& add_chip(std::vector<QuickChip>& chips, std::string_view text, QuickChip::Kind kind, size_t start,
                    size_t end);

}  // namespace bx::quick
