/*
 * Sends HTTP requests and WebSocket frames to a loopback port and parses what comes back. The
 * socket class keeps received bytes in one buffer that the HTTP and frame parsers share, so bytes
 * arriving beyond the current item stay queued for the next read. Parsers first wait until enough
 * bytes are buffered, then take them out. A plain request opens its own connection, while a
 * WebSocket client holds one open after its upgrade. Connection failures and time-outs come back
 * as empty optionals, false, status 0 or opcode -1. The message splitter works on a frame's
 * payload alone and needs no connection.
 */
#pragma once
// A deliberately small HTTP/1.1 and WebSocket client over a blocking POSIX socket to
// 127.0.0.1, so the simulator's tests depend on nothing they test. Header-only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace simtest {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Matches names without regard to case and keeps arrival order, so a header sent several times
  // yields one entry per occurrence.
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      // The unsigned char casts matter because tolower is undefined for negative char values.
      for (size_t i = 0; i < k.size(); ++i)
        same = same && std::tolower(static_cast<unsigned char>(k[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
      if (same) out.push_back(v);
    }
    return out;
  }
  // Gives the first match. A missing header and one with an empty value both give an empty string.
  std::string get(const std::string& name) const {
    auto v = all(name);
    return v.empty() ? std::string() : v.front();
  }
};

class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect does not throw. It leaves fd_ at -1, so callers check ok() before sending.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // The object owns the descriptor, and a copy would close it a second time.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send_all(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      // send may accept only part of the data, so the loop resumes at `done`. MSG_NOSIGNAL turns a
      // write to a closed peer into an error return instead of a SIGPIPE that would end the test
      // process.
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  /// Reads until `n` bytes are buffered; false on close, error or time-out.
  bool fill(size_t n, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // `n` is the total to hold, not the number of new bytes: with 10 buffered, fill(12) waits for
    // 2 more and fill(10) returns true without touching the socket.
    while (buf_.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // Polling first with the remaining time keeps the blocking recv below from waiting past the
      // deadline.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char tmp[16384];
      ssize_t got = ::recv(fd_, tmp, sizeof tmp, 0);
      if (got <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(got));
    }
    return true;
  }
  /// Reads up to and including `delim`; nothing on close or time-out.
  std::optional<std::string> read_until(const std::string& delim, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t at = buf_.find(delim);
      if (at != std::string::npos) {
        std::string out = buf_.substr(0, at + delim.size());
        buf_.erase(0, at + delim.size());
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // Asking for one byte more than is held forces at least one new recv, after which the whole
      // buffer is searched again, so a delimiter split across two reads is still found.
      if (left.count() <= 0 || !fill(buf_.size() + 1, left)) return std::nullopt;
    }
  }
  // Call after a successful fill(n); with fewer bytes buffered it returns just those.
  std::string take(size_t n) {
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  /// True when the peer closed (or nothing arrives) within `timeout` with no data.
  bool closed_within(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    // MSG_PEEK leaves a waiting byte in the socket for later reads. recv returns 0 only on an
    // orderly close, so pending data gives false, as does a time-out above.
    return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

/// Reads one HTTP answer (Content-Length bodies only, which is all the simulator sends).
inline std::optional<HttpAnswer> read_answer(Socket& s, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto head = s.read_until("\r\n\r\n", timeout);
  if (!head) return std::nullopt;
  HttpAnswer a;
  size_t eol = head->find("\r\n");
  std::string status_line = head->substr(0, eol);
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11, so a shorter line than 12 characters
  // cannot hold it.
  if (status_line.size() < 12) return std::nullopt;
  a.status = std::stoi(status_line.substr(9, 3));
  size_t pos = eol + 2;
  while (pos < head->size()) {
    size_t e = head->find("\r\n", pos);
    // The blank line that ends the head shows up as a line break right at `pos`.
    if (e == pos || e == std::string::npos) break;
    std::string line = head->substr(pos, e - pos);
    size_t colon = line.find(':');
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    a.headers.emplace_back(line.substr(0, colon), v);
    pos = e + 2;
  }
  std::string cl = a.get("Content-Length");
  size_t len = cl.empty() ? 0 : std::stoul(cl);
  // Part of the body may already be buffered from reading the head; fill waits only for the rest.
  if (!s.fill(len, timeout)) return std::nullopt;
  a.body = s.take(len);
  return a;
}

/// One request on a fresh connection. `headers` are sent as given, in order.
inline std::optional<HttpAnswer> request(int port, const std::string& method, const std::string& target,
                                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                                         const std::string& body = "") {
  Socket s(port);
  if (!s.ok()) return std::nullopt;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // POST and PUT state a length even for an empty body, so the server sees an explicit 0.
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  if (!s.send_all(req)) return std::nullopt;
  return read_answer(s);
}

struct WsFrame {
  int opcode = -1;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong; -1 nothing arrived
  std::string payload;
};

/// A WebSocket client connection (client frames masked, as RFC 6455 requires).
class WsClient {
 public:
  WsClient(int port, const std::string& target, const std::string& cookie) : sock_(port) {
    if (!sock_.ok()) return;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nCookie: " + cookie + "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    if (!sock_.send_all(req)) return;
    auto head = sock_.read_until("\r\n\r\n", std::chrono::seconds(5));
    if (!head) return;
    // Stays 0 if any earlier step returned. Frames that came in behind the head remain buffered
    // for read().
    status_ = std::stoi(head->substr(9, 3));
  }
  /// The upgrade answer's status (101 when open; 0 when nothing came).
  int status() const { return status_; }

  // The time-out applies to each wait separately: header, extended length, then payload.
  WsFrame read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    WsFrame f;
    if (!sock_.fill(2, timeout)) return f;
    std::string h = sock_.take(2);
    int opcode = static_cast<unsigned char>(h[0]) & 0x0f;
    // The low seven bits hold the length itself up to 125; 126 and 127 announce a 2-byte or 8-byte
    // big-endian length instead. Bytes 0x01 0x2c, for example, give 256 + 44 = 300.
    uint64_t len = static_cast<unsigned char>(h[1]) & 0x7f;
    if (len == 126) {
      if (!sock_.fill(2, timeout)) return f;
      std::string e = sock_.take(2);
      len = (static_cast<uint64_t>(static_cast<unsigned char>(e[0])) << 8) | static_cast<unsigned char>(e[1]);
    } else if (len == 127) {
      if (!sock_.fill(8, timeout)) return f;
      std::string e = sock_.take(8);
      len = 0;
      for (char c : e) len = (len << 8) | static_cast<unsigned char>(c);
    }
    if (!sock_.fill(len, timeout)) return f;
    // Set only once the whole payload is buffered, so an incomplete frame still reports -1.
    f.opcode = opcode;
    f.payload = sock_.take(len);
    return f;
  }
  /// Reads frames until a text frame arrives (answering pings); nothing arrived gives opcode -1.
  WsFrame read_text(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      WsFrame f = read(left);
      // A ping is answered with a pong carrying the same payload, and the wait goes on against the
      // original deadline. Any other frame, a close included, goes back to the caller, so check
      // the opcode.
      if (f.opcode == 9) {
        send(10, f.payload);
        continue;
      }
      return f;
    }
  }
  bool send(int opcode, const std::string& payload) {
    std::string f;
    // 0x80 marks the final fragment, so each message goes out as a single frame; text gives 0x81.
    f += static_cast<char>(0x80 | opcode);
    unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (payload.size() < 126) {
      // Here 0x80 is the mask bit, set beside the length: 5 bytes of payload give 0x85.
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>((payload.size() >> 8) & 0xff);
      f += static_cast<char>(payload.size() & 0xff);
    }
    f.append(reinterpret_cast<char*>(mask), 4);
    // The four key bytes repeat over the payload; the receiver applies the same XOR to restore it.
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return sock_.send_all(f);
  }
  bool closed_within(std::chrono::milliseconds t) { return sock_.closed_within(t); }

 private:
  Socket sock_;
  int status_ = 0;
};

