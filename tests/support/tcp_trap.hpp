/*
 * Binds a loopback listener to a port the system picks and runs one thread that polls it together
 * with the sockets accepted so far. That thread counts connections and appends the bytes it reads;
 * the test looks at both from its own thread, through an atomic counter and a string under a
 * mutex. The destructor sets a flag, joins the thread and then closes the sockets.
 */
#pragma once
// A listener on 127.0.0.1 that answers nothing and records every connection and every byte it
// receives: where a test expects that nothing (above all no password) is ever sent.
// Header-only; for tests only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace larkdesk::test {

class TcpTrap {
 public:
  TcpTrap() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // The port was left at zero for the bind, so the system chose a free one; getsockname reads
    // its number back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  TcpTrap(const TcpTrap&) = delete;
  TcpTrap& operator=(const TcpTrap&) = delete;
  ~TcpTrap() {
    stop_ = true;
    // The join comes before any close, because the thread still polls fd_ and changes clients_
    // until it sees the flag, at most about 20 ms later when idle.
    thread_.join();
    ::close(fd_);
    for (int c : clients_) ::close(c);
  }

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT".
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }
  std::string received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
      for (int c : clients_) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          clients_.push_back(c);
          ++connections_;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(mu_);
          received_.append(buf, static_cast<size_t>(n));
        } else {
          ::close(fds[i].fd);
          // The loop walks the fds copy, so erasing from clients_ here disturbs nothing, and the
          // destructor does not close this descriptor again.
          std::erase(clients_, fds[i].fd);
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> clients_;  // the trap's thread only
  mutable std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

}  // namespace larkdesk::test
