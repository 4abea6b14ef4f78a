#pragma once
// The simulator's request log: one JSON object per line, flushed per line, so that tests can
// assert on exact headers, bodies and query encoding of what a client sent.
//   {"kind":"http","method":...,"target":...,"headers":[[name,value],...],"body":...}
//   {"kind":"ws","connection":N,"opcode":"text"|"binary"|"ping"|"pong"|"close","payload":...}

#include <fstream>
#include <string>
#include <string_view>

#include "platform.hpp"

namespace dxsim {

class RequestLog {
 public:
  /// Opens (truncates) `path`; an empty path logs nothing. Returns false when it cannot open.
  bool open(const std::string& path);
  /// `transport` numbers the connection the request came on, from 1 in accepting order.
  void http(const HttpRequest& req, int transport);
  void ws(int connection, std::string_view opcode, std::string_view payload);

 private:
  void line(const nlohmann::json& j);
  std::ofstream out_;
  bool enabled_ = false;
};

}  // namespace dxsim
