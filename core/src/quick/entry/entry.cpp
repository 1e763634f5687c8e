/*
 * Turns one quick-add line, with the user's options, into a parse holding title, labels, due day,
 * reminder, repeat, preview and chips. quick_input_from_opts comes first and pairs the text with
 * its settings, making sure the text and both kept lists are well-formed UTF-8. parse_quick_add
 * then scans the text for dates once, builds at most one schedule from that scan, and lets manual
 * choices override it. The input points at the caller's options and zone table, so both must
 * outlive it.
 */
#include "quick/entry/entry.h"

#include <algorithm>
#include <charconv>

#include "days/day.h"
#include "days/rel_day.h"
#include "json/text.h"
#include "quick/dates/finality.h"
#include "quick/schedule/schedule.h"
#include "quick/text/labels.h"
#include "quick/text/utf8.h"

namespace bx::quick {

namespace {

// A line longer than this is no quick-add line; it keeps its labels and title
// but is not searched for dates and times, which would take long on
// pathological texts.
constexpr size_t kMaxRecognizedText = 8192;

// The text itself when well-formed UTF-8.
std::string well_formed(std::string_view text) {
  return json::is_valid_utf8(text) ? std::string(text) : json::utf8_lossy(text);
}

std::vector<std::string> sanitized(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(well_formed(t));
  return out;
}

// An instant in milliseconds, or no instant with invalid set, which lets the caller report a bad
// time instead of treating it as absent.
struct ManualTime {
  std::optional<int64_t> reminder;
  bool invalid = false;
};

// Reads s[at] and s[at + 1] without a bounds check, so the caller must have tested the length.
bool two_digits(std::string_view s, size_t at) {
  return s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}

// 'YYYY-MM-DDTHH:MM' or 'YYYY-MM-DDTHH:MM:SS' as an instant through the zone
// table: the earlier one when the wall time repeats, none in a skipped hour.
ManualTime read_manual_reminder(std::string_view local, const days::ZoneOffsets& zones) {
  const bool seconds = local.size() == 19;
  // The length test comes first because && then keeps every index below inside the string. Seconds
  // are bounded by their first digit: 59 passes, 60 does not.
  const bool shaped = (local.size() == 16 || seconds) && local[10] == 'T' && local[13] == ':' &&
                      two_digits(local, 11) && two_digits(local, 14) &&
                      (!seconds || (local[16] == ':' && two_digits(local, 17) && local[17] <= '5'));
  if (!shaped) return {std::nullopt, true};
  const int hour = (local[11] - '0') * 10 + (local[12] - '0');
  const int minute = (local[14] - '0') * 10 + (local[15] - '0');
  const int64_t second = seconds ? (local[17] - '0') * 10 + (local[18] - '0') : 0;
  const auto instants = days::local_instant_to_utc(zones, local.substr(0, 10), hour, minute);
  if (instants.empty()) return {std::nullopt, true};
  // The zone lookup takes whole minutes, so seconds are added afterwards: a time ending in :15
  // adds 15000 ms.
  return {instants.front() + second * 1000, false};
}

// Joins position and phrase into one key: start 9 with key "tomorrow" gives "9:tomorrow". A
// uint32_t has at most ten digits, so the buffer always suffices.
std::string kept_of_schedule(uint32_t start_utf16, std::string_view key) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, start_utf16);
  std::string kept;
  kept.reserve(size_t(end - digits) + 1 + key.size());
  kept.append(digits, end).append(1, ':').append(key);
  return kept;
}

}  // namespace

