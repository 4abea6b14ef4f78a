#include "tws/client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "tws/decode.hpp"
#include "tws/encode.hpp"
#include "tws/socket.hpp"
#include "tws/wire.hpp"

namespace larkdesk::tws {

namespace {

using Clock = std::chrono::steady_clock;

// Request ids start far above any order id TWS hands out, because error messages carry either
// kind of id in the same field.
constexpr int kFirstRequestId = 1 << 30;

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

// One caller at a time for the requests that have no request id (their replies cannot be told
// apart). A plain flag under a mutex, so that waiting is bounded by a deadline.
class Turn {
 public:
  bool acquire(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return !busy_; })) return false;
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

Error tws_error(const TwsMessage& m) {
  return Error::io("TWS error " + std::to_string(m.code) + ": " + m.text);
}

template <typename T>
using Queue = std::shared_ptr<StreamQueue<T>>;

template <typename T>
Queue<T> make_queue() {
  return std::make_shared<StreamQueue<T>>();
}

// Collects a queue until it ends or the deadline passes.
template <typename T>
Result<std::vector<T>> collect(StreamQueue<T>& q, Clock::time_point deadline, const char* what,
                               std::chrono::milliseconds limit, std::vector<T>* partial = nullptr) {
  std::vector<T> out;
  for (;;) {
    bool ended = false;
    auto r = q.take(deadline, &ended);
    if (!r) {
      if (partial) *partial = std::move(out);
      return fail(r.error());
    }
    if (*r) {
      out.push_back(std::move(**r));
      continue;
    }
    if (ended) return out;
    if (partial) *partial = std::move(out);
    return fail(Error::io(std::string("TWS did not finish the ") + what + " reply within " +
                          ms_text(limit)));
  }
}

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
  int fd = -1;
  std::thread reader;
  std::atomic<int> next_order_id{0};
  std::atomic<int> next_req_id{kFirstRequestId};
  std::mutex write_mu;
  Turn positions_turn;
  Turn open_orders_turn;
  Turn accounts_turn;

