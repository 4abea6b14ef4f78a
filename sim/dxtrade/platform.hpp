#pragma once
// The simulated DXtrade platform: its state (accounts, orders, positions, locates, settings,
// subscriptions) and its answers to HTTP requests and push-channel frames. No sockets here:
// the server hands requests in and sends the frames that the platform broadcasts.
// Single-threaded: every member is called from the server's one I/O thread.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.hpp"
#include "wire_text.hpp"

namespace dxsim {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  ///< received order and spelling
  std::string body;

  /// The value of the first header named `name` (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  /// The values of every header named `name` (case-insensitive), in order.
  std::vector<std::string> headers_named(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::string> set_cookies;
  std::string location;  ///< Location header of a redirect
  bool gzip_encoded = false;  ///< the body is gzip already: sent as it is, with Content-Encoding
  bool identity = false;      ///< never compressed, whatever the request accepts
};

/// What a new push channel receives: text frames in order, then maybe a close, or raw bytes
/// written to the transport as they are (a broken frame) and maybe a reset of the connection.
struct ChannelPlan {
  std::vector<std::string> frames;
  bool close_after = false;
  std::string raw_after;
  bool reset_after = false;
};

/// What the platform needs from the server.
struct PlatformHooks {
  /// Sends one text frame to every open push channel.
  std::function<void(const std::string&)> broadcast;
  /// Runs `fn` once after `delay` on the I/O thread.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
};

class Platform {
 public:
  Platform(Scenario scenario, PlatformHooks hooks);

  /// Answers one HTTP request (never the WebSocket upgrade).
  HttpResponse handle(const HttpRequest& req);
  /// Checks a WebSocket upgrade request; an answer means it is refused with that answer.
  std::optional<HttpResponse> check_upgrade(const HttpRequest& req) const;
  /// The snapshot frames of a newly opened push channel (the first frame is the tracking id).
  ChannelPlan open_channel();
  /// A text frame the client sent on a push channel.
  void on_client_text(std::string_view text);
  /// One market-data round for every subscription (called every market interval).
  void market_tick();
  /// The frame of one keep-alive round (called every keep-alive interval): a QUOTE of every
  /// marketData symbol, or an Atmosphere heartbeat. Empty when there is nothing to send.
  std::string keep_alive_frame();

  const Scenario& scenario() const { return s_; }

 private:
  using json = nlohmann::json;

  // Envelopes and pushes.
  static std::string envelope(const std::string& type, const json& account_id, const json& body);
  void push(std::vector<std::string> messages);
  json account_id_value(const std::string& id_text) const;  // the raw id as the accounts list has it
  const json* find_account(const std::string& id_text) const;
  AccountData& data_of(const std::string& id_text) { return s_.account_data[id_text]; }
  std::vector<std::string> account_messages(const std::string& id) const;  // metrics, positions, orders

  // Request checks and answers.
  std::optional<HttpResponse> refuse_unauthorised(const HttpRequest& req) const;
  static HttpResponse error(int status, const std::string& message);
  static HttpResponse ok_json(const json& body);

  // Routes.
  HttpResponse login_page(const Target& t);
  HttpResponse login(const HttpRequest& req);
  HttpResponse switch_account(const Target& t);
  HttpResponse save_settings(const HttpRequest& req);
  HttpResponse precheck(const HttpRequest& req);
  HttpResponse place_order(const HttpRequest& req);
  HttpResponse cancel_order(const Target& t);
  HttpResponse close_position(const HttpRequest& req);
  HttpResponse order_history(const Target& t);
  HttpResponse suggest(const Target& t);
  HttpResponse instrument_info(const Target& t);
  HttpResponse subscribe_instruments(const HttpRequest& req);
  HttpResponse subscribe_quotes(const HttpRequest& req);
  HttpResponse subscribe_depth(const HttpRequest& req);
  HttpResponse subscribe_timeandsale(const HttpRequest& req);
  HttpResponse locate_issue(const Target& t);
  HttpResponse locate_answer(const Target& t, bool accept);

  // Helpers of the routes.
  void merge_settings(const json& settings);
  std::optional<std::string> check_order_body(const json& body) const;  // error text
  void apply_fill(const std::string& account, const std::string& symbol, double signed_qty,
                  double price);
  json price_of(const std::string& symbol);
  const json* instrument(const std::string& symbol) const;
  std::vector<std::string> market_messages(const std::set<std::string>& quotes,
                                           const std::set<std::pair<std::string, std::string>>& depth,
                                           const std::set<std::string>& ts);

  struct Locate {
    long long id = 0;
    std::string account, symbol, destination;
    std::string status;  // PENDING, QUOTED, ACCEPTED, DECLINED, FAILED, EXPIRED
    long long requested = 0, available = 0;
    double rate = 0, total = 0;
    long long created_ms = 0, expires_ms = 0;
  };
  static std::string locate_wire_state(const std::string& status);
  json locate_order_wire(const Locate& l) const;
  json locate_update_body(const Locate& l) const;
  Locate* find_locate(const std::string& account, const std::string& id);

  Scenario s_;
  PlatformHooks hooks_;
  bool logged_in_ = false;
  int channels_opened_ = 0;
  long long next_order_id_ = 880001;
  long long next_locate_id_ = 70001;
  std::vector<Locate> locates_;
  std::set<std::string> quote_subs_, ts_subs_;
  std::set<std::pair<std::string, std::string>> depth_subs_;  // (symbol, modelFilter)
  std::map<std::string, json> prices_;                        // symbol -> current price record
  unsigned long long tick_ = 0;
};

/// Milliseconds since the epoch now.
long long now_ms();

}  // namespace dxsim
