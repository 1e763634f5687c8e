/*
 * Checks manifest parsing, reconciliation and the purge list on literal JSON and small in-memory
 * metadata. Results are flattened to strings where possible, so content and order are compared at
 * once. The reconcile tests start from the same three streams, each at epoch "e1" with a cursor,
 * an acknowledged position and a last-synced time, and look at what is left of them.
 */
#include "sync/manifest.h"

#include <gtest/gtest.h>

#include "json/scanner.h"

namespace bx::sync {
namespace {

using store::SyncMeta;

// A literal that does not parse aborts the run, so no test goes on with a missing value.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) abort();
  return std::move(*v);
}

ManifestStream stream(std::string list_id, MemberRole role, std::string epoch, bool shared = true) {
  ManifestStream s;
  s.list_id = std::move(list_id);
  s.role = role;
  s.access_epoch = std::move(epoch);
  s.shared = shared;
  return s;
}

// Writes id/role/epoch/format for each stream, with "-" for a missing epoch and a space after
// each. "none" tells a missing manifest from an empty one, which gives an empty string.
std::string listed(const std::optional<std::vector<ManifestStream>>& m) {
  if (!m) return "none";
  std::string out;
  for (const ManifestStream& s : *m)
    out += s.list_id + "/" + std::string(member_role_name(s.role)) + "/" + s.access_epoch.value_or("-") + "/" +
           s.format_epoch.value_or("-") + (s.shared ? "/shared " : " ");
  return out;
}

TEST(Manifest, ReadsWellFormedEntriesAndSkipsTheRest) {
  // Entries a, b and g survive. In b, the number 3 and the text "yes" have the wrong type for
  // optional members, so the format reads "-" and shared stays false. The roles of c and d do not
  // parse, e has no epoch, 7 is no text id and "f" is no object.
  const json::Value body = parse(R"({"manifest":[
    {"list_id":"a","role":"owner","access_epoch":"e1","format_epoch":"f1","shared":true},
    {"list_id":"b","role":"viewer","access_epoch":"e2","format_epoch":3,"shared":"yes"},
    {"list_id":"c","role":"Owner","access_epoch":"e3"},
    {"list_id":"d","role":"admin","access_epoch":"e4"},
    {"list_id":"e","role":"editor"},
    {"list_id":7,"role":"editor","access_epoch":"e5"},
    "f",
    {"list_id":"g","role":"editor","access_epoch":"e6"}]})");
  EXPECT_EQ(listed(read_manifest(body.find("manifest"), SyncMeta{})), "a/owner/e1/f1/shared b/viewer/e2/- g/editor/e6/- ");
  EXPECT_EQ(listed(read_manifest(nullptr, SyncMeta{})), "none");
  const json::Value empty = json::Value::array();
  EXPECT_EQ(listed(read_manifest(&empty, SyncMeta{})), "");
  for (const json::Value& other : {json::Value(), json::Value("a"), json::Value::object()})
    EXPECT_EQ(listed(read_manifest(&other, SyncMeta{})), "none");
}

SyncMeta meta_with_streams() {
  SyncMeta m;
  for (auto s : {stream("own", MemberRole::Owner, "e1"), stream("edit", MemberRole::Editor, "e1"),
                 stream("view", MemberRole::Viewer, "e1")}) {
    m.cursors[s.list_id] = 5;
    m.acked[s.list_id] = 5;
    m.last_synced_at[s.list_id] = 99;
    // The id is copied before the record that holds it is moved.
    std::string id = s.list_id;
    m.streams.emplace(std::move(id), std::move(s));
  }
  return m;
}

std::string keys(const store::StreamMap<ManifestStream>& m) {
  std::string out;
  for (const auto& [id, s] : m) out += id + " ";
  return out;
}

// With the same manifest, completeness alone decides: "own" goes without a report, "edit" is
// reported as lost while its record stays in the map, and "view" is listed and so untouched.
TEST(Manifest, OnlyACompleteExplicitManifestTakesListsAway) {
  const std::vector<ManifestStream> only_view = {stream("view", MemberRole::Viewer, "e1")};
  struct Case {
    const char* what;
    std::optional<std::vector<ManifestStream>> manifest;
    bool complete;
    const char* streams;
    std::vector<std::string> lost;
  } cases[] = {
      {"complete", only_view, true, "edit view ", {"edit"}},
      {"after a pull error", only_view, false, "edit own view ", {}},
      {"no manifest member", std::nullopt, true, "edit own view ", {}},
      {"explicit empty manifest", std::vector<ManifestStream>{}, true, "edit view ", {"edit", "view"}},
  };
  for (Case& c : cases) {
    SyncMeta m = meta_with_streams();
    // The manifest is moved out, so each case can be run once.
    const StreamReconcile r = reconcile_streams(m, std::move(c.manifest), c.complete);
    EXPECT_EQ(keys(m.streams), c.streams) << c.what;
    EXPECT_EQ(r.lost, c.lost) << c.what;
    EXPECT_TRUE(r.epoch_changes.empty()) << c.what;
    EXPECT_EQ(m.cursors.size(), 3u) << c.what;  // only the purge drops a lost list's cursor
  }
}

// "edit" and "view" leave "e1" and are reported in manifest order with that old epoch. "own"
// repeats its epoch and keeps its positions; "new" has no stored record and is added without
// counting as a change.
TEST(Manifest, AnEpochChangeRestartsTheStream) {
  SyncMeta m = meta_with_streams();
  const StreamReconcile r = reconcile_streams(
      m,
      std::vector<ManifestStream>{stream("edit", MemberRole::Viewer, "e2", false),
                                  stream("own", MemberRole::Owner, "e1"), stream("new", MemberRole::Editor, "e9"),
                                  stream("view", MemberRole::Viewer, "e3")},
      true);
  EXPECT_EQ(r.epoch_changes, (std::vector<EpochChange>{{"edit", "e1"}, {"view", "e1"}}));
  EXPECT_TRUE(r.lost.empty());
  EXPECT_EQ(keys(m.streams), "edit new own view ");
  EXPECT_EQ(m.streams.at("edit"), stream("edit", MemberRole::Viewer, "e2", false));
  EXPECT_EQ(m.streams.at("new").access_epoch, "e9");
  for (const auto* map : {&m.cursors, &m.acked, &m.last_synced_at}) {
    EXPECT_FALSE(map->contains("edit"));
    EXPECT_FALSE(map->contains("view"));
    EXPECT_TRUE(map->contains("own"));
  }
}

// "c" is in both inputs and keeps its detached place, so "b" is the one id appended.
TEST(Manifest, PurgeJoinsDetachedAndLostOnce) {
  const std::vector<std::string> lost = {"b", "c"};
  EXPECT_EQ(lists_to_purge({"c", "a"}, lost), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(lists_to_purge({}, {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace bx::sync
