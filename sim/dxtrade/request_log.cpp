/*
 * Writes HTTP requests and push-channel frames as JSON lines to a file; http and ws build the
 * objects and both go through line, which does nothing until open has succeeded with a path.
 */
#include "request_log.hpp"

namespace dxsim {

bool RequestLog::open(const std::string& path) {
  // Logging stays off, yet this counts as success.
  if (path.empty()) return true;
  out_.open(path, std::ios::binary | std::ios::trunc);
  enabled_ = static_cast<bool>(out_);
  return enabled_;
}

void RequestLog::line(const nlohmann::json& j) {
  if (!enabled_) return;
  // Bodies are bytes from outside; invalid UTF-8 is replaced rather than failing the dump.
  out_ << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  // Flushed at once so that a test can read the entry while the simulator still runs.
  out_.flush();
}

void RequestLog::http(const HttpRequest& req, int transport) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [k, v] : req.headers) headers.push_back({k, v});
  line({{"kind", "http"},
        {"transport", transport},
        {"method", req.method},
        {"target", req.target},
        {"headers", headers},
        {"body", req.body}});
}

void RequestLog::ws(int connection, std::string_view opcode, std::string_view payload) {
  line({{"kind", "ws"}, {"connection", connection}, {"opcode", opcode}, {"payload", payload}});
}

}  // namespace dxsim
