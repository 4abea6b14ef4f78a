#pragma once
// A private D-Bus session bus with a gnome-keyring-daemon on it, for tests of the secret store.
//
// The bus is a dbus-daemon of its own with no service activation (so nothing but what the
// fixture starts appears on it). The keyring daemon runs with a throw-away HOME and XDG
// directories, so the user's real keyring is never read or written; it starts with its "login"
// collection created and unlocked with a random password, and that collection is the "default"
// alias. While the fixture lives, DBUS_SESSION_BUS_ADDRESS of this process names the private
// bus (child processes inherit it); the destructor stops both daemons, restores the variable
// and removes the directories. Header-only; needs dbus-daemon, dbus-send and
// gnome-keyring-daemon on PATH.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace larkdesk::testing {

class PrivateKeyring {
 public:
  enum class Mode {
    WithKeyring,  // bus plus an unlocked gnome-keyring-daemon
    BusOnly,      // a bus on which no Secret Service is running
  };

  explicit PrivateKeyring(Mode mode = Mode::WithKeyring) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    if (!make_dirs() || !start_bus()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    if (mode == Mode::WithKeyring && !start_keyring()) return;
    ok_ = true;
  }

  ~PrivateKeyring() {
    stop_keyring();
    stop(bus_pid_);
    if (old_address_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  /// Whether everything asked for is running; error() says what failed otherwise.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  /// The private bus's address (also in DBUS_SESSION_BUS_ADDRESS while the fixture lives).
  const std::string& bus_address() const { return address_; }
  /// The throw-away HOME of the keyring daemon.
  std::filesystem::path keyring_home() const { return root_ / "home"; }

  /// Stops the keyring daemon and waits until its name has left the bus.
  void stop_keyring() {
    if (keyring_pid_ <= 0) return;
    stop(keyring_pid_);
    for (int i = 0; i < 100 && secret_service_answers(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  /// Output of `dbus-send --print-reply ARGS` against the private bus (stderr discarded).
  std::string dbus_send(const std::string& args) const {
    return run("dbus-send --bus='" + address_ + "' --print-reply --reply-timeout=2000 " + args);
  }

  /// Runs `gdbus call` on this bus (it can send the nested values dbus-send cannot).
  std::string gdbus_call(const std::string& args) const {
    return run("gdbus call --address '" + address_ + "' --timeout 2 " + args);
  }

 private:
  bool fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  bool make_dirs() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/larkdesk-keyring-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return fail("mkdtemp failed");
    root_ = tmpl;
    std::error_code ec;
    for (const char* d : {"home/.local/share", "home/.config", "home/.cache", "run"})
      std::filesystem::create_directories(root_ / d, ec);
    ::chmod((root_ / "run").c_str(), 0700);
    return !ec || fail("cannot create the keyring directories");
  }

  bool start_bus() {
    const auto conf = root_ / "session.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n  <type>session</type>\n"
                           "  <listen>unix:path="
                        << (root_ / "bus").string()
                        << "</listen>\n  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                           "  </policy>\n</busconfig>\n";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = (root_ / "bus.log").string();
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"dbus-daemon", "--config-file=" + conf.string(), "--nofork",
                                     "--print-address=3"};
    bus_pid_ = spawn(args, fa, nullptr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (bus_pid_ <= 0) {
      ::close(fds[0]);
      return fail("cannot start dbus-daemon");
    }
    // The daemon prints its address once it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (line.find('\n') == std::string::npos) return fail("dbus-daemon printed no address");
    address_ = line.substr(0, line.find('\n'));
    return true;
  }

  bool start_keyring() {
    // A fresh random password for the throw-away login keyring.
    std::random_device rd;
    std::string password;
    for (int i = 0; i < 24; ++i) password += static_cast<char>('a' + rd() % 26);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    const std::string log = (root_ / "keyring.log").string();
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);

    const std::string home = (root_ / "home").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      bool replaced = false;
      for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                               "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=",
                               "WAYLAND_DISPLAY=", "GNOME_KEYRING_CONTROL="})
        replaced = replaced || v.rfind(name, 0) == 0;
      if (!replaced) env.emplace_back(v);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);

    std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground", "--unlock",
                                     "--components=secrets"};
    keyring_pid_ = spawn(args, fa, &env);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[0]);
    if (keyring_pid_ <= 0) {
      ::close(fds[1]);
      return fail("cannot start gnome-keyring-daemon");
    }
    (void)!::write(fds[1], password.data(), password.size());
    ::close(fds[1]);

    // Ready once the unlocked login collection answers as the default alias.
    for (int i = 0; i < 200; ++i) {
      if (default_collection_ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("gnome-keyring-daemon did not come up on the private bus");
  }

  bool default_collection_ready() const {
    std::string alias = dbus_send(
        "--dest=org.freedesktop.secrets /org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.ReadAlias string:default");
    return alias.find("/org/freedesktop/secrets/collection/") != std::string::npos;
  }

  bool secret_service_answers() const {
    std::string owner = dbus_send(
        "--dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "
        "string:org.freedesktop.secrets");
    return owner.find("boolean true") != std::string::npos;
  }

  static std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen((command + " 2>/dev/null").c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  }

  static pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t& fa,
                     const std::vector<std::string>* env) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
      for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env ? envp.data() : environ) != 0)
      return -1;
    return pid;
  }

  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::filesystem::path root_;
  std::string address_;
  std::optional<std::string> old_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  bool ok_ = false;
  std::string error_;
};

}  // namespace larkdesk::testing
