/*
 * Checks where load_credentials takes the username and password from: the run-time pair if both
 * are given, otherwise the secret store for both. MemorySecretStore is filled with entries or
 * planted errors and counts its reads, so the tests can tell which way was taken. Failures are
 * compared as whole config errors, hints included.
 */
#include <gtest/gtest.h>

#include "config.hpp"
#include "secret_store.hpp"
#include "support/memory_secret_store.hpp"

namespace larkdesk {
namespace {

using testing::MemorySecretStore;

constexpr const char* kUser = "store-user-51";
constexpr const char* kPass = "store-pass-51";

TEST(LoadCredentials, RunTimePairBypassesTheStore) {
  BrokerConfig b;
  b.session_username = "rt-user";
  // An empty password still counts as given; what matters is that it is present.
  b.session_password = "";
  MemorySecretStore store;
  // If the store were asked after all, this error would fail the load.
  store.read_errors["username"] = {SecretErrorKind::NoStorageAccess, "unreachable"};
  auto c = load_credentials(b.session_username, b.session_password, store);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->username == "rt-user" && c->password.empty());
  EXPECT_EQ(store.reads, 0);
}

TEST(LoadCredentials, HalfARunTimePairReadsBothFromTheStore) {
  // Each half is tried alone. The store holds other values than "rt-value", so a mixed pair would
  // be noticed.
  for (bool user_given : {true, false}) {
    SCOPED_TRACE(user_given ? "only session_username" : "only session_password");
    BrokerConfig b;
    (user_given ? b.session_username : b.session_password) = "rt-value";
    MemorySecretStore store;
    store.entries = {{"username", kUser}, {"password", kPass}};
    auto c = load_credentials(b.session_username, b.session_password, store);
    ASSERT_TRUE(c) << c.error().to_string();
    // Compared as a single bool, so a failure prints the expression and not the credentials.
    EXPECT_TRUE(c->username == kUser && c->password == kPass) << "credentials differ";
    EXPECT_EQ(store.reads, 2);
  }
}

TEST(LoadCredentials, EmptySecretsAreUsed) {
  MemorySecretStore store;
  // An entry that exists but is empty is a found secret, not a missing one.
  store.entries = {{"username", ""}, {"password", ""}};
  auto c = load_credentials(std::nullopt, std::nullopt, store);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->username.empty() && c->password.empty());
}

TEST(LoadCredentials, FailureTexts) {
  const std::string no_access_hint =
      "No keyring backend available. Make sure gnome-keyring-daemon (or another Secret Service "
      "provider) is running and that larkdesk-cli was built with secret-store support.";
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> entries;
    std::map<std::string, SecretError, std::less<>> errors;
    std::string text;
  };
  // Username failures end in a hint chosen by the kind of error, while password failures give only
  // the reason. In the first case the password is in the store, yet the missing username already
  // decides the result.
  const Case cases[] = {
      {"no username entry",
       {{"password", kPass}},
       {},
       "Failed to load credentials: No matching entry found in secure storage \u2014 No "
       "credentials saved. Open Settings and enter your broker username/password."},
      {"no storage access",
       {},
       {{"username", {SecretErrorKind::NoStorageAccess, "bus gone"}}},
       "Failed to load credentials: bus gone \u2014 " + no_access_hint},
      {"other failure",
       {},
       {{"username", {SecretErrorKind::Other, "2 matching items"}}},
       "Failed to load credentials: 2 matching items \u2014 Check that your OS keyring service is "
       "running."},
      {"no password entry",
       {{"username", kUser}},
       {},
       "Failed to load password from keyring: No matching entry found in secure storage"},
      {"password unreadable",
       {{"username", kUser}},
       {{"password", {SecretErrorKind::NoStorageAccess, "locked"}}},
       "Failed to load password from keyring: locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySecretStore store;
    // A fresh store per case keeps the entries and errors of one case out of the next.
    store.entries = c.entries;
    store.read_errors = c.errors;
    auto r = load_credentials(std::nullopt, std::nullopt, store);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::config(c.text));
  }
}

}  // namespace
}  // namespace larkdesk
