#include "tws/client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "encode.hpp"
#include "router.hpp"
#include "tws/decode.hpp"
#include "tws/execution_time.hpp"
#include "tws/socket.hpp"
#include "tws/wire.hpp"

namespace larkdesk::tws {

namespace {

// Request ids start far above any order id TWS hands out, because error messages carry either
// kind of id in the same field.
constexpr int kFirstRequestId = 1 << 30;

// The reader keeps the room of this many field views between messages (an openOrder has a few
// hundred fields).
constexpr std::size_t kKeptFieldViews = 4096;

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

// The client's own types live outside the anonymous namespace, as its Impl holds them.
namespace client_detail {

// One caller at a time for the requests that have no request id (their replies cannot be told
// apart). A plain flag under a mutex, so that waiting is bounded by a deadline.
class Turn {
 public:
  bool acquire(Clock& clock, Clock::TimePoint deadline) {
    std::unique_lock lock(mu_);
    if (!clock.wait_until(cv_, lock, deadline, [&] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
};

// Holds a turn until it goes out of scope.
class TurnHeld {
 public:
  explicit TurnHeld(Turn* t) : t_(t) {}
  TurnHeld(TurnHeld&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
  TurnHeld& operator=(TurnHeld&&) = delete;
  ~TurnHeld() {
    if (t_) t_->release();
  }

 private:
  Turn* t_;
};

}  // namespace client_detail

namespace {

using client_detail::Turn;
using client_detail::TurnHeld;

}  // namespace

Result<GatewayAddress> parse_gateway_address(std::string_view address) {
  auto bad = [&] {
    return fail(
        Error::io("bad gateway address " + quote_peer_text(address) + ": expected host:port"));
  };
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos)
    return bad();
  auto p = parse_int(port);
  if (host.empty() || !p || *p <= 0 || *p > 65535 || port.front() == '-') return bad();
  return GatewayAddress{std::string(host), static_cast<std::uint16_t>(*p)};
}

struct TwsClient::Impl {
  TwsTimeouts timeouts;
  int client_id = 0;
  int server_version = 0;
  std::string connection_time;
  std::optional<std::chrono::minutes> gateway_utc_offset;
  int fd = -1;
  std::thread reader;
  std::atomic<int> next_req_id{kFirstRequestId};
  std::mutex write_mu;
  Turn positions_turn;
  Turn open_orders_turn;
  Turn accounts_turn;
  // Symbol searches take turns; the end of the last one, for the pacing gap (under the turn).
  Turn search_turn;
  std::optional<Clock::TimePoint> last_search_end;

  // Routing state; everything below is guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool stopping = false;
  std::optional<Error> close_reason;
  // Set when a reply runs out of its time limit, cleared when a later one ends in time.
  std::optional<Error> reply_timed_out;
  Routes routes;

  ~Impl() { shutdown(); }

  // Ends the connection (first reason wins) and every open request and stream.
  void close_with(const Error& reason) {
    std::lock_guard lock(mu);
    close_locked(reason);
  }

  void close_locked(const Error& reason) {
    if (!closed) {
      closed = true;
      close_reason = reason;
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    routes.end_all(*close_reason);
    cv.notify_all();
  }

  void shutdown() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    close_with(Error::io("TWS connection closed"));  // wakes the reader and any writer
    if (reader.joinable()) {
      if (reader.get_id() == std::this_thread::get_id())
        reader.detach();  // not expected: the reader holds no reference to the client
      else
        reader.join();
    }
    // A writer (a stream's cancel on drop) may still hold the descriptor: close it in turn.
    std::lock_guard wlock(write_mu);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  std::optional<Error> closed_error() {
    std::lock_guard lock(mu);
    if (closed) return close_reason;
    return std::nullopt;
  }

  int new_req_id() { return next_req_id.fetch_add(1); }

  // Writes one message. A failure leaves a partial frame behind, so it closes the connection.
  Status send(const Fields& fields) {
    std::string frame = encode_frame(fields);
    std::lock_guard wlock(write_mu);
    if (auto e = closed_error()) return fail(*e);
    auto written = write_all(fd, frame, timeouts.clock->now() + timeouts.write, *timeouts.clock);
    if (written) return {};
    Error e = Error::io(written.error().cause() == ErrorCause::TimedOut
                            ? "cannot write to TWS: the gateway did not read within " +
                                  ms_text(timeouts.write)
                            : "cannot write to TWS: " + written.error().text());
    close_with(e);
    return fail(e);
  }

  // Reads the server's hello, the first frame, on the connecting thread (before the reader
  // thread exists). Its fields are views into `buf`: they are decoded before anything else is
  // appended to it.
  Result<ServerHello> read_server_hello(FrameBuffer& buf, Clock::TimePoint deadline) {
    char tmp[4096];
    for (;;) {
      auto frame = buf.next();
      if (!frame) return fail(frame.error());
      if (*frame) {
        auto fields = split_fields(**frame);
        if (!fields) return fail(fields.error());
        return decode_server_hello(*fields);
      }
      auto n = read_some(fd, tmp, sizeof tmp, deadline, *timeouts.clock);
      if (!n)
        return fail(Error::io("connection reset: " + n.error().text()).because(ErrorCause::Closed));
      if (!*n)
        return fail(Error::io("TWS/Gateway did not answer the handshake within " +
                              ms_text(timeouts.connect))
                        .because(ErrorCause::TimedOut));
      if (**n == 0)
        return fail(
            Error::io("connection reset: TWS/Gateway closed the connection during the handshake")
                .because(ErrorCause::Closed));
      buf.append(std::string_view(tmp, **n));
    }
  }

  // The reader thread: decodes every frame and routes it, until the connection ends.
  void run_reader(FrameBuffer buf) {
    std::optional<Error> reason;
    std::vector<char> tmp(65536);
    // One for every message, keeping its capacity. Its views point into `buf`: each message is
    // decoded (into records owning their text) before the next append() can move the bytes.
    FieldViews fields;
    while (!reason) {
      // Drain every complete frame first.
      for (;;) {
        auto frame = buf.next();
        if (!frame) {
          reason = frame.error();
          break;
        }
        if (!*frame) break;
        if (auto split = split_fields_into(**frame, fields); !split) {
          reason = split.error();
          break;
        }
        auto msg = decode_message(fields, server_version);
        if (!msg) {
          reason = msg.error();
          break;
        }
        dispatch(std::move(*msg), (*frame)->size());
        // A frame of very many fields does not keep their room for the rest of the connection.
        if (fields.capacity() > kKeptFieldViews) FieldViews().swap(fields);
      }
      if (reason) break;
      auto n = read_some(fd, tmp.data(), tmp.size(), std::nullopt, *timeouts.clock);
      if (!n) {
        reason = Error::io("cannot read from TWS: " + n.error().text());
      } else if (**n == 0) {
        std::string cut = buf.truncation();
        reason = cut.empty() ? Error::io("TWS closed the connection").because(ErrorCause::Closed)
                             : Error::io("TWS " + cut);
      } else {
        buf.append(std::string_view(tmp.data(), **n));
      }
    }
    std::lock_guard lock(mu);
    close_locked(stopping ? Error::io("TWS connection closed") : *reason);
  }

  // Routes one decoded message. Runs on the reader thread.
  void dispatch(Incoming&& msg, std::size_t message_bytes) {
    std::lock_guard lock(mu);
    routes.dispatch(msg, message_bytes);
    cv.notify_all();  // the handshake waits for the accounts and the next id
  }

  // Registers a route under the lock unless the connection is closed.
  template <typename F>
  Status register_route(F&& add) {
    std::lock_guard lock(mu);
    if (closed) return fail(*close_reason);
    add();
    return {};
  }
  template <typename M>
  void drop_route(M& table, int key) {
    std::lock_guard lock(mu);
    table.erase(key);
  }

  // Collects a reply until it ends or `deadline` passes: the deadline is one for the whole
  // reply, however slowly its bytes come. Notes whether the reply ran out of time.
  template <typename T>
  Result<std::vector<T>> collect(StreamQueue<T>& q, Clock::TimePoint deadline, const char* what) {
    std::vector<T> out;
    for (;;) {
      bool ended = false;
      auto r = q.take(*timeouts.clock, deadline, &ended);
      if (r && *r) {
        out.push_back(std::move(**r));
        continue;
      }
      std::lock_guard lock(mu);
      if (!r || ended) {
        reply_timed_out.reset();  // the gateway answered, if only with an error
        if (!r) return fail(r.error());
        return out;
      }
      reply_timed_out = Error::io(std::string("TWS did not finish the ") + what + " reply within " +
                                  ms_text(timeouts.request));
      return fail(*reply_timed_out);
    }
  }

  // Sends a request keyed by request id `id` and collects the rows routed to `table` under it
  // until the reply's end, within the request time-out.
  template <typename T>
  Result<std::vector<T>> keyed_rows(std::map<int, Queue<T>>& table, int id, const Fields& request,
                                    const char* what) {
    auto deadline = timeouts.clock->now() + timeouts.request;
    auto q = make_reply_queue<T>();
    if (auto s = register_route([&] { table[id] = q; }); !s) return fail(s.error());
    if (auto s = send(request); !s) return fail(s.error());
    auto rows = collect(*q, deadline, what);
    drop_route(table, id);
    return rows;
  }

  Status handshake_and_start(FrameBuffer buf, Clock::TimePoint deadline);
};

Status TwsClient::Impl::handshake_and_start(FrameBuffer buf, Clock::TimePoint deadline) {
  // The server's version comes first, as an ordinary frame of two fields.
  auto hello = read_server_hello(buf, deadline);
  if (!hello) return fail(hello.error());
  if (hello->server_version < kMinServerVersion || hello->server_version > kMaxServerVersion)
    return fail(
        Error::io("TWS/Gateway answered server version " + std::to_string(hello->server_version) +
                  "; this client supports server versions " + std::to_string(kMinServerVersion) +
                  " to " + std::to_string(kMaxServerVersion))
            .because(ErrorCause::Unsupported));
  server_version = hello->server_version;
  connection_time = hello->connection_time;
  gateway_utc_offset = tws::gateway_utc_offset(connection_time, timeouts.clock->system_now());
  // startApi must be the first framed message; TWS then sends the accounts and the next id.
  if (auto s = send(encode_start_api(client_id)); !s) return fail(s.error());
  reader = std::thread([this, b = std::move(buf)]() mutable { run_reader(std::move(b)); });
  std::unique_lock lock(mu);
  auto ready = [&] { return routes.have_accounts && routes.have_next_id; };
  timeouts.clock->wait_until(cv, lock, deadline, [&] { return closed || ready(); });
  // An error for no request that came first does not undo a session that became ready.
  if (!closed && ready()) return {};
  if (routes.handshake_error) {
    Error e = tws_error(*routes.handshake_error);
    // 326: another API session of this TWS uses the client id.
    if (routes.handshake_error->code == 326) e = std::move(e).because(ErrorCause::InUse);
    return fail(std::move(e));
  }
  if (closed) {
    if (close_reason->cause() == ErrorCause::Closed)
      return fail(
          Error::io("connection reset: TWS/Gateway closed the connection during the handshake")
              .because(ErrorCause::Closed));
    return fail(*close_reason);
  }
  return fail(Error::io("TWS/Gateway did not send the managed accounts and next order id within " +
                        ms_text(timeouts.connect))
                  .because(ErrorCause::TimedOut));
}

Result<std::shared_ptr<TwsClient>> TwsClient::connect(std::string_view address, int client_id,
                                                      const TwsTimeouts& timeouts) {
  auto addr = parse_gateway_address(address);
  if (!addr) return fail(addr.error());
  auto deadline = timeouts.clock->now() + timeouts.connect;

  auto fd = connect_socket(*addr, timeouts.connect, *timeouts.clock);
  if (!fd) return fail(fd.error());
  auto impl = std::make_shared<Impl>();
  impl->timeouts = timeouts;
  impl->client_id = client_id;
  impl->fd = *fd;  // from here on ~Impl closes it

  // Hello: "API\0" and the version range this client implements.
  if (auto s = write_all(impl->fd, encode_hello(100, kMaxServerVersion), deadline, *timeouts.clock);
      !s)
    return fail(Error::io("connection reset: cannot send the handshake: " + s.error().text())
                    .because(ErrorCause::Closed));
  auto started = impl->handshake_and_start(FrameBuffer(), deadline);
  if (!started) return fail(started.error());  // ~Impl stops the reader and closes the socket
  return std::shared_ptr<TwsClient>(new TwsClient(std::move(impl)));
}

TwsClient::TwsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TwsClient::~TwsClient() { impl_->shutdown(); }

int TwsClient::server_version() const { return impl_->server_version; }
std::string TwsClient::connection_time() const { return impl_->connection_time; }
std::optional<std::chrono::minutes> TwsClient::gateway_utc_offset() const {
  return impl_->gateway_utc_offset;
}
int TwsClient::client_id() const { return impl_->client_id; }
const TwsTimeouts& TwsClient::timeouts() const { return impl_->timeouts; }
bool TwsClient::connected() const { return !impl_->closed_error(); }
std::optional<Error> TwsClient::close_reason() const { return impl_->closed_error(); }

std::optional<Error> TwsClient::unanswered_reason() const {
  Impl& d = *impl_;
  std::lock_guard lock(d.mu);
  if (d.closed) return d.close_reason;
  if (d.routes.connectivity_lost) return tws_error(*d.routes.connectivity_lost);
  return d.reply_timed_out;
}

int TwsClient::next_order_id() { return impl_->routes.next_order_id.fetch_add(1); }

namespace {

// Waits for a turn at a request that has no request id (one at a time per kind).
Result<TurnHeld> take_turn(Turn& t, std::chrono::milliseconds limit, Clock& clock,
                           const char* what) {
  if (!t.acquire(clock, clock.now() + limit))
    return fail(Error::io(std::string("another ") + what + " request did not finish within " +
                          ms_text(limit)));
  return TurnHeld(&t);
}

}  // namespace

Result<std::vector<std::string>> TwsClient::managed_accounts() {
  Impl& d = *impl_;
  auto deadline = d.timeouts.clock->now() + d.timeouts.request;
  auto turn = take_turn(d.accounts_turn, d.timeouts.request, *d.timeouts.clock, "managed-accounts");
  if (!turn) return fail(turn.error());
  auto q = make_reply_queue<std::vector<std::string>>();
  if (auto s = d.register_route([&] { d.routes.accounts_waiters.push_back(q); }); !s)
    return fail(s.error());
  if (auto s = d.send(encode_req_managed_accts()); !s) return fail(s.error());
  auto got = d.collect(*q, deadline, "managed accounts");
  if (!got) {
    std::lock_guard lock(d.mu);
    std::erase(d.routes.accounts_waiters, q);
    return fail(got.error());
  }
  if (got->empty()) return std::vector<std::string>();
  return std::move(got->front());
}

Result<std::vector<AccountSummaryRow>> TwsClient::account_summary(std::string_view group,
                                                                  std::string_view tags) {
  Impl& d = *impl_;
  int id = d.new_req_id();
  auto fields = encode_req_account_summary(id, group, tags);
  if (!fields) return fail(fields.error());
  auto rows = d.keyed_rows(d.routes.summaries, id, *fields, "account summary");
  // The subscription would go on sending changes; one snapshot is all that is wanted (nothing
  // is written when the request closed the connection).
  (void)d.send(encode_cancel_account_summary(id));
  return rows;
}

Result<std::vector<PositionRow>> TwsClient::positions() {
  Impl& d = *impl_;
  auto deadline = d.timeouts.clock->now() + d.timeouts.request;
  auto turn = take_turn(d.positions_turn, d.timeouts.request, *d.timeouts.clock, "positions");
  if (!turn) return fail(turn.error());
  auto q = make_reply_queue<PositionRow>();
  if (auto s = d.register_route([&] { d.routes.positions = q; }); !s) return fail(s.error());
  if (auto s = d.send(encode_req_positions()); !s) return fail(s.error());
  auto rows = d.collect(*q, deadline, "positions");
  {
    std::lock_guard lock(d.mu);
    if (d.routes.positions == q) d.routes.positions.reset();
  }
  (void)d.send(encode_cancel_positions());
  return rows;
}

Result<std::vector<OpenOrderItem>> TwsClient::all_open_orders() {
  Impl& d = *impl_;
  auto deadline = d.timeouts.clock->now() + d.timeouts.request;
  auto turn = take_turn(d.open_orders_turn, d.timeouts.request, *d.timeouts.clock, "open-orders");
  if (!turn) return fail(turn.error());
  auto q = make_reply_queue<OpenOrderItem>();
  if (auto s = d.register_route([&] { d.routes.open_orders = q; }); !s) return fail(s.error());
  if (auto s = d.send(encode_req_all_open_orders()); !s) return fail(s.error());
  auto items = d.collect(*q, deadline, "open orders");
  std::lock_guard lock(d.mu);
  if (d.routes.open_orders == q) d.routes.open_orders.reset();
  return items;
}

Result<std::vector<Execution>> TwsClient::executions(const ExecutionFilter& filter) {
  Impl& d = *impl_;
  int id = d.new_req_id();
  auto fields = encode_req_executions(id, filter);
  if (!fields) return fail(fields.error());
  return d.keyed_rows(d.routes.executions, id, *fields, "executions");
}

Result<Stream<OrderUpdate>> TwsClient::order_updates() {
  Impl& d = *impl_;
  auto q = make_queue<OrderUpdate>();
  if (auto s = d.register_route([&] { d.routes.order_updates.push_back(q); }); !s)
    return fail(s.error());
  return Stream<OrderUpdate>(q, *d.timeouts.clock);
}

Result<Stream<Pnl>> TwsClient::pnl(std::string_view account, std::string_view model_code) {
  Impl& d = *impl_;
  int id = d.new_req_id();
  auto fields = encode_req_pnl(id, account, model_code);
  if (!fields) return fail(fields.error());
  auto q = make_queue<Pnl>();
  if (auto s = d.register_route([&] { d.routes.pnls[id] = q; }); !s) return fail(s.error());
  if (auto s = d.send(*fields); !s) {
    d.drop_route(d.routes.pnls, id);
    return fail(s.error());
  }
  std::weak_ptr<Impl> weak = impl_;
  return Stream<Pnl>(q, *d.timeouts.clock, [weak, id] {
    auto impl = weak.lock();
    if (!impl) return;
    bool was_open = false;
    {
      std::lock_guard lock(impl->mu);
      was_open = impl->routes.pnls.erase(id) > 0;
    }
    if (was_open) (void)impl->send(encode_cancel_pnl(id));
  });
}

Status TwsClient::place_order(int order_id, const Contract& contract, const Order& order) {
  auto fields = encode_place_order(order_id, contract, order, impl_->server_version);
  if (!fields) return fail(fields.error());
  return impl_->send(*fields);
}

Result<Stream<CancelUpdate>> TwsClient::cancel_order(int order_id,
                                                     std::string_view manual_cancel_time) {
  Impl& d = *impl_;
  auto fields = encode_cancel_order(order_id, manual_cancel_time, d.server_version);
  if (!fields) return fail(fields.error());
  auto q = make_queue<CancelUpdate>();
  if (auto s = d.register_route([&] { d.routes.cancels.emplace(order_id, q); }); !s)
    return fail(s.error());
  if (auto s = d.send(*fields); !s) {
    std::lock_guard lock(d.mu);
    d.routes.drop_cancel(order_id, q.get());
    return fail(s.error());
  }
  std::weak_ptr<Impl> weak = impl_;
  return Stream<CancelUpdate>(q, *d.timeouts.clock, [weak, order_id, raw = q.get()] {
    auto impl = weak.lock();
    if (!impl) return;
    std::lock_guard lock(impl->mu);
    impl->routes.drop_cancel(order_id, raw);
  });
}

Result<std::vector<ContractDescription>> TwsClient::matching_symbols(std::string_view pattern) {
  Impl& d = *impl_;
  int id = d.new_req_id();
  auto fields = encode_req_matching_symbols(id, pattern);
  if (!fields) return fail(fields.error());
  auto turn = take_turn(d.search_turn, d.timeouts.request + d.timeouts.symbol_search_gap,
                        *d.timeouts.clock, "symbol search");
  if (!turn) return fail(turn.error());
  if (d.last_search_end) {
    // The rest of the gap; a connection that closes meanwhile ends the wait.
    std::unique_lock lock(d.mu);
    d.timeouts.clock->wait_until(d.cv, lock, *d.last_search_end + d.timeouts.symbol_search_gap,
                                 [&] { return d.closed; });
  }
  auto rows = d.keyed_rows(d.routes.samples, id, *fields, "symbol search");
  d.last_search_end = d.timeouts.clock->now();
  return rows;
}

Result<std::vector<ContractDetails>> TwsClient::contract_details(const Contract& contract) {
  Impl& d = *impl_;
  int id = d.new_req_id();
  auto fields = encode_req_contract_details(id, contract, d.server_version);
  if (!fields) return fail(fields.error());
  return d.keyed_rows(d.routes.details, id, *fields, "contract details");
}

}  // namespace larkdesk::tws