QuickInput quick_input_from_opts(std::string_view text, std::string_view today, int64_t now_ms,
                                 const days::ZoneOffsets& zones, const QuickOpts& opts) {
  QuickInput in{.clock = QuickClock{&zones, now_ms, std::nullopt}};
  in.today = today;
  in.opts = &opts;
  const auto well_formed_all = [](const std::vector<std::string>& texts) {
    return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return json::is_valid_utf8(t); });
  };
  // One malformed string among the three sources sends all of them through the repairing copy;
  // otherwise the lists are borrowed from opts without copying.
  if (json::is_valid_utf8(text) && well_formed_all(opts.kept_labels) && well_formed_all(opts.kept_dates)) {
    in.text = text;
    in.kept_labels = &opts.kept_labels;
    in.kept_dates = &opts.kept_dates;
  } else {
    auto repaired = std::make_shared<const QuickInput::Repaired>(
        QuickInput::Repaired{well_formed(text), sanitized(opts.kept_labels), sanitized(opts.kept_dates)});
    in.text = repaired->text;
    in.kept_labels = &repaired->kept_labels;
    in.kept_dates = &repaired->kept_dates;
    // Moving the shared pointer leaves the heap object where it is, so the pointers taken above
    // stay valid for as long as the input holds it.
    in.repaired = std::move(repaired);
  }
  in.recognize_dates = opts.settings ? opts.settings->recognize_dates : true;
  in.strip_dates = opts.settings ? opts.settings->strip_dates : false;
  return in;
}

// The returned reference lasts only until the vector next reallocates; finish filling in a chip
// before adding another.
QuickChip& add_chip(std::vector<QuickChip>& chips, std::string_view text, QuickChip::Kind kind, size_t start,
                    size_t end) {
  QuickChip& c = chips.emplace_back();
  c.kind = kind;
  c.phrase.assign(text.substr(start, end - start));
  c.start = uint32_t(start);
  c.end = uint32_t(end);
  // Where the text is ASCII up to the chip's end, UTF-16 offsets are byte offsets.
  if (is_ascii(text.substr(0, end))) {
    c.start_utf16 = uint32_t(start);
    c.end_utf16 = uint32_t(end);
  } else {
    // In "后天 fri" the chip "fri" has bytes 7 to 10 but UTF-16 offsets 3 to 6, as each Chinese
    // character takes three bytes and one unit.
    c.start_utf16 = uint32_t(utf16_length(text.substr(0, start)));
    c.end_utf16 = c.start_utf16 + uint32_t(utf16_length(c.phrase));
  }
  return c;
}

