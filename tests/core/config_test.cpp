#include "config.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "base_url.hpp"
#include "support/memory_secret_store.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace larkdesk {
namespace {

using testing::MemorySecretStore;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Test credentials; compared without printing them.
constexpr const char* kUser = "trader-7f3a";
constexpr const char* kPass = "pw-e91c0b";

/// Config::load for the tests that do not read its warnings.
Result<Config> load_config(const std::optional<fs::path>& path, SecretStore& store) {
  std::vector<std::string> warnings;
  return Config::load(path, store, warnings);
}

class ConfigFile : public ::testing::Test {
 protected:
  Result<Config> load_text(std::string_view text) {
    write_text(path_, text);
    return load_config(path_, store_);
  }

  TempDir dir_;
  fs::path path_ = dir_ / "config.toml";
  MemorySecretStore store_;
};

TEST_F(ConfigFile, OnlyBaseUrlGivesEveryDefault) {
  auto c = load_text("[broker]\nbase_url = \"https://demo.example\"\n");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->broker.broker_type, BrokerType::Dxtrade);
  EXPECT_EQ(c->broker.base_url, "https://demo.example");
  EXPECT_EQ(c->broker.gateway_address, std::nullopt);
  EXPECT_EQ(c->broker.client_id, std::nullopt);
  EXPECT_EQ(c->broker.session_username, std::nullopt);
  EXPECT_EQ(c->account.id, std::nullopt);
  EXPECT_FALSE(c->account.allow_live);
  EXPECT_EQ(c->tui.refresh_ms, 100u);
  EXPECT_EQ(c->tui.debug_log, std::nullopt);
  EXPECT_EQ(c->hotkeys, default_hotkeys());
  EXPECT_EQ(c->theme, std::nullopt);
  EXPECT_EQ(store_.writes, 0);
}

TEST(ExampleConfig, LoadsWithTheDefaults) {
  MemorySecretStore store;
  auto c = load_config(fs::path(LARKDESK_SOURCE_DIR) / "config.example.toml", store);
  ASSERT_TRUE(c) << c.error().to_string();
  Config expected;
  expected.broker.base_url = c->broker.base_url;
  EXPECT_TRUE(*c == expected);
  EXPECT_EQ(store.writes, 0);
}

