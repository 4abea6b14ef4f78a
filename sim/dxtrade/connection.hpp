/*
 * Reads HTTP requests from one client in a loop, hands each to the platform, and writes back its
 * answer until either side ends the connection. An accepted upgrade moves the stream into a
 * channel object, which then runs three coroutines over it: one reads, one writes from a queue,
 * one asks for pings. The platform reaches open channels through hooks that broadcast a frame to
 * each registered channel, and a broadcast just queues text. Queues, flags and the channel set are
 * plain members without locks, so the handlers must run one at a time. Channels register after the
 * handshake and unregister when their reader ends.
 */
#pragma once
// The simulator's connections: the state they share (platform, request log, open push channels)
// and one HTTP connection with its optional upgrade to a push channel. Only plain TCP is served
// here (serve_plain.cpp); TLS connections reach it through the relay of tls_relay.hpp.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iostream>
#include <memory>
#include <set>

#include "platform.hpp"
#include "request_log.hpp"
#include "server.hpp"

namespace dxsim::conn {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Makes an awaited operation return its error code as the first element of a tuple instead of
// throwing, so the callers below must look at that element after each await.
inline constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);
using Request = http::request<http::string_body>;

// Completion of a detached coroutine: report an escaped exception instead of crashing.
inline void report(std::exception_ptr e) {
  // A coroutine that returned normally completes with a null pointer, and rethrowing that would be
  // undefined.
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    std::cerr << "dxtrade-sim: internal error: " << x.what() << std::endl;
  }
}

// Copies the strings out because the parser's fields hand out views into req. A header sent twice
// stays as two entries, in the order received.
inline HttpRequest to_request(const Request& req) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& f : req)
    r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = req.body();
  return r;
}

// The Date header's text for `t`: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate, C locale names).
inline std::string http_date(std::chrono::system_clock::time_point t) {
  // Fixed English tables keep the text independent of the process locale, which strftime would
  // follow.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  // The text takes 29 characters and a terminator. tm counts years from 1900 and months from 0, so
  // November 1994 arrives as year 94 and month 10.
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

// Builds the wire answer from the platform's answer. The request is needed for its Accept-Encoding
// header, and keep_alive decides whether the client is told to reuse the connection.
inline http::response<http::string_body> to_response(const HttpResponse& resp,
                                                     const HttpRequest& req, unsigned version,
                                                     bool keep_alive) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(resp.status));
  res.set(http::field::server, "dxtrade-sim");
  // Every answer carries the simulator's time, as a web server's does.
  res.set(http::field::date, http_date(std::chrono::system_clock::now()));
  res.set(http::field::content_type, resp.content_type);
  // insert() adds a field where set() would replace it, so several cookies each get their own
  // header line.
  for (const auto& c : resp.set_cookies) res.insert(http::field::set_cookie, c);
  if (!resp.location.empty()) res.set(http::field::location, resp.location);
  res.body() = resp.body;
  auto ae = req.header("Accept-Encoding");
  // A body that the platform already compressed is just labelled. Otherwise compression needs a
  // non-empty body, a client that accepts gzip, and an answer not marked identity; if gzip()
  // yields nothing, the plain body set above goes out without the encoding header.
  if (resp.gzip_encoded) {
    res.set(http::field::content_encoding, "gzip");
  } else if (!resp.identity && !resp.body.empty() && ae && accepts_gzip(*ae)) {
    if (auto z = gzip(resp.body)) {
      res.body() = std::move(*z);
      res.set(http::field::content_encoding, "gzip");
    }
  }
  // The Connection header depends on the HTTP version, so the version has to be set before this
  // call.
  res.keep_alive(keep_alive);
  // Computes Content-Length from the body, so it must follow the last change to the body,
  // including compression.
  res.prepare_payload();
  return res;
}

// An open push channel as the server's broadcast sees it.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send_text(std::string text) = 0;
};

// Owns the platform and the log, and must outlive its channels, which hold a reference to it. The
// hooks and timer handlers capture this, so the object has to stay at one address.
class Server {
 public:
  Server(net::io_context& ioc, Scenario scenario, const ServerOptions& options)
      : ioc_(ioc),
        options_(options),
        platform_(std::move(scenario),
                  PlatformHooks{[this](const std::string& f) { broadcast(f); },
                                [this](std::chrono::milliseconds d, std::function<void()> fn) {
                                  schedule(d, std::move(fn));
                                }}),
        market_timer_(ioc),
        keep_alive_timer_(ioc) {}

