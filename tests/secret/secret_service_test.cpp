#include "secret/secret_service.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config.hpp"
#include "secret/session_crypto.hpp"
#include "secret_store.hpp"
#include "support/private_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/tcp_trap.hpp"
#include "support/temp_dir.hpp"

namespace larkdesk {
namespace {

using testing::PrivateKeyring;
using testing::ScopedEnv;
using testing::TempDir;

// Test credentials; compared without printing them.
constexpr const char* kUser = "kr-user-0c41";
constexpr const char* kPass = "kr-pass \u00e9\u20ac-77";


// Turns the kind into text so that a failed EXPECT_EQ prints a readable name. There is no default
// branch, so a compiler can warn about a new enumerator; a value outside the listed ones falls
// through to "?".
std::string kind_name(SecretErrorKind k) {
  switch (k) {
    case SecretErrorKind::NoEntry: return "NoEntry";
    case SecretErrorKind::NoStorageAccess: return "NoStorageAccess";
    case SecretErrorKind::Other: return "Other";
  }
  return "?";
}

// GoogleTest builds a new fixture object for each test, so entries written by one test cannot be
// found by the next. The keyring is constructed as a member before SetUp runs, and the fatal
// assertion there keeps the test body from running against a keyring that did not start.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyring_.ok()) << keyring_.error(); }
  PrivateKeyring keyring_;
};

// The first store is destroyed at the end of the inner block, before the second one is made. The
// values read back therefore come from the service and not from state kept in the writing store.
TEST_F(KeyringTest, WritesAndReadsBothEntriesOverTheEncryptedTransport) {
  {
    SecretServiceStore store;
    ASSERT_TRUE(store.write("username", kUser));
    ASSERT_TRUE(store.write("password", kPass));
    EXPECT_EQ(store.session_algorithm(), kDhAlgorithm);
  }
  SecretServiceStore store;  // a new connection and session
  auto user = store.read("username");
  auto pass = store.read("password");
  ASSERT_TRUE(user) << user.error().description;
  ASSERT_TRUE(pass) << pass.error().description;
  // EXPECT_EQ would print both operands on failure and so put the credential in the test log.
  // Comparing inside EXPECT_TRUE reports only the message.
  EXPECT_TRUE(*user == kUser) << "username differs";
  EXPECT_TRUE(*pass == kPass) << "password differs";
  EXPECT_EQ(store.session_algorithm(), kDhAlgorithm);
}

// Each store writes one entry and reads the one written by the other, so both directions are
// covered. A transport that encoded the value wrongly but symmetrically would pass a round trip on
// its own and fail here.
TEST_F(KeyringTest, EncryptedAndPlainTransportsAgree) {
  // What one transport stores the other reads back: both match the service's own view.
  SecretServiceOptions plain_options;
  plain_options.encrypt = false;
  SecretServiceStore encrypted;
  SecretServiceStore plain(plain_options);
  ASSERT_TRUE(encrypted.write("username", kUser));
  ASSERT_TRUE(plain.write("password", kPass));
  auto a = plain.read("username");
  auto b = encrypted.read("password");
  // Both results must hold a value before the next line dereferences them.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == kUser && *b == kPass) << "a secret differs between transports";
  EXPECT_EQ(plain.session_algorithm(), "plain");
  EXPECT_EQ(encrypted.session_algorithm(), kDhAlgorithm);
}

// Three writes to one entry must leave one item. The empty string in the middle is an ordinary
// value: writing it has to succeed, and the entry must still be replaceable afterwards.
TEST_F(KeyringTest, WritingAgainReplacesTheSecret) {
  SecretServiceStore store;
  ASSERT_TRUE(store.write("password", "first-value"));
  ASSERT_TRUE(store.write("password", ""));
  ASSERT_TRUE(store.write("password", "second-value"));
  auto pass = store.read("password");
  ASSERT_TRUE(pass) << pass.error().description;  // a single item, not three
  EXPECT_TRUE(*pass == "second-value");
}

// The password is stored first, so the service is reachable and holds an item. The failure can
// then only concern the absent username, which separates NoEntry from NoStorageAccess.
TEST_F(KeyringTest, MissingEntryIsNoEntry) {
  SecretServiceStore store;
  ASSERT_TRUE(store.write("password", kPass));
  auto user = store.read("username");
  ASSERT_FALSE(user);
  EXPECT_EQ(kind_name(user.error().kind), "NoEntry");

  auto creds = load_credentials(std::nullopt, std::nullopt, store);
  ASSERT_FALSE(creds);
  // The expected text has three parts: a fixed prefix, the store's own description, and after the
  // dash a hint that tells the user what to do. Changing the wording in load_credentials breaks
  // this comparison.
  EXPECT_EQ(creds.error().text(),
            "Failed to load credentials: " + user.error().description +
                " \u2014 No credentials saved. Open Settings and enter your broker "
                "username/password.");
}

// With the username present, load_credentials gets past the first lookup and fails at the second
// one. That path has its own prefix and adds no hint, unlike the missing username above.
TEST_F(KeyringTest, MissingPasswordHasNoHint) {
  SecretServiceStore store;
  ASSERT_TRUE(store.write("username", kUser));
  auto creds = load_credentials(std::nullopt, std::nullopt, store);
  ASSERT_FALSE(creds);
  EXPECT_EQ(creds.error().text(),
            "Failed to load password from keyring: No matching entry found in secure storage");
}

// The first value goes to the "session" collection and the second to the default one. If the write
// looked for an old item only in its own collection, two items would match and the read would fail
// as in TwoMatchingItemsAreAnError.
TEST_F(KeyringTest, WritingReplacesTheEntryInAnotherCollection) {
  SecretServiceOptions in_session;
  in_session.collection_alias = "session";
  ASSERT_TRUE(SecretServiceStore(in_session).write("password", "first-value"));
  ASSERT_TRUE(SecretServiceStore().write("password", "second-value"));
  auto pass = SecretServiceStore().read("password");
  ASSERT_TRUE(pass) << pass.error().description;  // still one item
  EXPECT_TRUE(*pass == "second-value");
}

TEST_F(KeyringTest, TwoMatchingItemsAreAnError) {
  // A second item of the entry, in another collection, as another program might leave it: made
  // for another entry, then given this entry's attributes.
  SecretServiceOptions in_session;
  in_session.collection_alias = "session";
  ASSERT_TRUE(SecretServiceStore().write("username", kUser));
  // Writing "username" here would replace the existing entry, as the previous test shows. A
  // different name gets a second item into the other collection, and its attributes are changed
  // afterwards.
  ASSERT_TRUE(SecretServiceStore(in_session).write("spare", kUser));
  // The attribute called "username" holds the entry name, so searching for the value "spare" finds
  // the item just written.
  const std::string found = keyring_.dbus_send(
      "--dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.SearchItems "
      "dict:string:string:service,larkdesk,username,spare,target,default");
  const size_t at = found.find("/org/freedesktop/secrets/collection/session/");
  // Without a match, the substr call below would throw for a start position of npos; the assertion
  // shows the reply instead.
  ASSERT_NE(at, std::string::npos) << found;
  // The reply puts the object path in quotes. The path starts at the match and ends before the
  // next quote, so the length is the quote's position minus the start.
  const std::string spare = found.substr(at, found.find('"', at) - at);
  // Setting the property replaces the whole dictionary, so all three attributes are given and not
  // just the changed one. The angle brackets are GVariant text syntax for a variant, which is the
  // type Properties.Set takes.
  keyring_.gdbus_call("--dest org.freedesktop.secrets --object-path " + spare +
                      " --method org.freedesktop.DBus.Properties.Set org.freedesktop.Secret.Item "
                      "Attributes \"<{'service': 'larkdesk', 'username': 'username', "
                      "'target': 'default'}>\"");
  auto user = SecretServiceStore().read("username");
  ASSERT_FALSE(user);
  EXPECT_EQ(kind_name(user.error().kind), "Other");
  EXPECT_EQ(user.error().description,
            "Platform secure storage failure: the entry is matched by 2 items");
  // A write cannot make the entry readable again, so it fails the same way instead of
  // reporting a success that the next read would contradict.
  auto written = SecretServiceStore().write("username", kUser);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().description,
            "Platform secure storage failure: the entry is matched by 2 items");
}