TEST(DefaultHotkeys, SixBindingsInOrder) {
  std::vector<HotkeyBinding> expected = {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(default_hotkeys(), expected);
}

TEST(BrokerTypeNames, DisplayAndToml) {
  EXPECT_STREQ(display_name(BrokerType::Dxtrade), "Dxtrade");
  EXPECT_STREQ(display_name(BrokerType::Ibkr), "Ibkr");
  EXPECT_STREQ(toml_name(BrokerType::Dxtrade), "dxtrade");
  EXPECT_STREQ(toml_name(BrokerType::Ibkr), "ibkr");
}

TEST_F(ConfigFile, EveryKeyIsRead) {
  auto c = load_text(R"(theme = "dark"
unknown_top = 1

[broker]
broker_type = "ibkr"
base_url = "https://x.example"
gateway_address = "127.0.0.1:4002"
client_id = -7
extra = { nested = true }

[account]
id = "D123"
allow_live = true

[tui]
refresh_ms = 250
debug_log = "/tmp/tui.log"

[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = -0.25
colour = "red"

[[hotkeys]]
key = "F2"
action = "cancel_all"

[unknown_table]
x = 1
)");
  ASSERT_TRUE(c) << c.error().to_string();
  Config expected;
  expected.broker.broker_type = BrokerType::Ibkr;
  expected.broker.base_url = "https://x.example";
  expected.broker.gateway_address = "127.0.0.1:4002";
  expected.broker.client_id = -7;
  expected.account = {"D123", true};
  expected.tui = {250, "/tmp/tui.log"};
  expected.hotkeys = {{"F1", "limit_buy", 3.0, -0.25}, {"F2", "cancel_all", {}, {}}};
  expected.theme = "dark";
  EXPECT_TRUE(*c == expected);
}

TEST_F(ConfigFile, EmptyHotkeysArrayStaysEmpty) {
  auto c = load_text("hotkeys = []\n[broker]\nbase_url = \"https://u.example\"\n");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->hotkeys.empty());
}

TEST_F(ConfigFile, BadFilesFailToParse) {
  struct Case {
    const char* name;
    const char* text;
    const char* mentions;  // a key or value the message must name
  };
  const Case cases[] = {
      {"no base_url", "[broker]\nbroker_type = \"dxtrade\"\n", "base_url"},
      {"no base_url for ibkr", "[broker]\nbroker_type = \"ibkr\"\n", "base_url"},
      {"no broker table", "theme = \"x\"\n", "broker"},
      {"broker not a table", "broker = 5\n", "broker"},
      {"upper-case broker type", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n", "IBKR"},
      {"broker type not text", "[broker]\nbroker_type = 1\nbase_url = \"u\"\n", "broker_type"},
      {"duplicate key", "[broker]\nbase_url = \"a\"\nbase_url = \"b\"\n", "base_url"},
      {"duplicate table", "[broker]\nbase_url = \"a\"\n[broker]\nclient_id = 1\n", "broker"},
      {"base_url not text", "[broker]\nbase_url = 5\n", "base_url"},
      {"client_id past 32 bits", "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
       "client_id"},
      {"client_id a float", "[broker]\nbase_url = \"u\"\nclient_id = 1.5\n", "client_id"},
      {"negative refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n", "refresh_ms"},
      {"allow_live text", "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
       "allow_live"},
      {"hotkeys a table", "[broker]\nbase_url = \"u\"\n[hotkeys]\nkey = \"a\"\n", "hotkeys"},
      {"hotkey without action", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"a\"\n", "action"},
      {"quantity text",
       "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"a\"\naction = \"b\"\nquantity = \"1\"\n",
       "quantity"},
      {"theme a number", "theme = 3\n[broker]\nbase_url = \"u\"\n", "theme"},
      {"syntax", "[broker\nbase_url = \"u\"\n", "line 1"},
      {"username not text", "[broker]\nbase_url = \"u\"\nusername = 1\n", "username"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Config);
    const std::string prefix = "Failed to parse " + path_.string() + ": ";
    EXPECT_EQ(r.error().text().rfind(prefix, 0), 0u) << r.error().text();
    EXPECT_NE(r.error().text().find(c.mentions), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(store_.writes, 0);
}

TEST_F(ConfigFile, EveryPrefixOfAFileLoadsOrFailsCleanly) {
  const std::string full = R"(theme = "t"
[broker]
broker_type = "ibkr"
base_url = "https://x.example"
client_id = 12
[account]
id = "A"
[[hotkeys]]
key = "k"
action = "a"
quantity = 1.5
)";
  for (size_t n = 0; n <= full.size(); ++n) {
    auto r = load_text(full.substr(0, n));
    if (!r) {
      EXPECT_EQ(r.error().text().rfind("Failed to parse ", 0), 0u) << r.error().text();
    }
  }
}

TEST_F(ConfigFile, MissingFileNamesTheExample) {
  auto r = load_config(path_, store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "config error: Config file not found: " + path_.string() +
                                       ". Copy config.example.toml to " + path_.string());
}

TEST_F(ConfigFile, UnreadableFiles) {
  struct Case {
    const char* name;
    fs::path path;
  };
  fs::create_directory(dir_ / "a-directory");
  write_text(dir_ / "latin1.toml", "[broker]\nbase_url = \"caf\xe9\"\n");
  for (const Case& c :
       {Case{"directory", dir_ / "a-directory"}, Case{"not UTF-8", dir_ / "latin1.toml"}}) {
    SCOPED_TRACE(c.name);
    auto r = load_config(c.path, store_);
    ASSERT_FALSE(r);
    const std::string prefix = "Failed to read " + c.path.string() + ": ";
    EXPECT_EQ(r.error().text().rfind(prefix, 0), 0u) << r.error().text();
    EXPECT_GT(r.error().text().size(), prefix.size());
  }
}

TEST_F(ConfigFile, DevicesFifosAndHugeFilesFailAtOnce) {
  const fs::path fifo = dir_ / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = dir_ / "huge.toml";
  write_text(huge, "[broker]\nbase_url = \"https://x.example\"\n# " +
                       std::string(2 * 1024 * 1024, 'x') + "\n");
  struct Case {
    const char* name;
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {"zero device", "/dev/zero", "not a regular file"},
      {"FIFO without a writer", fifo, "not a regular file"},
      {"over 1 MiB", huge, "the file is larger than 1024 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_config(c.path, store_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::config("Failed to read " + c.path.string() + ": " + c.reason));
  }
}

TEST(BaseUrl, AcceptedAndRefusedAddresses) {
  struct Case {
    const char* url;
    const char* accepted;  // the normalised address; null when refused
    const char* reason;    // a part of the refusal
  };
  const Case cases[] = {
      {"https://trade.example.com", "https://trade.example.com", nullptr},
      {"HTTPS://trade.example.com:8443/base/", "https://trade.example.com:8443/base/", nullptr},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", nullptr},
      {"HTTP://127.9.9.9", "http://127.9.9.9", nullptr},
      {"http://LocalHost:1", "http://LocalHost:1", nullptr},
      {"http://[::1]:9", "http://[::1]:9", nullptr},
      {"127.0.0.1:8080", nullptr, "expected an http:// or https:// address"},
      {"ftp://trade.example.com", nullptr, "expected an http:// or https:// address"},
      {"https://", nullptr, "expected an http:// or https:// address"},
      {"https://:443", nullptr, "expected an http:// or https:// address"},
      {"https://bad host", nullptr, "malformed host name"},
      {"https://h:99999", nullptr, "malformed port"},
      {"https://h:", nullptr, "malformed port"},
      {"https://[::1", nullptr, "malformed IPv6 host"},
      {"http://192.0.2.2:8080", nullptr, "plain http is allowed only to a loopback host"},
      {"http://128.0.0.1", nullptr, "128.0.0.1 needs https"},
      {"http://[::2]", nullptr, "needs https"},
      {"http://localhost.evil.example", nullptr, "needs https"},
      {"https://user:pw9x@trade.example.com", nullptr, "user info"},
      {"http://user:pw9x@127.0.0.1:1", nullptr, "user info"},
      {"http://127.0.0.1:1#@192.0.2.2:2", nullptr, "a fragment"},
      {"https://trade.example.com/base#x", nullptr, "a fragment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_base_url(c.url);
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.accepted);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Config);
    EXPECT_EQ(r.error().text().rfind("Invalid base_url \"", 0), 0u) << r.error().text();
    EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << r.error().text();
    // The user info is never shown.
    EXPECT_EQ(r.error().text().find("pw9x"), std::string::npos) << r.error().text();
  }
}

TEST_F(ConfigFile, BaseUrlIsCheckedForDxtradeAndShownSafelyForIbkr) {
  auto refused = load_text(
      "[broker]\nbase_url = \"http://192.0.2.2:8080\"\nusername = \"u\"\npassword = \"p\"\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "config error: Invalid base_url \"http://192.0.2.2:8080\": plain http is allowed only "
            "to a loopback host (127.0.0.0/8, ::1, localhost); 192.0.2.2 needs https");
  EXPECT_EQ(store_.writes, 0);  // refused before the credentials went anywhere

  auto lower = load_text("[broker]\nbase_url = \"HTTP://127.0.0.1:9\"\n");
  ASSERT_TRUE(lower) << lower.error().to_string();
  EXPECT_EQ(lower->broker.base_url, "http://127.0.0.1:9");

  auto ibkr = load_text("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://gw\"\n");
  ASSERT_TRUE(ibkr) << ibkr.error().to_string();
  EXPECT_EQ(ibkr->broker.base_url, "http://gw");
  auto ibkr_user = load_text("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://me:pw@gw\"\n");
  ASSERT_FALSE(ibkr_user);
  EXPECT_EQ(ibkr_user.error().text().rfind("Invalid base_url \"http://gw\": user info", 0), 0u)
      << ibkr_user.error().text();
}

// The rule a driver applies again after overriding the broker type: by the type, not the file.
TEST(ApplyBaseUrlRule, FollowsTheBrokerType) {
  struct Case {
    const char* name;
    BrokerType type;
    const char* url;
    const char* after;  // nullptr: refused, and the address is left as it was
  } cases[] = {
      {"dxtrade, scheme lowered", BrokerType::Dxtrade, "HTTPS://dx.example", "https://dx.example"},
      {"dxtrade, plain http elsewhere", BrokerType::Dxtrade, "http://gw", nullptr},
      {"ibkr, only shown", BrokerType::Ibkr, "HTTP://gw", "HTTP://gw"},
      {"ibkr, user info", BrokerType::Ibkr, "http://me:pw@gw", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerConfig broker;
    broker.broker_type = c.type;
    broker.base_url = c.url;
    auto applied = apply_base_url_rule(broker);
    EXPECT_EQ(static_cast<bool>(applied), c.after != nullptr);
    EXPECT_EQ(broker.base_url, c.after ? c.after : c.url);
    if (!applied) {
      EXPECT_EQ(applied.error().kind(), ErrorKind::Config);
    }
  }
}

TEST(DefaultConfigPath, FollowsHome) {
  {
    ScopedEnv home("HOME", "/home/someone");
    auto p = default_config_path();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, fs::path("/home/someone/.config/larkdesk/config.toml"));
  }
  // Unset, not UTF-8, empty and relative: a relative home would read a file planted in the
  // current directory.
  for (std::optional<std::string> bad :
       {std::optional<std::string>{}, std::optional<std::string>{"/h\xff"},
        std::optional<std::string>{""}, std::optional<std::string>{"."},
        std::optional<std::string>{"home/someone"}}) {
    ScopedEnv home("HOME", bad);
    auto p = default_config_path();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), Error::config("Cannot determine home directory"));
    MemorySecretStore store;
    auto c = load_config(std::nullopt, store);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().to_string(), "config error: Cannot determine home directory");
  }
}