  Platform& platform() { return platform_; }
  RequestLog& log() { return log_; }
  net::io_context& ioc() { return ioc_; }
  int next_connection() { return ++connections_; }
  int next_transport() { return ++transports_; }
  // The set holds plain pointers and owns nothing: a channel must be removed before it is
  // destroyed, or the next broadcast would use a dead object.
  void add(Channel* c) { channels_.insert(c); }
  void remove(Channel* c) { channels_.erase(c); }

  void broadcast(const std::string& frame) {
    for (Channel* c : channels_) c->send_text(frame);
  }

  // Runs fn once after the delay. The handler holds the shared pointer to its own timer, which
  // keeps the timer alive until it fires; without that the timer would be destroyed on return and
  // the wait cancelled.
  void schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<net::steady_timer>(ioc_, delay);
    timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
      if (ec) return;
      // An exception leaving a handler would come out of the io_context's run call, so it is
      // reported here instead.
      try {
        fn();
      } catch (const std::exception& x) {
        std::cerr << "dxtrade-sim: internal error: " << x.what() << std::endl;
      }
    });
  }

  // Arms one wait and calls itself again from the handler, so ticks do not overlap. An interval of
  // zero or less leaves the clock off.
  void start_market_clock() {
    auto interval = platform_.scenario().market_interval;
    if (interval.count() <= 0) return;
    market_timer_.expires_after(interval);
    market_timer_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      // Without an open channel the tick is skipped but the clock keeps running, so this clock
      // does not move prices while nobody listens.
      if (!channels_.empty()) {
        try {
          platform_.market_tick();
        } catch (const std::exception& x) {
          std::cerr << "dxtrade-sim: internal error: " << x.what() << std::endl;
        }
      }
      start_market_clock();
    });
  }

  // Traffic after the snapshot on every open channel, as a live platform sends it.
  void start_keep_alive() {
    auto interval = platform_.scenario().keep_alive_interval;
    if (interval.count() <= 0) return;
    keep_alive_timer_.expires_after(interval);
    keep_alive_timer_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      if (!channels_.empty()) {
        try {
          // An empty frame means there is nothing to send this time.
          if (std::string frame = platform_.keep_alive_frame(); !frame.empty()) broadcast(frame);
        } catch (const std::exception& x) {
          std::cerr << "dxtrade-sim: internal error: " << x.what() << std::endl;
        }
      }
      start_keep_alive();
    });
  }

  const ServerOptions& options() const { return options_; }

 private:
  net::io_context& ioc_;
  ServerOptions options_;
  Platform platform_;
  RequestLog log_;
  net::steady_timer market_timer_;
  net::steady_timer keep_alive_timer_;
  // Not owned; see add() and remove(). It is constructed after platform_, so the broadcast hook
  // must not be called from the platform's constructor.
  std::set<Channel*> channels_;
  int connections_ = 0;   // push channels
  int transports_ = 0;    // accepted TCP (or TLS) connections
};

// One push channel: a reader, a writer fed by a queue, and a pinger.
template <class Stream>
class WsChannel : public Channel, public std::enable_shared_from_this<WsChannel<Stream>> {
 public:
  WsChannel(Server& server, Stream stream)
      : server_(server),
        ws_(std::move(stream)),
        wake_(server.ioc()),
        ping_timer_(server.ioc()),
        id_(server.next_connection()) {}

  // Returns at once; the writer coroutine sends the text later, in queue order.
  void send_text(std::string text) override { enqueue(Item{Kind::Text, std::move(text)}); }