// The item is written while the collection is open, then the collection is locked from outside the
// store. Reading and writing both need an unlock that does not come, and both must report missing
// access, not a missing entry.
TEST_F(KeyringTest, LockedCollectionThatCannotBeUnlockedIsNoStorageAccess) {
  ASSERT_TRUE(SecretServiceStore().write("username", kUser));
  keyring_.dbus_send(
      "--dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login");
  // Nobody can answer the unlock prompt on this bus.
  SecretServiceOptions options;
  // The unlock prompt stays unanswered, so this limit decides how long the store waits for it.
  options.prompt_timeout = std::chrono::seconds(3);
  SecretServiceStore store(options);
  auto user = store.read("username");
  ASSERT_FALSE(user);
  EXPECT_EQ(kind_name(user.error().kind), "NoStorageAccess") << user.error().description;
  // The same store is used again after the failed read, so a timed-out prompt must not leave it in
  // a state where the write appears to succeed.
  auto written = store.write("password", kPass);
  ASSERT_FALSE(written);
  EXPECT_EQ(kind_name(written.error().kind), "NoStorageAccess") << written.error().description;
}

// The successful write shows that the store had a working session before the keyring stopped. The
// read then goes through a store whose peer has disappeared, which differs from a store that never
// found a service.
TEST_F(KeyringTest, ServiceLeavingTheBusIsNoStorageAccess) {
  SecretServiceStore store;
  ASSERT_TRUE(store.write("username", kUser));
  keyring_.stop_keyring();
  auto user = store.read("username");
  ASSERT_FALSE(user);
  EXPECT_EQ(kind_name(user.error().kind), "NoStorageAccess") << user.error().description;
}

