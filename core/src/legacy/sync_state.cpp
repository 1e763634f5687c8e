/*
 * Turns the text of sync.json into a LegacySyncState, tolerating values of the wrong shape.
 * read_sync_json starts from a default record and walks the kKeys table; each rule whose key is
 * present converts its value with the small helpers and writes into that record. Only a text that
 * fails to parse is reported as an error, while an unusable value is skipped or replaced by an
 * empty one. The table order matters because two rules write to the same label map.
 */
#include "legacy/sync_state.h"

#include "legacy/parse_json.h"

namespace bx::legacy {

namespace {

using store::AccountState;

// Keeps "no text" apart from an empty text, unlike text_or_empty; null and other types give none.
std::optional<std::string> text_of(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  return std::nullopt;
}

// A record the shared reader accepts, else none.
template <class R>
std::optional<R> record_of(json::ReadResult<R> r) {
  // The reason for the failure is dropped here, so callers cannot tell a rejected record from an
  // absent one.
  if (!r) return std::nullopt;
  return std::move(*r);
}

store::SortedInts versions_of(const json::Value& v) {
  store::RemoteVersions m = store::read_field_versions(&v);
  return store::SortedInts(m.begin(), m.end());
}

store::BaseVersions base_of(const json::Value* v) {
  store::RemoteVersions m = store::read_field_versions(v);
  return store::BaseVersions(m.begin(), m.end());
}

// Takes the pointer from find directly, so a missing key and a value that is not an object both
// end as an empty map.
store::FieldMap object_or_empty(const json::Value* v) {
  return v && v->is_object() ? store::FieldMap(v->as_object()) : store::FieldMap();
}

std::string text_or_empty(const json::Value* v) {
  return v && v->is_string() ? v->as_string() : std::string();
}

// Each text entry of an object, in order.
template <class F>
void each_text_entry(const json::Value& v, F f) {
  // Anything but an object yields no calls, and inside an object members that are not text are
  // passed over without ending the walk.
  if (!v.is_object()) return;
  for (const json::Member& m : v.as_object())
    if (m.value.is_string()) f(m.key, m.value.as_string());
}

LegacyOutboxOp outbox_op(const json::Value& e) {
  LegacyOutboxOp op;
  op.op_id = text_or_empty(e.find("op_id"));
  op.entity = text_or_empty(e.find("entity"));
  op.entity_id = text_or_empty(e.find("entity_id"));
  const json::Value* kind = e.find("kind");
  // Only a missing kind or one that is not text becomes "set"; any other text is kept as written,
  // known or not.
  op.kind = kind && kind->is_string() ? kind->as_string() : std::string("set");
  op.fields = object_or_empty(e.find("fields"));
  op.base_versions = base_of(e.find("base_versions"));
  return op;
}

LegacySnapshot snapshot_of(const json::Value& v) {
  LegacySnapshot s;
  s.token = text_or_empty(v.find("token"));
  // Assigned only when the value is text, so otherwise the member keeps its initial value, whereas
  // token becomes an empty text.
  if (const json::Value* a = v.find("after"); a && a->is_string()) s.after = a->as_string();
  if (const json::Value* c = v.find("cursors")) s.cursors = versions_of(*c);
  if (const json::Value* rows = v.find("rows"); rows && rows->is_array())
    for (const json::Value& r : rows->as_array()) s.rows.push_back(store::read_snapshot_row(r));
  return s;
}

// A plain function pointer, so the lambdas in the table cannot capture and must reach the record
// through their argument. The value handed over exists, but may be JSON null or of any type.
struct KeyRule {
  std::string_view key;
  void (*apply)(LegacySyncState& s, const json::Value& v);
};

// One row per key of the file, read in this order; a key that is missing
// leaves its default.
constexpr KeyRule kKeys[] = {
    {"account_state",
     [](LegacySyncState& s, const json::Value& v) {
       if (v.is_string()) s.meta.account_state = store::parse_account_state(v.as_string());
     }},
    {"user",
     [](LegacySyncState& s, const json::Value& v) {
       // An explicit null leaves the default alone; any other value is assigned, and a record that
       // is refused gives none.
       if (!v.is_null()) s.meta.user = record_of(store::user_from_json(v));
     }},
    {"platform",
     [](LegacySyncState& s, const json::Value& v) {
       if (v.is_string()) s.meta.platform = v.as_string();
     }},
    {"provider",
     [](LegacySyncState& s, const json::Value& v) {
       if (v.is_string()) s.meta.provider = v.as_string();
     }},
    {"account",
     [](LegacySyncState& s, const json::Value& v) {
       s.meta.account = record_of(store::account_counts_from_json(v));
     }},
    {"access_expires_at",
     [](LegacySyncState& s, const json::Value& v) { s.meta.access_expires_at = v.get_i64(); }},
    {"replica_id", [](LegacySyncState& s, const json::Value& v) { s.meta.replica_id = text_of(v); }},
    {"cursors",
     [](LegacySyncState& s, const json::Value& v) {
       if (v.is_object()) s.meta.cursors = versions_of(v);
     }},
    {"acked",
     [](LegacySyncState& s, const json::Value& v) {
       if (v.is_object()) s.meta.acked = versions_of(v);
     }},
    {"ack_upload_id", [](LegacySyncState& s, const json::Value& v) { s.meta.ack_upload_id = text_of(v); }},
    {"upload",
     [](LegacySyncState& s, const json::Value& v) { s.meta.upload = record_of(store::upload_from_json(v)); }},
    {"rejected",
     [](LegacySyncState& s, const json::Value& v) { s.meta.rejected = v.get_i64().value_or(0); }},
    {"resync",
     [](LegacySyncState& s, const json::Value& v) { s.meta.resync = v.is_bool() && v.as_bool(); }},
    {"parked",
     [](LegacySyncState& s, const json::Value& v) {
       // A refused list becomes an empty one, so one failed read here does not stop the remaining
       // keys from being read.
       s.meta.parked = record_of(store::parked_rows_from_json(v)).value_or(std::vector<store::ParkedRow>{});
     }},
    {"last_sync_at", [](LegacySyncState& s, const json::Value& v) { s.meta.last_sync_at = v.get_i64(); }},
    {"import",
     [](LegacySyncState& s, const json::Value& v) { s.meta.import = record_of(store::import_job_from_json(v)); }},
    {"error", [](LegacySyncState& s, const json::Value& v) { s.meta.last_error = text_of(v); }},
    {"versions",
     [](LegacySyncState& s, const json::Value& v) {
       if (!v.is_object()) return;
       for (const json::Member& m : v.as_object()) s.versions.insert(m.key, store::read_field_versions(&m.value));
     }},
    {"label_names",
     [](LegacySyncState& s, const json::Value& v) {
       each_text_entry(v, [&](const std::string& id, const std::string& name) { s.label_names.insert(id, name); });
     }},
    // Name -> id, folded in reversed; for one id this entry wins in the
    // place of the first.
    {"label_ids",
     [](LegacySyncState& s, const json::Value& v) {
       // The arguments swap places, since the map is keyed by id. With "L1": "home" read above and
       // "work": "L1" here, L1 ends up named "work". Two ids with the same name both stay, which
       // label_id_for_name can deal with.
       each_text_entry(v, [&](const std::string& name, const std::string& id) { s.label_names.insert(id, name); });
     }},
    {"member_ids",
     [](LegacySyncState& s, const json::Value& v) {
       // Not reversed, unlike label_ids: these entries already run from natural key to row id.
       each_text_entry(v, [&](const std::string& key, const std::string& id) { s.member_ids.insert(key, id); });
     }},
    {"outbox",
     [](LegacySyncState& s, const json::Value& v) {
       if (!v.is_array()) return;
       // File order is kept, so the operations stay in the sequence in which they were stored.
       for (const json::Value& e : v.as_array()) s.outbox.push_back(outbox_op(e));
     }},
    {"shadow",
     [](LegacySyncState& s, const json::Value& v) {
       if (!v.is_object()) return;
       // The map key is taken over as it is; entity and id come from inside the value and are not
       // checked against it.
       for (const json::Member& m : v.as_object())
         s.shadow.insert(m.key, ShadowRow{text_or_empty(m.value.find("entity")),
                                          text_or_empty(m.value.find("id")),
                                          object_or_empty(m.value.find("fields"))});
     }},
    {"snapshot",
     [](LegacySyncState& s, const json::Value& v) {
       if (v.is_object()) s.snapshot = snapshot_of(v);
     }},
};

}  // namespace

// The initialisers go by position, so the list must follow the order of the struct's members.
// Everything apart from the default meta starts empty.
LegacySyncState new_sync_meta_record() { return LegacySyncState{store::default_sync_meta(), {}, {}, {}, {}, {}, {}}; }

// ReauthRequired counts as past the confirmation too. States not named here give false, so a new
// state has to be added by hand if it belongs.
bool is_past_confirm(AccountState s) {
  return s == AccountState::Uploading || s == AccountState::Bootstrapping || s == AccountState::Synced ||
         s == AccountState::ReauthRequired;
}

store::StoreResult<LegacySyncState> read_sync_json(std::string_view text) {
  auto doc = parse_legacy_json(text, "sync.json");
  if (!doc) return err(std::move(doc).error());
  LegacySyncState s = new_sync_meta_record();
  // Valid JSON that is not an object, such as [], gives the default record and not an error.
  if (!doc->is_object()) return s;
  // The loop follows the table and not the document, so unknown keys are ignored and label_ids is
  // applied after label_names however the file orders them.
  for (const KeyRule& k : kKeys)
    if (const json::Value* v = doc->find(k.key)) k.apply(s, *v);
  return s;
}

}  // namespace bx::legacy
