#pragma once
// Test doubles for the driver's commands: a BrokerHandle that records requests and answers from
// tables, and a BrokerStreamer whose reader thread sends scripted events.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker.hpp"

namespace larkdesk::testing {

class FakeHandle : public BrokerHandle {
 public:
  // Answers (set by the test before use).
  std::map<std::string, Result<std::vector<SymbolSuggest>>> search_results;
  std::map<std::string, Result<Instrument>> instruments;
  Status switch_result;
  Status history_result;
  Status locate_result;
  Status accept_result;
  Status decline_result;
  /// Called after a successful request (history or locate), on the caller's thread.
  std::function<void()> on_request;

  // What was asked, in order ("search AAPL", "history 1 2", ...).
  std::vector<std::string> calls;

  Result<std::string> place_order(std::string_view, std::string_view, double, std::string_view,
                                  std::optional<double>, std::optional<double>, std::string_view,
                                  std::optional<std::string_view>,
                                  std::optional<std::string_view>) override {
    record("place_order");
    return fail(Error::http("unexpected"));
  }
  Result<std::string> cancel_order(std::string_view, std::string_view) override {
    record("cancel_order");
    return fail(Error::http("unexpected"));
  }
  Result<std::string> close_position(std::string_view, std::string_view) override {
    record("close_position");
    return fail(Error::http("unexpected"));
  }
  Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override {
    record("search " + std::string(text));
    auto it = search_results.find(std::string(text));
    if (it == search_results.end()) return std::vector<SymbolSuggest>{};
    return it->second;
  }
  Result<Instrument> get_instrument_info(std::string_view symbol) override {
    record("instrument " + std::string(symbol));
    auto it = instruments.find(std::string(symbol));
    if (it == instruments.end()) return fail(Error::http("no such instrument"));
    return it->second;
  }
  Status switch_account(std::string_view id) override {
    record("switch " + std::string(id));
    return switch_result;
  }
  std::string_view broker_name() const override { return "dxtrade"; }
  Status request_order_history(std::int64_t from, std::int64_t to) override {
    record("history " + std::to_string(from) + " " + std::to_string(to));
    if (history_result && on_request) on_request();
    return history_result;
  }
  Status request_short_locate(std::string_view symbol, std::int64_t qty,
                              std::string_view dest) override {
    record("locate " + std::string(symbol) + " " + std::to_string(qty) + " " + std::string(dest));
    if (locate_result && on_request) on_request();
    return locate_result;
  }
  Status accept_short_locate(std::string_view id) override {
    record("accept " + std::string(id));
    return accept_result;
  }
  Status decline_short_locate(std::string_view id) override {
    record("decline " + std::string(id));
    return decline_result;
  }
  void disconnect() override { record("disconnect"); }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls.push_back(std::move(call));
  }
  std::mutex mu_;
};

/// One scripted step of the fake reader: wait, then send the event.
struct ScriptStep {
  std::chrono::milliseconds delay{0};
  BrokerEvent event;
};

/// Shared between a test and its FakeStreamer's reader thread.
struct StreamScript {
  /// Events queued before start() returns (what a drain sees).
  std::vector<BrokerEvent> queued;
  /// Events the reader sends right after start(), without waiting for the request.
  std::vector<ScriptStep> before_request;
  /// Events the reader sends after the request was made (release() called).
  std::vector<ScriptStep> after_request;
  /// Whether the reader ends (closing the channel) after its script, or keeps the channel open
  /// until the receiver is gone.
  bool close_after = false;
  /// Start fails with this error when set.
  std::optional<Error> start_error;

  std::atomic<bool> released{false};
  std::atomic<bool> started{false};
  /// Lets the reader go on with after_request (the request has been made).
  void release() { released = true; }
};

class FakeStreamer : public BrokerStreamer {
 public:
  explicit FakeStreamer(std::shared_ptr<StreamScript> script) : script_(std::move(script)) {}

  Result<EventStream> start() && override {
    if (script_->start_error) return fail(*script_->start_error);
    script_->started = true;
    auto [tx, rx] = EventChannel::create();
    for (auto& ev : script_->queued) tx.send(ev);
    std::thread reader([script = script_, tx = std::move(tx)]() {
      for (auto& step : script->before_request) {
        std::this_thread::sleep_for(step.delay);
        if (!tx.send(step.event)) return;
      }
      while (!script->released) {
        if (!tx.receiver_alive()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (auto& step : script->after_request) {
        std::this_thread::sleep_for(step.delay);
        if (!tx.send(step.event)) return;
      }
      if (script->close_after) return;
      while (tx.receiver_alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EventStream stream{std::move(rx), ReaderThread(std::move(reader))};
    return stream;
  }

 private:
  std::shared_ptr<StreamScript> script_;
};

/// A session over a FakeHandle and a FakeStreamer; the request releases the script.
struct FakeSession {
  std::shared_ptr<FakeHandle> handle = std::make_shared<FakeHandle>();
  std::shared_ptr<StreamScript> script = std::make_shared<StreamScript>();

  BrokerSession make(AppState state = {}, SnapshotParts unfetched = {}) {
    handle->on_request = [s = script] { s->release(); };
    return BrokerSession{std::move(state), handle, std::make_unique<FakeStreamer>(script),
                         unfetched};
  }
};

}  // namespace larkdesk::testing