// Loading a configuration file with plain credentials has to store them in the keyring and remove
// them from the file, keeping the other settings.
TEST_F(KeyringTest, ConfigurationCredentialsMoveIntoTheKeyring) {
  TempDir dir;
  const auto path = dir / "config.toml";
  testing::write_text(path, std::string("[broker]\nbase_url = \"https://m.example\"\nusername = \"") +
                                kUser + "\"\npassword = \"" + kPass + "\"\n");
  {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The store is created after the output capture has started, so anything printed while
    // connecting is captured too.
    SecretServiceStore store;
    std::vector<std::string> warnings;
    auto config = Config::load(path, store, warnings);
    // Both captures are ended before the first assertion, so that failure messages reach the real
    // output streams.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->broker.base_url, "https://m.example");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    // libdbus prints its own warnings to standard error, past our diagnostics: none may appear.
    EXPECT_TRUE(out.empty() && err.empty()) << "loading printed something";
  }
  const std::string saved = testing::read_text(path);
  // The search is for the key names, so a line left behind with an empty value would fail as well.
  EXPECT_EQ(saved.find("username"), std::string::npos);
  EXPECT_EQ(saved.find("password"), std::string::npos);
  EXPECT_NE(saved.find("https://m.example"), std::string::npos);

  // A new store is used, so the credentials have to come out of the keyring, with no overrides
  // passed in.
  SecretServiceStore store;
  auto creds = load_credentials(std::nullopt, std::nullopt, store);
  ASSERT_TRUE(creds) << creds.error().to_string();
  EXPECT_TRUE(creds->username == kUser && creds->password == kPass) << "credentials differ";
}

// The bus itself runs, but BusOnly leaves it without a secret service. Connecting works and the
// request fails, which must give the same error kind as an unreachable bus.
TEST(NoSecretService, EmptyBusGivesTheNoBackendHint) {
  PrivateKeyring bus(PrivateKeyring::Mode::BusOnly);
  ASSERT_TRUE(bus.ok()) << bus.error();
  SecretServiceStore store;
  auto user = store.read("username");
  ASSERT_FALSE(user);
  EXPECT_EQ(kind_name(user.error().kind), "NoStorageAccess") << user.error().description;
  auto written = store.write("username", kUser);
  ASSERT_FALSE(written);
  EXPECT_EQ(kind_name(written.error().kind), "NoStorageAccess");

  auto creds = load_credentials(std::nullopt, std::nullopt, store);
  ASSERT_FALSE(creds);
  const std::string& text = creds.error().text();
  // Calling rfind with position 0 can match only at the very start, so this is a prefix test that
  // does not search the rest of the text.
  EXPECT_EQ(text.rfind("Failed to load credentials: ", 0), 0u) << text;
  EXPECT_NE(text.find(" \u2014 No keyring backend available."), std::string::npos) << text;
}