QuickParse parse_quick_add(const QuickInput& in) {
  const std::string_view text = in.text;
  // Every use of the day checks it: an invalid one gives no schedule and no labels.
  const std::string_view today = in.today;
  const days::ZoneOffsets& zones = *in.clock.zones;
  const QuickOpts& opts = *in.opts;
  const std::vector<std::string>& kept_labels = *in.kept_labels;
  const std::vector<std::string>& kept_dates = *in.kept_dates;

  const bool recognize = in.recognize_dates && text.size() <= kMaxRecognizedText;
  // Made over in the room of the previous parse on this thread.
  thread_local DateScan scan_room;
  if (recognize) scan_dates(text, scan_room);
  // When recognition is off this may still hold an earlier text's hits. The later use sits behind
  // sched, which is then empty.
  const DateScan& scan = scan_room;
  const std::optional<QuickSchedule> sched =
      recognize ? build_schedule(text, today, kept_dates, &in.clock, &scan) : std::nullopt;

  // The due day before the fallback.
  std::string due;
  // A valid manual day wins. A manual day that is invalid falls through to the schedule's, while
  // Clear leaves due empty.
  if (opts.manual_due.kind == ManualDue::Kind::Set && days::is_valid_day(opts.manual_due.day)) {
    due = opts.manual_due.day;
  } else if (opts.manual_due.kind != ManualDue::Kind::Clear && sched) {
    due = sched->due;
  }

  QuickParse out;
  std::optional<TimeOfDay> clock;
  switch (opts.manual_reminder.kind) {
    case ManualReminder::Kind::Auto:
      if (sched) {
        out.reminder = sched->reminder;
        out.time_issue = sched->issue;
        if (sched->timed) clock = TimeOfDay{sched->hour, sched->minute};
      }
      break;
    case ManualReminder::Kind::Clear:
      break;
    case ManualReminder::Kind::Set: {
      const ManualTime m = read_manual_reminder(opts.manual_reminder.local, zones);
      out.reminder = m.reminder;
      if (m.invalid) out.time_issue = TimeIssue::InvalidManual;
      break;
    }
  }
  // With Auto, a reminder can only have come from sched, so sched is set wherever it is
  // dereferenced here. A manual reminder gets its clock from the converted instant, and an invalid
  // one leaves the clock empty.
  if (out.reminder) {
    // The schedule's reminder comes with its wall time.
    out.reminder_local = opts.manual_reminder.kind == ManualReminder::Kind::Auto ? sched->reminder_local
                                                                                : days::local_time_at(zones, *out.reminder);
    if (opts.manual_reminder.kind == ManualReminder::Kind::Set)
      clock = TimeOfDay{out.reminder_local->hour, out.reminder_local->minute};
  }

  const std::string_view reminder_day = out.reminder_local ? std::string_view(out.reminder_local->day)
                                       : sched                ? std::string_view(sched->due)
                                                              : std::string_view();
  // The schedule gives its due day as a day number too.
  const std::optional<int64_t> today_n = sched ? days::parse_day(today) : std::nullopt;
  // The ready day number belongs to the schedule's due day, so a differing manual day takes the
  // text-only call below.
  if (sched && sched->due_day && today_n && due == sched->due)
    out.preview.due = days::relative_day_label(due, *sched->due_day, today, *today_n);
  else
    out.preview.due = days::relative_day_label(due, today);
  // If due and reminder both fall on 2026-06-11, the due label is not shown separately, because
  // reminder_day carries the same label beside the clock.
  out.preview.show_due = out.preview.due && !(clock && due == reminder_day);
  if (clock) out.preview.reminder_day = due == reminder_day ? out.preview.due : days::relative_day_label(reminder_day, today);
  out.preview.clock = clock;
  // A time recognised in the text counts even when the manual choice cleared the reminder.
  out.timed = (sched && sched->timed) || out.reminder_local.has_value();

  if (sched) out.date_split = split_around_span(text, sched->start, sched->end);
  TitleAndLabels tl = out.date_split ? title_and_labels(text, kept_labels, *out.date_split, in.strip_dates)
                                     : strip_label_tags(text, kept_labels);
  out.title = std::move(tl.title);
  out.labels = std::move(tl.labels);

  const std::vector<LabelTag> tags = collect_label_tags(text, kept_labels);
  out.chips.reserve(size_t(sched.has_value()) + tags.size());
  if (sched) {
    QuickChip& chip = add_chip(out.chips, text, sched->timed ? QuickChip::Kind::Time : QuickChip::Kind::Date,
                               sched->start, sched->end);
    chip.kept = kept_of_schedule(chip.start_utf16, sched->phrase_key);
    // Only a timed schedule without a due day leaves the chip's due unset.
    if (!sched->due.empty() || !sched->timed) chip.due = sched->due;
    if (sched->timed) {
      chip.clock = TimeOfDay{sched->hour, sched->minute};
      chip.reminder = sched->reminder;
      if (!sched->repeat.empty()) chip.repeat = sched->repeat;
      chip.issue = sched->issue;
    }
  }
  for (const LabelTag& tag : tags) {
    // The extra byte covers the mark before the tag's name: offset 4 and a four-byte name end at
    // 9.
    QuickChip& chip = add_chip(out.chips, text, QuickChip::Kind::Label, tag.offset, tag.offset + 1 + tag.tag.size());
    chip.kept.assign(tag.tag);
    chip.label.assign(tag.tag);
  }

  if (sched) {
    // A timed schedule is final at once; a plain date needs the check against text still to be
    // typed, which reuses the scan.
    out.is_final = sched->timed ||
                   date_chip_is_final(text, sched->phrase_key, sched->end, today, kept_dates, &scan);
  }

  // Applied after the preview is built, so the fallback day reaches out.due but never the preview.
  // An explicit Clear blocks it too.
  if (opts.manual_due.kind != ManualDue::Kind::Clear && due.empty() && opts.fallback_due &&
      days::is_valid_day(*opts.fallback_due))
    due = *opts.fallback_due;
  if (!due.empty()) out.due = due;
  // A repeat needs a due day, which may be the fallback; without one it is dropped here, though a
  // timed chip still shows it.
  if (sched && !sched->repeat.empty() && out.due) out.repeat = sched->repeat;
  return out;
}

}  // namespace bx::quick
