/*
 * Drives the keychain calls against a live Secret Service, and beside them checks failures that
 * need none. The fixture gives each test a service name of its own, so tests sharing a keyring do
 * not find one another's items. Where the calls' own answers are not evidence enough, a test goes
 * to libsecret directly, to count a stored item's attributes or to lock the collection. The locked
 * keyring and the unreachable bus are each tried in a separate process, because either state would
 * spoil the tests around it.
 */
#include "platform/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>

namespace bx::platform {
namespace {

// These need a Secret Service: scripts/with-secret-service.sh provides a
// private one and sets BX_SECRET_SERVICE; elsewhere they are skipped.
class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("BX_SECRET_SERVICE")) GTEST_SKIP() << "no private Secret Service (run through scripts/with-secret-service.sh)";
  }
  // The process id keeps parallel runs apart and the test's name keeps tests within a run apart,
  // as in a name ending ".4242.TheEmptyTextIsAValue". The fixture is built after the current test
  // is set, so the test info is there to read.
  const std::string service = "com.brenvox.app.test." + std::to_string(getpid()) + "." +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(Keychain, SetGetReplaceDelete) {
  EXPECT_EQ(keychain_get(service, "alice").value(), std::nullopt);
  ASSERT_TRUE(keychain_set(service, "alice", "first"));
  // Shares the service with alice, so only the account tells the two items apart; replacing and
  // deleting alice's must leave this one alone.
  ASSERT_TRUE(keychain_set(service, "bob", "other"));
  EXPECT_EQ(keychain_get(service, "alice").value(), "first");
  // The item exists by now, so this set replaces its secret instead of storing a new item. The
  // three escaped bytes are one UTF-8 character, which has to come back whole.
  ASSERT_TRUE(keychain_set(service, "alice", "second \xE2\x82\xAC"));
  EXPECT_EQ(keychain_get(service, "alice").value(), "second \xE2\x82\xAC");
  EXPECT_EQ(keychain_get(service, "bob").value(), "other");
  EXPECT_EQ(keychain_delete(service, "alice").value(), true);
  // A delete that finds nothing is a success with the answer false, not an error.
  EXPECT_EQ(keychain_delete(service, "alice").value(), false);
  EXPECT_EQ(keychain_get(service, "alice").value(), std::nullopt);
  EXPECT_EQ(keychain_delete(service, "bob").value(), true);
}

TEST_F(Keychain, TheEmptyTextIsAValue) {
  ASSERT_TRUE(keychain_set(service, "k", ""));
  // An optional holding an empty string differs from nullopt, so this fails if an empty secret is
  // taken for a missing item.
  EXPECT_EQ(keychain_get(service, "k").value(), std::string());
  EXPECT_TRUE(keychain_delete(service, "k").value());
}

TEST_F(Keychain, StoredBytesThatAreNotUtf8GiveTheDecoderText) {
  // Storing does not check the bytes, only reading does. "ok" fills indexes 0 and 1, so the byte
  // that can start no UTF-8 sequence is reported at index 2.
  ASSERT_TRUE(keychain_set(service, "k", "ok\xFF"));
  auto got = keychain_get(service, "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "invalid utf-8 sequence of 1 bytes from index 2");
  // Deleting searches without loading secrets, so an undecodable value can still be removed.
  EXPECT_TRUE(keychain_delete(service, "k").value());
}

TEST_F(Keychain, ItemsCarryExactlyServiceAndAccount) {
  ASSERT_TRUE(keychain_set(service, "k", "v"));
  // The table has no free functions: it borrows the literal and the bytes of `service`, which must
  // outlive it.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer)service.c_str());
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  ASSERT_NE(s, nullptr);
  // Without SECRET_SEARCH_ALL the search gives at most one item, and a length of 1 would prove
  // nothing about duplicates.
  GList* items = secret_service_search_sync(s, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &e);
  ASSERT_EQ(g_list_length(items), 1u);
  GHashTable* found = secret_item_get_attributes(static_cast<SecretItem*>(items->data));
  // The keyring daemon may report the item's type as "xdg:schema" of its own.
  g_hash_table_remove(found, "xdg:schema");
  // The search already matched "service" and the next line checks "account", so a size of 2 leaves
  // no room for a further attribute.
  EXPECT_EQ(g_hash_table_size(found), 2u);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(found, "account")), "k");
  g_hash_table_unref(found);
  g_list_free_full(items, g_object_unref);
  g_object_unref(s);
  g_hash_table_unref(attrs);
  EXPECT_TRUE(keychain_delete(service, "k").value());
}