TEST(DefaultConfigPath, LoadWithoutPathReadsHomeConfig) {
  TempDir home;
  fs::create_directories(home / ".config/larkdesk");
  write_text(home / ".config/larkdesk/config.toml",
             "[broker]\nbase_url = \"https://from-home.example\"\n");
  ScopedEnv env("HOME", home.path().string());
  MemorySecretStore store;
  auto c = load_config(std::nullopt, store);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->broker.base_url, "https://from-home.example");
}

// ---- Credential migration ----------------------------------------------------------------

std::string file_with_credentials(std::string_view user, std::string_view pass) {
  return "# my settings\ntheme = \"dark\"\n[broker]\nbase_url = \"https://b.example\"\n"
         "client_id = 4\nusername = \"" +
         std::string(user) + "\"\npassword = \"" + std::string(pass) +
         "\"\n[account]\nid = \"ACC1\"\n";
}

bool contains(const std::string& hay, std::string_view needle) {
  return hay.find(needle) != std::string::npos;
}

TEST_F(ConfigFile, CredentialsMoveIntoTheStore) {
  write_text(path_, file_with_credentials(kUser, kPass));
  ::chmod(path_.c_str(), 0640);
  auto first = load_config(path_, store_);
  ASSERT_TRUE(first) << first.error().to_string();

  // Both entries hold the values from the file.
  EXPECT_TRUE(store_.entries["username"] == kUser) << "username entry differs";
  EXPECT_TRUE(store_.entries["password"] == kPass) << "password entry differs";

  // The file no longer carries them, keeps its permission bits and still holds the rest.
  const std::string saved = read_text(path_);
  EXPECT_FALSE(contains(saved, kUser) || contains(saved, kPass))
      << "a credential is still in the file";
  EXPECT_FALSE(contains(saved, "username") || contains(saved, "password"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";

  // Loading the saved file gives the same configuration and touches nothing more.
  MemorySecretStore second_store;
  auto second = load_config(path_, second_store);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(*first == *second);
  EXPECT_EQ(second->broker.client_id, 4);
  EXPECT_EQ(second->account.id, "ACC1");
  EXPECT_EQ(second->theme, "dark");
  EXPECT_EQ(second_store.writes, 0);
  EXPECT_EQ(read_text(path_), saved);
}

TEST_F(ConfigFile, RewriteKeepsTheOwner) {
  write_text(path_, file_with_credentials(kUser, kPass));
  if (::geteuid() != 0 || ::chown(path_.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "changing a file's owner needs privilege";
  ASSERT_TRUE(load_config(path_, store_));
  ASSERT_FALSE(contains(read_text(path_), "password"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(ConfigFile, IncompleteCredentialsStayInTheFile) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"only username",
       "[broker]\nbase_url = \"https://u.example\"\nusername = \"" + std::string(kUser) + "\"\n"},
      {"only password",
       "[broker]\nbase_url = \"https://u.example\"\npassword = \"" + std::string(kPass) + "\"\n"},
      {"empty password", file_with_credentials(kUser, "")},
      {"empty username", file_with_credentials("", kPass)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySecretStore store;
    write_text(path_, c.text);
    auto r = load_config(path_, store);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(store.writes, 0);
    EXPECT_TRUE(read_text(path_) == c.text) << "the file was changed";
  }
}

TEST_F(ConfigFile, StoreFailureLeavesTheFile) {
  for (const char* failing : {"username", "password"}) {
    SCOPED_TRACE(failing);
    MemorySecretStore store;
    store.write_errors[failing] = {SecretErrorKind::NoStorageAccess, "no keyring"};
    const std::string text = file_with_credentials(kUser, kPass);
    write_text(path_, text);
    auto r = load_config(path_, store);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->broker.base_url, "https://b.example");
    EXPECT_TRUE(read_text(path_) == text) << "the file was changed";
  }
}

TEST_F(ConfigFile, FollowsASymbolicLink) {
  fs::create_directory(dir_ / "dotfiles");
  const fs::path real = dir_ / "dotfiles" / "larkdesk.toml";
  write_text(real, file_with_credentials(kUser, kPass));
  fs::create_symlink(real, path_);
  auto r = load_config(path_, store_);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_FALSE(contains(read_text(real), "password"));
}

TEST_F(ConfigFile, HardLinkedFileIsRewrittenUnderEveryName) {
  fs::create_directory(dir_ / "dotfiles");
  const fs::path other = dir_ / "dotfiles" / "larkdesk.toml";
  write_text(path_, file_with_credentials(kUser, kPass));
  fs::create_hard_link(path_, other);
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  auto r = load_config(path_, store_);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(store_.entries.size(), 2u);
  EXPECT_FALSE(contains(read_text(path_), "password"));
  EXPECT_FALSE(contains(read_text(other), "password")) << "the other name kept the credentials";
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
}

/// Runs Config::load on `path` in a child process (as an unprivileged user when the test runs as
/// root, so that directory permissions apply) with a store that accepts everything. Returns the
/// child's verdict: 0 loaded, 1 failed to load, 2 the setting cannot be arranged here.
int load_in_child(const fs::path& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    if (::access(path.c_str(), R_OK) != 0 || ::access(path.parent_path().c_str(), W_OK) == 0)
      ::_exit(2);
    MemorySecretStore store;
    auto r = load_config(path, store);
    ::_exit(r && store.writes == 2 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

TEST_F(ConfigFile, ReadOnlyDirectoryLeavesTheFileUnchanged) {
  const fs::path sub = dir_ / "ro";
  fs::create_directory(sub);
  const fs::path file = sub / "config.toml";
  const std::string text = file_with_credentials(kUser, kPass);
  write_text(file, text);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  ::chmod(sub.c_str(), 0555);
  const int verdict = load_in_child(file);
  if (verdict == 2) GTEST_SKIP() << "no unprivileged user can read a read-only directory here";
  EXPECT_EQ(verdict, 0) << "the load failed";
  EXPECT_TRUE(read_text(file) == text) << "the file was changed";
  EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, WriteStoppingHalfWayLeavesTheFileUnchanged) {
  // A file-size limit makes the write of the new text stop part-way, as a full disk would.
  const std::string text = file_with_credentials(kUser, kPass);
  write_text(path_, text);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{40, 40};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    MemorySecretStore store;
    auto r = load_config(path_, store);
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(read_text(path_) == text) << "the file was changed";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
}

// When the file cannot be rewritten (here a file-size limit, as a full disk), the load goes on
// and says once that the plain-text credentials are still in the file; and a process that has
// read credentials can no longer dump core.
TEST_F(ConfigFile, UnrewritableFileIsReportedAndNoCoreDumpsAfterCredentials) {
  // A long setting makes the new text larger than the limit; the captured output stays below.
  const std::string text = file_with_credentials(kUser, kPass) + "[tui]\ndebug_log = \"" +
                           std::string(4000, 'd') + "\"\n";
  write_text(path_, text);
  const std::string expected =
      "Warning: could not rewrite " + path_.string() +
      " without the credentials (Failed to write " + path_.string() +
      ": File too large); it still holds the plain-text user name and password, which are now "
      "also in the secret store";
  auto child = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{2000, 2000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // Earlier tests of this process may have loaded credentials already.
    ::prctl(PR_SET_DUMPABLE, 1);
    if (::prctl(PR_GET_DUMPABLE) != 1) std::_Exit(10);
    MemorySecretStore store;
    std::vector<std::string> warnings;
    auto r = Config::load(path_, store, warnings);
    if (!r) std::_Exit(11);
    if (warnings != std::vector<std::string>{expected}) std::_Exit(12);
    if (store.entries.size() != 2) std::_Exit(13);
    if (::prctl(PR_GET_DUMPABLE) != 0) std::_Exit(14);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0)
      std::_Exit(15);
    std::_Exit(0);
  };
  // The warning is the caller's to print: loading itself prints nothing.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "^$");
  EXPECT_TRUE(read_text(path_) == text) << "the file was changed";
}

// ---- Saving --------------------------------------------------------------------------------

TEST(ConfigToml, WritesEveryValueAndReadsBack) {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.base_url = "https://q.example/\"quoted\"";
  c.broker.gateway_address = "localhost:7497";
  c.broker.client_id = 2147483647;
  c.broker.session_username = "run-time-user";
  c.broker.session_password = "run-time-pass";
  c.account = {"Ü-1", false};
  c.tui = {0, std::nullopt};
  c.hotkeys = {{"Alt+1", "limit_sell", 1.0, 0.05}, {"x", "y", 0.1 + 0.2, std::nullopt}};
  c.theme = "solarized";
  auto text = c.to_toml();
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_FALSE(contains(*text, "run-time")) << "run-time credentials were written";
  for (const char* table : {"[broker]", "[account]", "[tui]", "[[hotkeys]]"})
    EXPECT_TRUE(contains(*text, table)) << table;

  TempDir dir;
  write_text(dir / "c.toml", *text);
  MemorySecretStore store;
  auto back = load_config(dir / "c.toml", store);
  ASSERT_TRUE(back) << back.error().to_string();
  c.broker.session_username.reset();
  c.broker.session_password.reset();
  EXPECT_TRUE(*back == c) << *text;
}

TEST(ConfigToml, TextsWithLineBreaksAndQuotesReadBackUnchanged) {
  const char* texts[] = {"\nlead",     "trail\n",   "a\n\'\'\'b",
                         "a\n\"\"\"b", "tab\there", "back\\slash"};
  TempDir dir;
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    Config c;
    c.broker.base_url = "https://example.com";
    c.theme = t;
    c.account.id = t;
    auto text = c.to_toml();
    ASSERT_TRUE(text) << text.error().to_string();
    write_text(dir / "c.toml", *text);
    MemorySecretStore store;
    auto back = load_config(dir / "c.toml", store);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << *text;
    EXPECT_EQ(back->theme, t) << *text;
    EXPECT_EQ(back->account.id, t) << *text;
  }
}

TEST(ConfigToml, ShortFloatsStayShort) {
  Config c;
  c.broker.base_url = "u";
  auto text = c.to_toml();
  ASSERT_TRUE(text);
  EXPECT_TRUE(contains(*text, "price_offset = 0.05\n")) << *text;
  EXPECT_TRUE(contains(*text, "quantity = 1.0\n")) << *text;
  EXPECT_FALSE(contains(*text, "theme"));
  EXPECT_FALSE(contains(*text, "gateway_address"));
}

TEST(ConfigToml, UnwritableValuesAreRefused) {
  Config c;
  c.broker.base_url = "u";
  c.tui.refresh_ms = std::uint64_t{1} << 63;
  auto text = c.to_toml();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text().rfind("Failed to serialize config: ", 0), 0u);

  TempDir dir;
  auto saved = c.save(dir / "c.toml");
  ASSERT_FALSE(saved);
  EXPECT_FALSE(fs::exists(dir / "c.toml"));
}

TEST(ConfigSave, CreatesTheDirectory) {
  TempDir dir;
  Config c;
  c.broker.base_url = "https://u.example";
  const fs::path p = dir / "a" / "b" / "config.toml";
  ASSERT_TRUE(c.save(p));
  MemorySecretStore store;
  auto back = load_config(p, store);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == c);
}

}  // namespace
}  // namespace larkdesk