  // Performs the handshake, queues the opening frames, then stays in the reader until the
  // connection ends. The object must be owned by a shared_ptr, since shared_from_this() is used to
  // keep it alive.
  net::awaitable<void> run(Request req) {
    auto self = this->shared_from_this();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Messages over 1 MiB make the read fail, which ends the channel.
    ws_.read_message_max(1 << 20);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      const char* name = kind == websocket::frame_type::ping   ? "ping"
                         : kind == websocket::frame_type::pong ? "pong"
                                                               : "close";
      // One pong clears the whole count, so the limit applies to pings in a row without an answer.
      if (kind == websocket::frame_type::pong) missed_pongs_ = 0;
      server_.log().ws(id_, name, std::string_view(payload.data(), payload.size()));
    });
    auto [ec] = co_await ws_.async_accept(req, use_nothrow);
    // A failed handshake leaves before add(), so there is nothing to unregister.
    if (ec) co_return;

    // No await stands between registering and queuing the plan, so a timer's broadcast cannot slip
    // in among the opening frames. The order below also matters: text first, then close, raw bytes
    // or reset, and the writer stops at a close or reset.
    server_.add(this);
    ChannelPlan plan = server_.platform().open_channel();
    for (auto& f : plan.frames) enqueue(Item{Kind::Text, std::move(f)});
    if (plan.close_after) enqueue(Item{Kind::Close, {}});
    if (!plan.raw_after.empty()) enqueue(Item{Kind::Raw, std::move(plan.raw_after)});
    if (plan.reset_after) enqueue(Item{Kind::Reset, {}});
    auto ex = co_await net::this_coro::executor;
    // Each coroutine gets its own shared pointer, because it may still be suspended when run()
    // returns.
    net::co_spawn(ex, writer(self), report);
    net::co_spawn(ex, pinger(self), report);
    co_await reader();
    // Unregister first, then set the flag, then cancel both timers so that the sleeping coroutines
    // wake, see closed_ and finish.
    server_.remove(this);
    closed_ = true;
    wake_.cancel();
    ping_timer_.cancel();
  }

 private:
  enum class Kind { Text, Ping, Close, Raw, Reset };
  struct Item {
    Kind kind;
    std::string payload;
  };

  void enqueue(Item item) {
    // Once the channel is closing, new items are dropped, since no writer would take them.
    if (closed_) return;
    queue_.push_back(std::move(item));
    // Wakes a writer that sleeps on an empty queue. If it is in the middle of a write, the cancel
    // does nothing and the item is found on its next round.
    wake_.cancel();
  }

  net::awaitable<void> reader() {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, use_nothrow);
      if (ec) co_return;
      std::string text = beast::buffers_to_string(buffer.data());
      server_.log().ws(id_, ws_.got_text() ? "text" : "binary", text);
      // Binary messages are logged but not passed to the platform.
      if (!ws_.got_text()) continue;
      try {
        server_.platform().on_client_text(text);
      } catch (const std::exception& x) {
        std::cerr << "dxtrade-sim: internal error: " << x.what() << std::endl;
      }
    }
  }

  // Takes one item at a time and awaits its write before the next, because a websocket stream
  // allows just one message write in progress.
  net::awaitable<void> writer(std::shared_ptr<WsChannel> self) {
    while (!closed_) {
      if (queue_.empty()) {
        // The wait has no real deadline; a cancel from enqueue() or run() ends it. Its error code
        // is ignored because the loop checks the flag and the queue again.
        wake_.expires_at(net::steady_timer::time_point::max());
        co_await wake_.async_wait(use_nothrow);
        continue;
      }
      Item item = std::move(queue_.front());
      queue_.pop_front();
      beast::error_code ec;
      if (item.kind == Kind::Text) {
        ws_.text(true);
        std::tie(ec, std::ignore) =
            co_await ws_.async_write(net::buffer(item.payload), use_nothrow);
      } else if (item.kind == Kind::Ping) {
        std::tie(ec) = co_await ws_.async_ping({}, use_nothrow);
      } else if (item.kind == Kind::Raw) {
        // Writes to the layer beneath the websocket, so the bytes go out without a frame header.
        std::tie(ec, std::ignore) =
            co_await net::async_write(ws_.next_layer(), net::buffer(item.payload), use_nothrow);
      } else if (item.kind == Kind::Reset) {
        // Gone without a close frame: a TCP reset.
        closed_ = true;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        // Linger with a zero timeout makes close() drop unsent data and send a reset instead of
        // the normal ending.
        socket.set_option(net::socket_base::linger(true, 0), ec);
        socket.close(ec);
        break;
      } else {
        closed_ = true;
        std::tie(ec) = co_await ws_.async_close(websocket::close_code::normal, use_nothrow);
      }
      if (ec) {
        closed_ = true;
        // Closing the socket makes the pending read fail, which ends reader() and lets run() clean
        // up.
        beast::get_lowest_layer(ws_).close();
      }
    }
    (void)self;
  }

  net::awaitable<void> pinger(std::shared_ptr<WsChannel> self) {
    const Scenario& s = server_.platform().scenario();
    if (s.ping_interval.count() <= 0) co_return;
    while (!closed_) {
      ping_timer_.expires_after(s.ping_interval);
      auto [ec] = co_await ping_timer_.async_wait(use_nothrow);
      if (ec || closed_) break;
      // Checked before the next ping is sent. With a limit of 2, pings go out at the first and
      // second interval, and the third interval closes the channel if no pong came. A limit of 0
      // turns the check off.
      if (s.max_missed_pongs > 0 && missed_pongs_ >= s.max_missed_pongs) {
        std::cerr << "dxtrade-sim: connection " << id_ << ": no pong to " << missed_pongs_
                  << " pings, closing" << std::endl;
        enqueue(Item{Kind::Close, {}});
        break;
      }
      ++missed_pongs_;
      enqueue(Item{Kind::Ping, {}});
    }
    (void)self;
  }

  Server& server_;
  websocket::stream<Stream> ws_;
  net::steady_timer wake_;
  net::steady_timer ping_timer_;
  std::deque<Item> queue_;
  int id_;
  int missed_pongs_ = 0;
  bool closed_ = false;
};