  // Routing state; everything below is guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool stopping = false;
  std::optional<Error> close_reason;
  bool have_accounts = false;
  bool have_next_id = false;
  std::optional<TwsMessage> handshake_error;
  std::vector<Queue<std::vector<std::string>>> accounts_waiters;
  std::map<int, Queue<AccountSummaryRow>> summaries;
  std::map<int, Queue<ContractDetails>> details;
  std::map<int, Queue<ContractDescription>> samples;
  std::map<int, Queue<Pnl>> pnls;
  std::multimap<int, Queue<CancelUpdate>> cancels;
  Queue<PositionRow> positions;
  Queue<OpenOrderItem> open_orders;
  std::vector<Queue<OrderUpdate>> order_updates;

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
    const Error& why = *close_reason;
    for (auto& q : accounts_waiters) q->finish(why);
    accounts_waiters.clear();
    auto end_all = [&](auto& m) {
      for (auto& [k, q] : m) q->finish(why);
      m.clear();
    };
    end_all(summaries);
    end_all(details);
    end_all(samples);
    end_all(pnls);
    end_all(cancels);
    if (positions) positions->finish(why);
    positions.reset();
    if (open_orders) open_orders->finish(why);
    open_orders.reset();
    for (auto& q : order_updates) q->finish(why);
    order_updates.clear();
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
    auto written = write_all(fd, frame, Clock::now() + timeouts.write);
    if (written) return {};
    Error e = Error::io(written.error().text() == "timed out"
                            ? "cannot write to TWS: the gateway did not read within " +
                                  ms_text(timeouts.write)
                            : "cannot write to TWS: " + written.error().text());
    close_with(e);
    return fail(e);
  }

  // Reads the next frame on the connecting thread (before the reader thread exists).
  Result<Fields> read_frame_until(FrameBuffer& buf, Clock::time_point deadline) {
    char tmp[4096];
    for (;;) {
      auto frame = buf.next();
      if (!frame) return fail(frame.error());
      if (*frame) return split_fields(**frame);
      auto n = read_some(fd, tmp, sizeof tmp, deadline);
      if (!n) return fail(Error::io("connection reset: " + n.error().text()));
      if (!*n)
        return fail(Error::io("TWS/Gateway did not answer the handshake within " +
                              ms_text(timeouts.connect)));
      if (**n == 0)
        return fail(
            Error::io("connection reset: TWS/Gateway closed the connection during the handshake"));
      buf.append(std::string_view(tmp, **n));
    }
  }

  // The reader thread: decodes every frame and routes it, until the connection ends.
  void run_reader(FrameBuffer buf) {
    std::optional<Error> reason;
    std::vector<char> tmp(65536);
    while (!reason) {
      // Drain every complete frame first.
      for (;;) {
        auto frame = buf.next();
        if (!frame) {
          reason = frame.error();
          break;
        }
        if (!*frame) break;
        auto fields = split_fields(**frame);
        if (!fields) {
          reason = fields.error();
          break;
        }
        auto msg = decode_message(*fields, server_version);
        if (!msg) {
          reason = msg.error();
          break;
        }
        dispatch(std::move(*msg));
      }
      if (reason) break;
      auto n = read_some(fd, tmp.data(), tmp.size(), std::nullopt);
      if (!n) {
        reason = Error::io("cannot read from TWS: " + n.error().text());
      } else if (**n == 0) {
        std::string cut = buf.truncation();
        reason = Error::io(cut.empty() ? "TWS closed the connection" : "TWS " + cut);
      } else {
        buf.append(std::string_view(tmp.data(), **n));
      }
    }
    std::lock_guard lock(mu);
    close_locked(stopping ? Error::io("TWS connection closed") : *reason);
  }

  // Routes one decoded message. Runs on the reader thread.
  void dispatch(Incoming&& msg) {
    std::lock_guard lock(mu);
    std::visit([&](auto& m) { route(m); }, msg);
  }

  template <typename M, typename T>
  static void push_keyed(M& routes, int key, T item) {
    auto it = routes.find(key);
    if (it != routes.end() && !it->second->push(std::move(item))) routes.erase(it);
  }
  template <typename M>
  static void finish_keyed(M& routes, int key, std::optional<Error> e) {
    auto it = routes.find(key);
    if (it == routes.end()) return;
    it->second->finish(std::move(e));
    routes.erase(it);
  }
  void to_order_updates(const OrderUpdate& u) {
    std::erase_if(order_updates, [&](auto& q) { return !q->push(u); });
  }

  void route(NextValidId& m) {
    int cur = next_order_id.load();
    while (cur < m.order_id && !next_order_id.compare_exchange_weak(cur, m.order_id)) {
    }
    have_next_id = true;
    cv.notify_all();
  }
  void route(ManagedAccounts& m) {
    have_accounts = true;
    for (auto& q : accounts_waiters) {
      q->push(m.accounts);
      q->finish(std::nullopt);
    }
    accounts_waiters.clear();
    cv.notify_all();
  }
  void route(TwsMessage& m) {
    if (!have_accounts || !have_next_id) {
      if (m.id == -1 && !m.is_notice() && !handshake_error) handshake_error = m;
      cv.notify_all();
    }
    if (m.id != -1) {
      auto end_request = [&](auto& routes) {
        auto it = routes.find(m.id);
        if (it == routes.end()) return false;
        if (!m.is_notice()) {
          it->second->finish(tws_error(m));
          routes.erase(it);
        }
        return true;
      };
      if (end_request(summaries) || end_request(details) || end_request(samples) ||
          end_request(pnls))
        return;
      auto [lo, hi] = cancels.equal_range(m.id);
      for (auto it = lo; it != hi;) {
        it->second->push(m);
        if (!m.is_notice()) {
          it->second->finish(tws_error(m));
          it = cancels.erase(it);
        } else {
          ++it;
        }
      }
    }
    to_order_updates(m);
  }
  void route(AccountSummaryMsg& m) { push_keyed(summaries, m.req_id, std::move(m.row)); }
  void route(AccountSummaryEnd& m) { finish_keyed(summaries, m.req_id, std::nullopt); }
  void route(PositionRow& m) {
    if (positions) positions->push(std::move(m));
  }
  void route(PositionEnd&) {
    if (positions) positions->finish(std::nullopt);
    positions.reset();
  }
  void route(OpenOrder& m) {
    if (open_orders) open_orders->push(m);
    to_order_updates(m);
  }
  void route(OrderStatus& m) {
    if (open_orders) open_orders->push(m);
    auto [lo, hi] = cancels.equal_range(m.order_id);
    for (auto it = lo; it != hi;) {
      if (it->second->push(m))
        ++it;
      else
        it = cancels.erase(it);
    }
    to_order_updates(m);
  }
  void route(OpenOrderEnd&) {
    if (open_orders) open_orders->finish(std::nullopt);
    open_orders.reset();
  }
  void route(Execution& m) { to_order_updates(m); }
  void route(CommissionReport& m) { to_order_updates(m); }
  void route(SymbolSamples& m) {
    auto it = samples.find(m.req_id);
    if (it == samples.end()) return;
    for (auto& d : m.descriptions) it->second->push(std::move(d));
    it->second->finish(std::nullopt);
    samples.erase(it);
  }
  void route(ContractDataMsg& m) { push_keyed(details, m.req_id, std::move(m.details)); }
  void route(ContractDataEnd& m) { finish_keyed(details, m.req_id, std::nullopt); }
  void route(PnlMsg& m) { push_keyed(pnls, m.req_id, m.pnl); }
  void route(ExecDetailsEnd&) {}
  void route(CurrentTime&) {}
  void route(Unhandled&) {}

  // Registers a route under the lock unless the connection is closed.
  template <typename F>
  Status register_route(F&& add) {
    std::lock_guard lock(mu);
    if (closed) return fail(*close_reason);
    add();
    return {};
  }
  template <typename M>
  void drop_route(M& routes, int key) {
    std::lock_guard lock(mu);
    routes.erase(key);
  }

  Status handshake_and_start(FrameBuffer buf, Clock::time_point deadline);
};