// The address leads to a socket that does not exist, so a connection attempt would fail. When both
// values are supplied, load_credentials must return them without asking the store.
TEST(NoSecretService, RunTimeCredentialsNeedNoBus) {
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/larkdesk-bus");
  BrokerConfig broker;
  broker.session_username = "rt-user";
  broker.session_password = "rt-pass";
  SecretServiceStore store;
  auto creds = load_credentials(broker.session_username, broker.session_password, store);
  ASSERT_TRUE(creds);
  EXPECT_EQ(store.session_algorithm(), "");  // never connected
}

// A Unix socket that takes connections into its backlog and never answers them.
class SilentUnixSocket {
 public:
  explicit SilentUnixSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // The copy above is cut to fit sun_path, so the length check has to come first: otherwise a
    // long path would be bound under a shortened name. On Linux sun_path has 108 bytes, so 107
    // characters plus the terminator fit and 108 are refused. The && chain also skips bind and
    // listen after an earlier failure.
    ok_ = path.size() < sizeof a.sun_path && fd_ >= 0 &&
          ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~SilentUnixSocket() { ::close(fd_); }
  SilentUnixSocket(const SilentUnixSocket&) = delete;
  SilentUnixSocket& operator=(const SilentUnixSocket&) = delete;
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Reads "username" with a 300 ms call limit on a thread of its own, so that a hang fails the
// test instead of the run: nothing when the read has not ended after `guard`.
std::optional<SecretResult<std::string>> read_within(std::chrono::seconds guard) {
  SecretServiceOptions options;
  options.call_timeout = std::chrono::milliseconds(300);
  // The promise is shared with the thread because this function may return first. If the guard
  // runs out, the thread's copy of the pointer keeps the promise alive until set_value is done.
  auto result = std::make_shared<std::promise<SecretResult<std::string>>>();
  auto done = result->get_future();
  // The thread is detached because joining it would wait for the very hang that the guard is meant
  // to catch.
  std::thread([result, options] {
    result->set_value(SecretServiceStore(options).read("username"));
  }).detach();
  // An empty optional means that the read did not finish. A read that finished with an error comes
  // back as a filled optional holding that error, so callers check two levels.
  if (done.wait_for(guard) != std::future_status::ready) return std::nullopt;
  return done.get();
}

// A bus that authenticates every connection (EXTERNAL) and then answers nothing, not even the
// Hello every client must send first.
class MuteBus {
 public:
  explicit MuteBus(const std::string& path) : socket_(path) {
    // The thread starts in the constructor body, when all members are initialised, including the
    // two flags declared after thread_. Starting it in the initialiser list would let serve() read
    // the flags too early.
    thread_ = std::thread([this] { serve(); });
  }
  // The join happens in the destructor body, before the members are destroyed, so serve() does not
  // use a closed listening socket. The loop sees the flag after its current poll, which lasts at
  // most 20 ms.
  ~MuteBus() {
    stop_ = true;
    thread_.join();
  }
  MuteBus(const MuteBus&) = delete;
  MuteBus& operator=(const MuteBus&) = delete;
  bool ok() const { return socket_.ok(); }
  bool authenticated() const { return authenticated_; }

