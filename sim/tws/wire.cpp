/*
 * Handles the byte level of the gateway's protocol and the log of its connections. read_hello
 * takes the client's opening; after it, read_frame turns a length-prefixed payload into fields,
 * and frame builds the same layout for write_all to send. The readers return nothing on failure
 * and use `why` for the reason. MessageLog writes one JSON object per line, and its entries all
 * pass through line(), whose lock keeps those of different connections from mixing.
 */
#include "wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace ibgw {

// recv may deliver only part of the bytes, so this loops until `n` have arrived. False means that
// the peer closed or an error came; `out` then has size `n` but is not completely filled.
bool read_exact(int fd, std::string& out, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

namespace {

// The unsigned char casts keep bytes from 0x80 up from being sign-extended. Bytes 0, 0, 1, 2 give
// 258.
std::size_t be32(const std::string& b) {
  return (static_cast<std::size_t>(static_cast<unsigned char>(b[0])) << 24) |
         (static_cast<std::size_t>(static_cast<unsigned char>(b[1])) << 16) |
         (static_cast<std::size_t>(static_cast<unsigned char>(b[2])) << 8) |
         static_cast<std::size_t>(static_cast<unsigned char>(b[3]));
}

std::string put_be32(std::size_t n) {
  std::string out(4, '\0');
  out[0] = static_cast<char>((n >> 24) & 0xFF);
  out[1] = static_cast<char>((n >> 16) & 0xFF);
  out[2] = static_cast<char>((n >> 8) & 0xFF);
  out[3] = static_cast<char>(n & 0xFF);
  return out;
}

bool parse_number(const std::string& s, int& v) {
  // At most six digits keep the value under a million, so the int cannot overflow.
  if (s.empty() || s.size() > 6) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<Hello> read_hello(int fd, std::string& why) {
  std::string prefix;
  if (!read_exact(fd, prefix, 8)) {
    why = "connection closed before the hello";
    return std::nullopt;
  }
  // The explicit length 4 keeps the NUL in the comparison; a string made from the plain literal
  // would end after "API".
  if (prefix.compare(0, 4, std::string("API\0", 4)) != 0) {
    why = "hello does not start with API\\0";
    return std::nullopt;
  }
  std::size_t n = be32(prefix.substr(4));
  if (n == 0 || n > 1024) {
    why = "hello length " + std::to_string(n) + " out of range";
    return std::nullopt;
  }
  Hello h;
  if (!read_exact(fd, h.text, n)) {
    why = "connection closed inside the hello";
    return std::nullopt;
  }
  std::string range = h.text.substr(0, h.text.find(' '));
  if (range.size() < 2 || range[0] != 'v') {
    why = "hello text is not v<min>[..<max>]";
    return std::nullopt;
  }
  range = range.substr(1);
  std::size_t dots = range.find("..");
  // "v100..176" gives 100 and 176. "v176" has no dots, so substr takes everything and both ends
  // are 176.
  std::string lo = range.substr(0, dots);
  std::string hi = dots == std::string::npos ? lo : range.substr(dots + 2);
  if (!parse_number(lo, h.min_version) || !parse_number(hi, h.max_version) ||
      h.min_version > h.max_version) {
    why = "hello text is not v<min>[..<max>]";
    return std::nullopt;
  }
  return h;
}

std::optional<Fields> read_frame(int fd, std::string& why) {
  why.clear();
  std::string len;
  // `why` stays empty here, so a connection that ends between frames can be told from a bad frame.
  if (!read_exact(fd, len, 4)) return std::nullopt;
  std::size_t n = be32(len);
  if (n == 0 || n > kMaxFrame) {
    why = "frame length " + std::to_string(n) + " out of range";
    return std::nullopt;
  }
  std::string payload;
  if (!read_exact(fd, payload, n)) {
    why = "connection closed inside a frame";
    return std::nullopt;
  }
  // Guarantees that the find below succeeds for each field, so `end` is a real position. The bytes
  // "9", NUL, NUL give the fields "9" and "".
  if (payload.back() != '\0') {
    why = "frame does not end with NUL";
    return std::nullopt;
  }
  Fields out;
  std::size_t start = 0;
  while (start < payload.size()) {
    std::size_t end = payload.find('\0', start);
    out.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string frame(const Fields& fields) {
  std::string payload;
  for (const auto& f : fields) {
    payload += f;
    payload.push_back('\0');
  }
  return put_be32(payload.size()) + payload;
}

bool MessageLog::open(const std::string& path) {
  // No path means no log, which counts as success; line() then drops what it is given.
  if (path.empty()) return true;
  out_.open(path, std::ios::binary | std::ios::trunc);
  enabled_ = static_cast<bool>(out_);
  return enabled_;
}

void MessageLog::line(const std::string& json) {
  std::lock_guard lock(mu_);
  if (!enabled_) return;
  out_ << json << '\n';
  out_.flush();
}

static std::string dump(const nlohmann::json& j) {
  // Client bytes need not be valid UTF-8; `replace` substitutes the bad ones where dump would
  // otherwise throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void MessageLog::hello(int connection, const Hello& h) {
  line(dump({{"kind", "hello"},
             {"connection", connection},
             {"text", h.text},
             {"min", h.min_version},
             {"max", h.max_version}}));
}

void MessageLog::message(int connection, const Fields& fields) {
  nlohmann::json j = {{"kind", "message"}, {"connection", connection}, {"fields", fields}};
  int id = 0;
  // The empty check must come before fields[0]. A first field that is not one to six digits is
  // logged with a null id.
  bool numeric = !fields.empty() && parse_number(fields[0], id);
  j["id"] = numeric ? nlohmann::json(id) : nlohmann::json(nullptr);
  line(dump(j));
}

void MessageLog::event(int connection, const std::string& kind, const std::string& detail) {
  line(dump({{"kind", kind}, {"connection", connection}, {"detail", detail}}));
}

}  // namespace ibgw
