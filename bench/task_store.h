// The store the view and write-loop benchmarks read: a heavy user's tasks
// over 200 lists (a third dated, a tenth done, a quarter with two steps, a
// fifth labelled, some starred and with reminders, earlier Today plans) and
// 30 tasks planned for today whatever the store's size.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "days/day_arith.h"
#include "hlc/iso_time.h"
#include "json/value.h"
#include "position/position.h"
#include "store/codec.h"
#include "store/statement.h"

namespace bx::bench {

using json::Value;
using store::EntityKind;

// Wednesday 2026-06-10, 12:00 UTC.
inline constexpr int64_t kNow = 1781092800000;
inline constexpr size_t kLists = 200;
inline constexpr size_t kPlanned = 30;

inline store::Row row(EntityKind kind, std::string id, store::FieldMap fields) {
  store::Row r;
  r.kind = kind;
  r.id = std::move(id);
  r.fields = std::move(fields);
  return r;
}

// Identifiers shaped as the engine makes them (UUID texts), one series per
// kind of row.
inline std::string uuid(unsigned kind, size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "019eb3df-%04x-7000-8000-%012zu", kind, i);
  return buf;
}
inline std::string list_id(size_t i) { return uuid(1, i); }
inline std::string task_id(size_t i) { return uuid(2, i); }
inline std::string label_id(size_t i) { return uuid(3, i); }

// A store as a heavy user's might look: some tasks done, starred, dated, with
// reminders, steps, labels and earlier Today plans.
inline std::vector<store::Statement> fixture(size_t n) {
  std::vector<store::Statement> out;
  const auto list_positions = *position::positions_between_split(std::nullopt, std::nullopt, kLists);
  for (size_t l = 0; l < kLists; ++l)
    out.push_back(store::encode_row_upsert(row(EntityKind::List, list_id(l),
                                                {{"title", Value("List " + std::to_string(l))},
                                                 {"kind", Value("user")},
                                                 {"position", Value(list_positions[l])}})));
  for (size_t l = 0; l < 20; ++l)
    out.push_back(store::encode_row_upsert(
        row(EntityKind::Label, label_id(l), {{"name", Value("label " + std::to_string(l))}})));
  const auto positions = *position::positions_between_split(std::nullopt, std::nullopt, n);
  for (size_t i = 0; i < n; ++i) {
    const std::string id = task_id(i);
    const std::string title = i % 2 ? "第" + std::to_string(i) + "项：给办公室打电话" + (i % 20 == 1 ? "问发票" : "")
                                    : "Task " + std::to_string(i) + ": call the office" + (i % 20 == 0 ? " about the invoice" : "");
    store::Row t = row(EntityKind::Task, id,
                       {{"list_id", Value(list_id(i % kLists))},
                        {"title", Value(title)},
                        {"note", Value(i % 1000 == 7 ? "ask about the zephyr account" : "bring the papers")},
                        {"is_starred", Value(i % 7 == 0)},
                        {"is_done", Value(i % 10 == 0)},
                        {"position", Value(positions[i])}});
    if (i % 10 == 0) t.fields.set("completed_at", Value(hlc::format_iso_time_ms(kNow - int64_t(i) * 60000)));
    if (i % 3 == 0) t.fields.set("due_date", Value(days::add_days("2026-06-10", int64_t(i % 90) - 30)));
    if (i % 11 == 0) t.fields.set("reminder_at", Value(hlc::format_iso_time_ms(kNow + int64_t(i % 50) * 3600000)));
    t.local.set("created_at", Value(kNow - int64_t(i) * 1000));
    out.push_back(store::encode_row_upsert(t));
    if (i % 4 == 0)
      for (int s = 0; s < 2; ++s)
        out.push_back(store::encode_row_upsert(row(
            EntityKind::Step, uuid(4 + unsigned(s), i),
            {{"task_id", Value(id)}, {"title", Value("step")}, {"is_done", Value(s == 0)}})));
    if (i % 5 == 0)
      out.push_back(store::encode_row_upsert(row(EntityKind::TaskLabel, uuid(6, i),
                                                 {{"task_id", Value(id)},
                                                  {"label_id", Value(label_id(i % 20))}})));
    if (i % 20 == 0)
      out.push_back(store::encode_row_upsert(row(EntityKind::TodayEntry, uuid(7, i),
                                                 {{"task_id", Value(id)},
                                                  {"local_date", Value(days::add_days("2026-06-10", -1 - int64_t(i % 7)))}})));
  }
  // Today's plan: the same number of tasks whatever the store's size.
  const auto today_positions = *position::positions_between_split(std::nullopt, std::nullopt, kPlanned);
  for (size_t k = 0; k < kPlanned && k < n; ++k) {
    const std::string task = task_id(k * (n / kPlanned));
    out.push_back(store::encode_row_upsert(row(
        EntityKind::TodayEntry, uuid(8, k),
        {{"task_id", Value(task)}, {"local_date", Value("2026-06-10")}, {"position", Value(today_positions[k])}})));
  }
  return out;
}

}  // namespace bx::bench