 private:
  void serve() {
    int c = -1;
    std::string in;
    while (!stop_) {
      // Watches the listening socket until a client is accepted, and from then on only that
      // client. One connection is served in the lifetime of the object.
      pollfd p{c < 0 ? socket_.fd() : c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (c < 0) {
        c = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      char buf[512];
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      // Input is still read and dropped after authentication, so the client sees an open, silent
      // connection and not a closed one.
      if (authenticated_) continue;  // Hello and anything after it: no answer
      in.append(buf, static_cast<size_t>(n));
      // Takes complete lines off the front of the buffer. A line cut by the read boundary stays in
      // the buffer until the next read completes it.
      for (size_t end; (end = in.find("\r\n")) != std::string::npos; in.erase(0, end + 2)) {
        const std::string line = in.substr(0, end);
        std::string answer;
        // A D-Bus client sends a zero byte before its first command, so this line does not start
        // with "AUTH" and has to be searched, not compared.
        if (line.find("AUTH EXTERNAL") != std::string::npos)
          answer = "OK 0123456789abcdef0123456789abcdef\r\n";
        else if (line == "NEGOTIATE_UNIX_FD")
          answer = "AGREE_UNIX_FD\r\n";
        else if (line == "BEGIN")
          authenticated_ = true;
        else
          answer = "ERROR\r\n";
        if (!answer.empty() && ::write(c, answer.data(), answer.size()) < 0) break;
      }
    }
    if (c >= 0) ::close(c);
  }

  SilentUnixSocket socket_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Set by the serving thread and read by the test thread, hence atomic.
  std::atomic<bool> authenticated_{false};
};

// Runs the same check over TCP and over a Unix socket. Both listeners let the connection be
// established, so only the store's own time limit can end the wait.
TEST(NoSecretService, BusThatNeverAuthenticatesIsNoStorageAccess) {
  test::TcpTrap silent_tcp;  // accepts the connection, then answers nothing
  TempDir runtime;
  SilentUnixSocket silent_user_bus((runtime / "bus").string());
  ASSERT_TRUE(silent_user_bus.ok());
  struct Case {
    const char* name;
    // With no value the store has to fall back to the socket named "bus" in XDG_RUNTIME_DIR, where
    // the silent socket listens.
    std::optional<std::string> address;  // DBUS_SESSION_BUS_ADDRESS
  };
  for (const Case& c : {Case{"address in the environment",
                             "tcp:host=127.0.0.1,port=" + std::to_string(silent_tcp.port())},
                        Case{"the user's bus in XDG_RUNTIME_DIR", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    // The guard is far above the 300 ms limit, so a slow machine does not fail the test while a
    // real hang does.
    auto read = read_within(std::chrono::seconds(60));
    ASSERT_TRUE(read) << "the read still waits for the bus";
    const auto& user = *read;
    ASSERT_FALSE(user);
    EXPECT_EQ(kind_name(user.error().kind), "NoStorageAccess") << user.error().description;
    // The text names the limit set in read_within, which shows that the configured call timeout
    // ended the wait and not some other failure.
    EXPECT_NE(user.error().description.find("did not authenticate the connection within 300 ms"),
              std::string::npos)
        << user.error().description;
  }
  // The first case must connect exactly once, without retrying, and the second must not go to the
  // TCP address at all.
  EXPECT_EQ(silent_tcp.connections(), 1);
}

TEST(NoSecretService, BusThatNeverRegistersTheConnectionIsNoStorageAccess) {
  TempDir dir;
  const std::string path = (dir / "bus").string();
  MuteBus bus(path);
  ASSERT_TRUE(bus.ok());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
  // libdbus's own registration would wait 25 s for the answer to Hello.
  auto read = read_within(std::chrono::seconds(15));
  ASSERT_TRUE(read) << "the read still waits for the bus";
  const auto& user = *read;
  ASSERT_FALSE(user);
  EXPECT_EQ(kind_name(user.error().kind), "NoStorageAccess") << user.error().description;
  // Proves that the failure came after authentication, so this test does not merely repeat the one
  // above.
  EXPECT_TRUE(bus.authenticated());
}

TEST(NoSecretService, UnreachableBusIsNoStorageAccess) {
  TempDir empty_runtime;
  struct Case {
    const char* name;
    std::optional<std::string> address;
  };
  for (const Case& c : {Case{"socket missing", "unix:path=/nonexistent/larkdesk-bus"},
                        Case{"no address", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    // Without DISPLAY, libdbus cannot use X11 autolaunch to find or start a bus when no address is
    // given.
    ScopedEnv display("DISPLAY", std::nullopt);
    // The directory is empty, so the fallback to the user's bus finds no socket either.
    ScopedEnv runtime("XDG_RUNTIME_DIR", empty_runtime.path().string());
    SecretServiceStore store;
    auto user = store.read("username");
    ASSERT_FALSE(user);
    EXPECT_EQ(kind_name(user.error().kind), "NoStorageAccess") << user.error().description;
    // The process is still alive and a second call fails the same way.
    EXPECT_FALSE(store.write("username", kUser));
  }
}

}  // namespace
}  // namespace larkdesk