// A scope's items and the unscoped ones never meet, whichever was written
// first: the Secret Service matches attributes as a subset, so the scoped
// items share no attribute name with the others.
TEST_F(Keychain, AScopeAndTheUnscopedNeverSeeEachOthersItems) {
  const std::string scope = "bx-tests";
  for (const bool scoped_first : {false, true}) {
    const std::string first = scoped_first ? scope : "", second = scoped_first ? "" : scope;
    SCOPED_TRACE(scoped_first ? "the scoped item first" : "the unscoped item first");
    ASSERT_TRUE(keychain_set(service, "refresh", "mine", first));
    // Only the first item exists here, so a get or delete from the other side has to miss it; a
    // match would return "mine" or remove it.
    EXPECT_EQ(keychain_get(service, "refresh", second).value(), std::nullopt);
    EXPECT_EQ(keychain_delete(service, "refresh", second).value(), false);
    ASSERT_TRUE(keychain_set(service, "refresh", "theirs", second));
    EXPECT_EQ(keychain_get(service, "refresh", first).value(), "mine");
    EXPECT_EQ(keychain_get(service, "refresh", second).value(), "theirs");
    EXPECT_EQ(keychain_delete(service, "refresh", second).value(), true);
    EXPECT_EQ(keychain_get(service, "refresh", first).value(), "mine");
    EXPECT_EQ(keychain_delete(service, "refresh", first).value(), true);
  }
}

// Locking the session's keyring would fail the keychain tests that run
// beside this one, so the locked case runs in a keyring of its own: this
// program again, inside a private session of its own.
TEST_F(Keychain, ALockedKeyringKeepsItsItemsAndSaysSo) {
  // The outer pass only starts the program again and checks its exit status; the variable sends
  // the inner pass on to the real test below.
  if (!std::getenv("BX_KEYCHAIN_LOCKED_CASE")) {
    const char* data = std::getenv("BX_TESTDATA");
    const std::string script =
        data ? std::string(data) + "/../../../scripts/with-secret-service.sh" : "scripts/with-secret-service.sh";
    char self[4096] = {};
    // readlink adds no terminator, so the buffer starts zeroed and its last byte is held back.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The filter spells out this test's name and has to change with it, or the inner run would not
    // reach this test.
    const std::string command = "env -u BX_SECRET_SERVICE_BUS BX_KEYCHAIN_LOCKED_CASE=1 '" + script + "' '" + self +
                                "' --gtest_filter=Keychain.ALockedKeyringKeepsItsItemsAndSaysSo >&2";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return;
  }
  ASSERT_TRUE(keychain_set(service, "refresh", "r1"));
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &e);
  ASSERT_NE(s, nullptr);
  SecretCollection* login = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                             nullptr, &e);
  ASSERT_NE(login, nullptr);
  // The list only borrows the collection: g_list_free drops the node, and the reference is
  // released at the end of the test.
  GList* objects = g_list_append(nullptr, login);
  ASSERT_EQ(secret_service_lock_sync(s, objects, nullptr, nullptr, &e), 1);
  g_list_free(objects);

  const std::string locked = ": the keyring is locked (-25308)";
  // The two calls reach the same text by different ways: the delete is refused by the service,
  // while the get finds the item but no loaded secret.
  auto deleted = keychain_delete(service, "refresh");
  EXPECT_EQ(deleted ? "deleted" : deleted.error(), "keychain delete" + locked);
  auto got = keychain_get(service, "refresh");
  EXPECT_EQ(got ? "read" : got.error(), "keychain get" + locked);
  // The item is still there.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer)service.c_str());
  // This search does not ask for unlocking, so it lists the item while the keyring stays locked.
  GList* items = secret_service_search_sync(s, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &e);
  EXPECT_EQ(g_list_length(items), 1u);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(login);
  g_object_unref(s);
}

// A NUL would cut the attribute short and name another item.
TEST(KeychainTexts, ANulInTheNameIsABadParameter) {
  // The explicit length keeps the NUL and what follows in the string. Names are checked before the
  // service is contacted, so no keyring is needed.
  auto got = keychain_get("com.brenvox.app", std::string("a\0b", 3));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "keychain get: a service or account holds a NUL character (-50)");
  EXPECT_EQ(keychain_error_text("keychain set", -1234, std::nullopt), "keychain set: error code -1234 (-1234)");
}

// The session bus is reached once per process, so this runs in a fresh one.
TEST(KeychainTexts, NoReachableServiceIsAKeychainError) {
  // This style runs the program anew for the death test instead of only forking, so the child
  // inherits no bus connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation in the child would not reach the parent, so the exit code carries the
  // result. The middle of each message is the library's own text, so only its ends are compared.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bx-bus", 1);
        auto got = keychain_get("com.brenvox.app", "k");
        auto set = keychain_set("com.brenvox.app", "k", "v");
        const bool ok = !got && got.error().rfind("keychain get: no Secret Service is reachable: ", 0) == 0 &&
                        got.error().ends_with(" (-25291)") && !set &&
                        set.error().rfind("keychain set: no Secret Service is reachable: ", 0) == 0;
        if (!ok) fprintf(stderr, "%s\n", got ? "found" : got.error().c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bx::platform
