#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <memory>

#include "base/utf8.h"

namespace bx::platform {

namespace {

namespace ks = keychain_status;

struct Failure {
  int32_t status;
  std::optional<std::string> message;
};

// A GError in the keychain's numbering, with the service's text after a
// short account of what it means here.
Failure failure_of(GError* e) {
  int32_t status = ks::kInternal;
  const char* what = "the Secret Service failed";
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) {
    status = ks::kUserCanceled;
    what = "the keyring prompt was dismissed";
  } else if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) {
    status = ks::kInteractionNotAllowed;
    what = "the keyring is locked";
  } else if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) {
    status = ks::kNoSuchKeychain;
    what = "the keyring has no default collection";
  } else if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) {
    status = ks::kNotAvailable;
    what = "no Secret Service is reachable";
  }
  // A locked keyring reads the same whatever the service adds.
  const bool locked = status == ks::kInteractionNotAllowed;
  Failure f{status, locked ? std::string(what) : std::string(what) + ": " + e->message};
  g_error_free(e);
  return f;
}

using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;
using ItemList = std::unique_ptr<GList, void (*)(GList*)>;

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

// The D-Bus texts of the attributes end at a NUL, so a service or account
// holding one would name another item. A scope is a constant of the
// program; its items name their attributes after it, since the service
// matches a search's attributes as a subset of an item's: an extra
// attribute would keep the scope's searches off the unscoped items, but
// not the other way round.
Result<Attributes, Failure> item_attributes(std::string_view service, std::string_view account,
                                            std::string_view scope) {
  if (service.find('\0') != std::string_view::npos || account.find('\0') != std::string_view::npos)
    return err(Failure{ks::kParam, std::string("a service or account holds a NUL character")});
  const std::string prefix = scope.empty() ? "" : std::string(scope) + ".";
  Attributes a(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free), &g_hash_table_unref);
  g_hash_table_insert(a.get(), g_strdup((prefix + "service").c_str()), g_strndup(service.data(), service.size()));
  g_hash_table_insert(a.get(), g_strdup((prefix + "account").c_str()), g_strndup(account.data(), account.size()));
  return a;
}

// The session's Secret Service, with a transfer session open; kept by
// libsecret once reached.
Result<SecretService*, Failure> service_proxy() {
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  if (!s) {
    Failure f = failure_of(e);
    f.status = ks::kNotAvailable;
    return err(std::move(f));
  }
  return s;
}

// An item carrying both attributes (it may carry more), or with `all` every
// such item, unlocked when the keyring allows it; an empty list when there
// is none. Items the keyring keeps locked are in the list: their secrets
// are not loaded and deleting them fails.
Result<ItemList, Failure> find_items(SecretService* s, GHashTable* attrs, bool load_secrets, bool all = false) {
  GError* e = nullptr;
  const auto flags = SecretSearchFlags(SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0) |
                                       (all ? SECRET_SEARCH_ALL : 0));
  GList* items = secret_service_search_sync(s, nullptr, attrs, flags, nullptr, &e);
  if (e) return err(failure_of(e));
  return ItemList(items, &free_items);
}

struct Session {
  SecretService* service;
  Attributes attrs;
};

Result<Session, Failure> open_session(std::string_view service, std::string_view account,
                                     std::string_view scope) {
  auto attrs = item_attributes(service, account, scope);
  if (!attrs) return err(std::move(attrs).error());
  auto s = service_proxy();
  if (!s) return err(std::move(s).error());
  return Session{*s, std::move(*attrs)};
}

std::string text_of(std::string_view op, const Failure& f) { return keychain_error_text(op, f.status, f.message); }

}  // namespace

std::string keychain_error_text(std::string_view operation, int32_t status,
                                const std::optional<std::string>& message) {
  const std::string number = std::to_string(status);
  return std::string(operation) + ": " + message.value_or("error code " + number) + " (" + number + ")";
}

Result<std::optional<std::string>, std::string> keychain_get(std::string_view service,
                                                             std::string_view account,
                                                             std::string_view scope) {
  constexpr std::string_view op = "keychain get";
  auto session = open_session(service, account, scope);
  if (!session) return err(text_of(op, session.error()));
  auto items = find_items(session->service, session->attrs.get(), true);
  g_object_unref(session->service);
  if (!items) return err(text_of(op, items.error()));
  if (!items->get()) return std::optional<std::string>();
  auto* item = static_cast<SecretItem*>(items->get()->data);
  SecretValue* value = secret_item_get_secret(item);
  if (!value) {
    // Found but not readable: the keyring stayed locked.
    return err(keychain_error_text(op, ks::kInteractionNotAllowed, std::string("the keyring is locked")));
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (auto bad = utf8_error_text(secret)) return err(std::move(*bad));
  return std::optional<std::string>(std::move(secret));
}

Result<void, std::string> keychain_set(std::string_view service, std::string_view account,
                                       std::string_view value, std::string_view scope) {
  constexpr std::string_view op = "keychain set";
  auto session = open_session(service, account, scope);
  if (!session) return err(text_of(op, session.error()));
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> secret(
      secret_value_new(value.data(), gssize(value.size()), "text/plain"), &secret_value_unref);
  auto items = find_items(session->service, session->attrs.get(), false);
  std::optional<Failure> failed;
  GError* e = nullptr;
  if (!items) {
    failed = items.error();
  } else if (items->get()) {
    // The item exists: replace its secret, as an update of a duplicate would.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    if (!secret_item_set_secret_sync(item, secret.get(), nullptr, &e)) failed = failure_of(e);
  } else {
    const std::string label(service);
    if (!secret_service_store_sync(session->service, nullptr, session->attrs.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), secret.get(), nullptr, &e))
      failed = failure_of(e);
  }
  g_object_unref(session->service);
  if (failed) return err(text_of(op, *failed));
  return Ok{};
}

Result<bool, std::string> keychain_delete(std::string_view service, std::string_view account,
                                         std::string_view scope) {
  constexpr std::string_view op = "keychain delete";
  auto session = open_session(service, account, scope);
  if (!session) return err(text_of(op, session.error()));
  // Every item of the pair, unlocked when the keyring allows it, deleted one
  // by one: clearing through the service skips locked items and answers
  // that there were none, so a sign-out would believe its tokens gone while
  // they stay. A locked item refuses its delete.
  auto items = find_items(session->service, session->attrs.get(), false, true);
  g_object_unref(session->service);
  if (!items) return err(text_of(op, items.error()));
  for (GList* i = items->get(); i; i = i->next) {
    GError* e = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(i->data), nullptr, &e))
      return err(text_of(op, failure_of(e)));
  }
  return items->get() != nullptr;
}

}  // namespace bx::platform