Status TwsClient::Impl::handshake_and_start(FrameBuffer buf, Clock::time_point deadline) {
  // The server's version comes first, as an ordinary frame of two fields.
  auto reply = read_frame_until(buf, deadline);
  if (!reply) return fail(reply.error());
  auto hello = decode_server_hello(*reply);
  if (!hello) return fail(hello.error());
  if (hello->server_version < kMinServerVersion || hello->server_version > kMaxServerVersion)
    return fail(
        Error::io("TWS/Gateway answered server version " + std::to_string(hello->server_version) +
                  "; this client supports server versions " + std::to_string(kMinServerVersion) +
                  " to " + std::to_string(kMaxServerVersion)));
  server_version = hello->server_version;
  connection_time = hello->connection_time;
  // startApi must be the first framed message; TWS then sends the accounts and the next id.
  if (auto s = send(encode_start_api(client_id)); !s) return fail(s.error());
  reader = std::thread([this, b = std::move(buf)]() mutable { run_reader(std::move(b)); });
  std::unique_lock lock(mu);
  cv.wait_until(lock, deadline, [&] { return closed || (have_accounts && have_next_id); });
  if (handshake_error) return fail(tws_error(*handshake_error));
  if (closed) {
    const std::string& why = close_reason->text();
    if (why == "TWS closed the connection")
      return fail(
          Error::io("connection reset: TWS/Gateway closed the connection during the handshake"));
    return fail(*close_reason);
  }
  if (!have_accounts || !have_next_id)
    return fail(
        Error::io("TWS/Gateway did not send the managed accounts and next order id within " +
                  ms_text(timeouts.connect)));
  return {};
}

Result<std::shared_ptr<TwsClient>> TwsClient::connect(std::string_view address, int client_id,
                                                      const TwsTimeouts& timeouts) {
  auto addr = parse_gateway_address(address);
  if (!addr) return fail(addr.error());
  auto deadline = Clock::now() + timeouts.connect;

  auto fd = connect_socket(*addr, timeouts.connect);
  if (!fd) return fail(fd.error());
  auto impl = std::make_shared<Impl>();
  impl->timeouts = timeouts;
  impl->client_id = client_id;
  impl->fd = *fd;  // from here on ~Impl closes it

  // Hello: "API\0" and the version range this client implements.
  if (auto s = write_all(impl->fd, encode_hello(100, kMaxServerVersion), deadline); !s)
    return fail(Error::io("connection reset: cannot send the handshake: " + s.error().text()));
  auto started = impl->handshake_and_start(FrameBuffer(), deadline);
  if (!started) return fail(started.error());  // ~Impl stops the reader and closes the socket
  return std::shared_ptr<TwsClient>(new TwsClient(std::move(impl)));
}