inline void close_transport(beast::tcp_stream& s) {
  beast::error_code ec;
  // Ends just the sending side, so the client can still read the last answer. The error is ignored
  // because the peer may already be gone.
  s.socket().shutdown(tcp::socket::shutdown_send, ec);
}

template <class Stream>
net::awaitable<void> serve_http(Server& server, Stream stream) {
  // Lives across requests, because one read may already bring in the start of the next request.
  beast::flat_buffer buffer;
  const int transport = server.next_transport();
  for (;;) {
    // A parser handles a single message, so each round needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    parser.header_limit(64 * 1024);
    // Restarted for each request; the deadline covers waiting for the request and also writing its
    // answer.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(120));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_nothrow);
    // The client left, went silent or reset the connection, so there is nobody to answer.
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
        ec == net::error::connection_reset) {
      close_transport(stream);
      co_return;
    }
    if (ec) {
      // Unparseable request: answer 400 (413 for a body over the limit) and hang up.
      http::response<http::string_body> res{ec == http::error::body_limit
                                                ? http::status::payload_too_large
                                                : http::status::bad_request,
                                            11};
      res.set(http::field::content_type, "text/plain");
      res.body() = "Bad request: " + ec.message() + "\n";
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, use_nothrow);
      close_transport(stream);
      co_return;
    }
    Request req = parser.release();
    HttpRequest r = to_request(req);
    server.log().http(r, transport);

    if (websocket::is_upgrade(req)) {
      std::optional<HttpResponse> refused;
      try {
        refused = server.platform().check_upgrade(r);
      } catch (const std::exception& x) {
        refused =
            HttpResponse{500, "text/plain", std::string("internal error: ") + x.what(), {}, {}};
      }
      // No refusal means the upgrade is accepted. The 120-second deadline is lifted because the
      // websocket stream applies its own timeouts, and the stream is moved away, so this loop
      // cannot go on.
      if (!refused) {
        beast::get_lowest_layer(stream).expires_never();
        auto ch = std::make_shared<WsChannel<Stream>>(server, std::move(stream));
        co_await ch->run(std::move(req));
        co_return;
      }
      auto res = to_response(*refused, r, req.version(), false);
      co_await http::async_write(stream, res, use_nothrow);
      close_transport(stream);
      co_return;
    }

    HttpResponse resp;
    try {
      resp = server.platform().handle(r);
    } catch (const std::exception& x) {
      resp = HttpResponse{500, "text/plain", std::string("internal error: ") + x.what(), {}, {}};
    }
    // Follows the request: HTTP/1.1 keeps the connection unless the client asks to close, HTTP/1.0
    // the reverse.
    bool keep = req.keep_alive();
    auto res = to_response(resp, r, req.version(), keep);
    auto [wec, wn] = co_await http::async_write(stream, res, use_nothrow);
    if (wec || !keep) {
      close_transport(stream);
      co_return;
    }
  }
}

/// Serves one accepted plain-TCP connection until it closes.
net::awaitable<void> serve_plain(Server& server, tcp::socket socket);

}  // namespace dxsim::conn