/// Splits an Atmosphere frame into its "{len}|{message}" parts (joined by "|"), len counting the
/// message's UTF-16 code units: one per UTF-8 character, two for a four-byte one. Returns nothing
/// when the frame does not read that way.
inline std::optional<std::vector<std::string>> split_messages(const std::string& frame) {
  // "5|hello|2|hi" gives "hello" and "hi". An empty frame gives an empty list, not a failure.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < frame.size()) {
    if (!out.empty()) {
      if (frame[pos] != '|') return std::nullopt;
      ++pos;
    }
    size_t bar = frame.find('|', pos);
    // A length needs one to nine digits, which keeps `units` below one billion and free of
    // overflow.
    if (bar == std::string::npos || bar == pos || bar - pos > 9) return std::nullopt;
    size_t units = 0;
    for (size_t i = pos; i < bar; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(frame[i]))) return std::nullopt;
      units = units * 10 + static_cast<size_t>(frame[i] - '0');
    }
    size_t end = bar + 1;
    while (units > 0) {
      if (end >= frame.size()) return std::nullopt;
      const auto lead = static_cast<unsigned char>(frame[end]);
      // The lead byte tells how many bytes the character takes, so `end` moves in bytes while
      // `units` counts down in UTF-16 units. A four-byte character moves 4 and costs 2.
      const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const size_t width = bytes == 4 ? 2 : 1;
      // Rejects a length that would end inside a surrogate pair, or a character cut off by the end
      // of the frame.
      if (width > units || end + bytes > frame.size()) return std::nullopt;
      units -= width;
      end += bytes;
    }
    // Length "0" skips the loop and adds an empty message.
    out.push_back(frame.substr(bar + 1, end - bar - 1));
    pos = end;
  }
  return out;
}

}  // namespace simtest