TwsClient::TwsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TwsClient::~TwsClient() { impl_->shutdown(); }

int TwsClient::server_version() const { return impl_->server_version; }
std::string TwsClient::connection_time() const { return impl_->connection_time; }
int TwsClient::client_id() const { return impl_->client_id; }
const TwsTimeouts& TwsClient::timeouts() const { return impl_->timeouts; }
bool TwsClient::connected() const { return !impl_->closed_error(); }
std::optional<Error> TwsClient::close_reason() const { return impl_->closed_error(); }
int TwsClient::next_order_id() { return impl_->next_order_id.fetch_add(1); }

namespace {

// Waits for a turn at a request that has no request id (one at a time per kind).
Result<TurnHeld> take_turn(Turn& t, std::chrono::milliseconds limit, const char* what) {
  if (!t.acquire(Clock::now() + limit))
    return fail(Error::io(std::string("another ") + what + " request did not finish within " +
                          ms_text(limit)));
  return TurnHeld(&t);
}

}  // namespace

Result<std::vector<std::string>> TwsClient::managed_accounts() {
  Impl& d = *impl_;
  auto deadline = Clock::now() + d.timeouts.request;
  auto turn = take_turn(d.accounts_turn, d.timeouts.request, "managed-accounts");
  if (!turn) return fail(turn.error());
  auto q = make_queue<std::vector<std::string>>();
  if (auto s = d.register_route([&] { d.accounts_waiters.push_back(q); }); !s)
    return fail(s.error());
  if (auto s = d.send(encode_req_managed_accts()); !s) return fail(s.error());
  auto got = collect(*q, deadline, "managed accounts", d.timeouts.request);
  if (!got) {
    std::lock_guard lock(d.mu);
    std::erase(d.accounts_waiters, q);
    return fail(got.error());
  }
  if (got->empty()) return std::vector<std::string>();
  return std::move(got->front());
}

Result<std::vector<AccountSummaryRow>> TwsClient::account_summary(
    std::string_view group, std::string_view tags, std::vector<AccountSummaryRow>* partial) {
  Impl& d = *impl_;
  auto deadline = Clock::now() + d.timeouts.request;
  int id = d.new_req_id();
  auto fields = encode_req_account_summary(id, group, tags);
  if (!fields) return fail(fields.error());
  auto q = make_queue<AccountSummaryRow>();
  if (auto s = d.register_route([&] { d.summaries[id] = q; }); !s) return fail(s.error());
  if (auto s = d.send(*fields); !s) return fail(s.error());
  auto rows = collect(*q, deadline, "account summary", d.timeouts.request, partial);
  d.drop_route(d.summaries, id);
  // The subscription would go on sending changes; one snapshot is all that is wanted.
  (void)d.send(encode_cancel_account_summary(id));
  return rows;
}

Result<std::vector<PositionRow>> TwsClient::positions(std::vector<PositionRow>* partial) {
  Impl& d = *impl_;
  auto deadline = Clock::now() + d.timeouts.request;
  auto turn = take_turn(d.positions_turn, d.timeouts.request, "positions");
  if (!turn) return fail(turn.error());
  auto q = make_queue<PositionRow>();
  if (auto s = d.register_route([&] { d.positions = q; }); !s) return fail(s.error());
  if (auto s = d.send(encode_req_positions()); !s) return fail(s.error());
  auto rows = collect(*q, deadline, "positions", d.timeouts.request, partial);
  {
    std::lock_guard lock(d.mu);
    if (d.positions == q) d.positions.reset();
  }
  (void)d.send(encode_cancel_positions());
  return rows;
}

