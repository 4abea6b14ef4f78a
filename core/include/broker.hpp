#pragma once
// The seam between the core and the broker adapters: the request interface (BrokerHandle), the
// stream starter (BrokerStreamer), the events the readers send, and the session connect returns.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "broker_event.hpp"
#include "broker_snapshot.hpp"
#include "error.hpp"
#include "state.hpp"
#include "types.hpp"

namespace larkdesk {

// ---- requests ------------------------------------------------------------------------------

/// Requests to a connected broker. Every operation may be called from any thread; failures are
/// Error values. Operations with a body here are the provided defaults.
///
/// The requests work as soon as connect has returned, before the session's stream is started
/// and whether or not it ever is (`lookup` never starts it): a request never waits for the
/// reader, and what the broker pushes in answer waits on its channel until a stream reads it.
class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  virtual Result<std::string> place_order(std::string_view symbol, std::string_view side,
                                          double quantity, std::string_view order_type,
                                          std::optional<double> limit_price,
                                          std::optional<double> stop_price, std::string_view tif,
                                          std::optional<std::string_view> position_effect,
                                          std::optional<std::string_view> instrument_id) = 0;
  virtual Result<std::string> cancel_order(std::string_view account_id,
                                           std::string_view order_id) = 0;
  virtual Result<std::string> close_position(std::string_view position_code,
                                             std::string_view symbol) = 0;
  virtual Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) = 0;
  virtual Result<Instrument> get_instrument_info(std::string_view symbol) = 0;
  virtual Status switch_account(std::string_view account_id) = 0;
  virtual Status subscribe_quotes(const std::vector<std::string>& symbols);
  virtual Status subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove);
  virtual Status subscribe_timeandsale(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove);
  virtual Result<std::vector<Position>> get_positions();
  virtual Result<std::vector<Order>> get_orders();
  virtual std::string_view broker_name() const = 0;
  /// Asks for the orders of [from_ms, to_ms] (milliseconds since the epoch); they arrive later
  /// as Orders events. Default: succeeds and does nothing.
  virtual Status request_order_history(std::int64_t from_ms, std::int64_t to_ms);
  /// The orders of [from_ms, to_ms] as the answer of the call itself, for a broker that tells its
  /// history that way (Interactive Brokers: from the executions TWS keeps). Nothing (the
  /// default) for a broker whose history arrives as Orders events after request_order_history.
  virtual std::optional<Result<std::vector<Order>>> fetch_order_history(std::int64_t from_ms,
                                                                        std::int64_t to_ms);
  /// Default: Error::http("Short locate not supported").
  virtual Status request_short_locate(std::string_view symbol, std::int64_t quantity,
                                      std::string_view destination);
  virtual Status accept_short_locate(std::string_view locate_id);
  virtual Status decline_short_locate(std::string_view locate_id);
  virtual void disconnect();
};

/// A running reader thread. Dropping it detaches the thread: the driver never joins readers.
class ReaderThread {
 public:
  ReaderThread() = default;
  explicit ReaderThread(std::thread t) : t_(std::move(t)) {}
  ReaderThread(ReaderThread&&) noexcept = default;
  ReaderThread& operator=(ReaderThread&& o) noexcept {
    if (t_.joinable()) t_.detach();
    t_ = std::move(o.t_);
    return *this;
  }
  ~ReaderThread() {
    if (t_.joinable()) t_.detach();
  }
  /// Waits for the thread (tests only).
  void join() {
    if (t_.joinable()) t_.join();
  }

 private:
  std::thread t_;
};

struct EventStream {
  EventReceiver events;
  ReaderThread reader;
};

/// Starts the adapter's reader; consumed by start (call it on an rvalue: std::move(streamer)).
class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  /// Creates the event channel, starts the reader thread holding its sending end and returns
  /// the receiving end with the thread; or an Error.
  virtual Result<EventStream> start() && = 0;
};

struct BrokerSession {
  AppState state;
  std::shared_ptr<BrokerHandle> handle;
  std::unique_ptr<BrokerStreamer> streamer;
  /// The parts connect could not fetch (an error reply, a time-out, a lost or closed
  /// connection, a reply over its bound): they are empty in the state, not partial, and the
  /// reports that show them refuse to run. None for a complete snapshot.
  SnapshotParts unfetched;
};

}  // namespace larkdesk
