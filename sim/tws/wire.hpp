#pragma once
// The gateway side of the TWS API framing, written apart from the client library so that the
// simulator checks the client rather than agreeing with it: blocking reads and writes of the
// hello and of length-prefixed frames of NUL-terminated fields, and the message log.

#include <cstddef>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ibgw {

using Fields = std::vector<std::string>;

/// Largest frame the simulator accepts from a client.
inline constexpr std::size_t kMaxFrame = 0xFFFFFF;

/// Reads exactly `n` bytes; false on end of stream or error.
bool read_exact(int fd, std::string& out, std::size_t n);
/// Writes all bytes; false when the peer is gone.
bool write_all(int fd, const std::string& bytes);

/// The client hello: "API\0", a 4-byte big-endian length, "v{min}[..{max}][ options]".
struct Hello {
  std::string text;
  int min_version = 0;
  int max_version = 0;
};
/// Reads and parses the hello; nullopt (and `why` set) when the bytes are not a hello.
std::optional<Hello> read_hello(int fd, std::string& why);

/// Reads one frame and splits it into fields; nullopt at end of stream or on a bad frame
/// (`why` says which; empty at a clean end of stream).
std::optional<Fields> read_frame(int fd, std::string& why);

/// One frame of `fields`.
std::string frame(const Fields& fields);

/// The message log: one JSON object per line, flushed per line; thread-safe.
class MessageLog {
 public:
  bool open(const std::string& path);
  void hello(int connection, const Hello& h);
  void message(int connection, const Fields& fields);
  void event(int connection, const std::string& kind, const std::string& detail);

 private:
  void line(const std::string& json);
  std::mutex mu_;
  std::ofstream out_;
  bool enabled_ = false;
};

}  // namespace ibgw