Result<std::vector<OpenOrderItem>> TwsClient::all_open_orders(std::vector<OpenOrderItem>* partial) {
  Impl& d = *impl_;
  auto deadline = Clock::now() + d.timeouts.request;
  auto turn = take_turn(d.open_orders_turn, d.timeouts.request, "open-orders");
  if (!turn) return fail(turn.error());
  auto q = make_queue<OpenOrderItem>();
  if (auto s = d.register_route([&] { d.open_orders = q; }); !s) return fail(s.error());
  if (auto s = d.send(encode_req_all_open_orders()); !s) return fail(s.error());
  auto items = collect(*q, deadline, "open orders", d.timeouts.request, partial);
  std::lock_guard lock(d.mu);
  if (d.open_orders == q) d.open_orders.reset();
  return items;
}

Result<Stream<OrderUpdate>> TwsClient::order_updates() {
  Impl& d = *impl_;
  auto q = make_queue<OrderUpdate>();
  if (auto s = d.register_route([&] { d.order_updates.push_back(q); }); !s) return fail(s.error());
  return Stream<OrderUpdate>(q);
}

Result<Stream<Pnl>> TwsClient::pnl(std::string_view account, std::string_view model_code) {
  Impl& d = *impl_;
  int id = d.new_req_id();
  auto fields = encode_req_pnl(id, account, model_code);
  if (!fields) return fail(fields.error());
  auto q = make_queue<Pnl>();
  if (auto s = d.register_route([&] { d.pnls[id] = q; }); !s) return fail(s.error());
  if (auto s = d.send(*fields); !s) {
    d.drop_route(d.pnls, id);
    return fail(s.error());
  }
  std::weak_ptr<Impl> weak = impl_;
  return Stream<Pnl>(q, [weak, id] {
    auto impl = weak.lock();
    if (!impl) return;
    bool was_open = false;
    {
      std::lock_guard lock(impl->mu);
      was_open = impl->pnls.erase(id) > 0;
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
  if (auto s = d.register_route([&] { d.cancels.emplace(order_id, q); }); !s)
    return fail(s.error());
  auto forget = [&d, order_id, q] {
    std::lock_guard lock(d.mu);
    auto [lo, hi] = d.cancels.equal_range(order_id);
    for (auto it = lo; it != hi; ++it)
      if (it->second == q) {
        d.cancels.erase(it);
        break;
      }
  };
  if (auto s = d.send(*fields); !s) {
    forget();
    return fail(s.error());
  }
  std::weak_ptr<Impl> weak = impl_;
  return Stream<CancelUpdate>(q, [weak, order_id, raw = q.get()] {
    auto impl = weak.lock();
    if (!impl) return;
    std::lock_guard lock(impl->mu);
    auto [lo, hi] = impl->cancels.equal_range(order_id);
    for (auto it = lo; it != hi; ++it)
      if (it->second.get() == raw) {
        impl->cancels.erase(it);
        break;
      }
  });
}

Result<std::vector<ContractDescription>> TwsClient::matching_symbols(std::string_view pattern) {
  Impl& d = *impl_;
  auto deadline = Clock::now() + d.timeouts.request;
  int id = d.new_req_id();
  auto fields = encode_req_matching_symbols(id, pattern);
  if (!fields) return fail(fields.error());
  auto q = make_queue<ContractDescription>();
  if (auto s = d.register_route([&] { d.samples[id] = q; }); !s) return fail(s.error());
  if (auto s = d.send(*fields); !s) return fail(s.error());
  auto rows = collect(*q, deadline, "symbol search", d.timeouts.request);
  d.drop_route(d.samples, id);
  return rows;
}

Result<std::vector<ContractDetails>> TwsClient::contract_details(const Contract& contract) {
  Impl& d = *impl_;
  auto deadline = Clock::now() + d.timeouts.request;
  int id = d.new_req_id();
  auto fields = encode_req_contract_details(id, contract, d.server_version);
  if (!fields) return fail(fields.error());
  auto q = make_queue<ContractDetails>();
  if (auto s = d.register_route([&] { d.details[id] = q; }); !s) return fail(s.error());
  if (auto s = d.send(*fields); !s) return fail(s.error());
  auto rows = collect(*q, deadline, "contract details", d.timeouts.request);
  d.drop_route(d.details, id);
  return rows;
}

}  // namespace larkdesk::tws
