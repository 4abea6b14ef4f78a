/*
 * Defines one plain struct per kind of event and joins them in a variant, which a reader thread
 * queues through an EventSender and the consumer takes from the single EventReceiver. The structs
 * hold their text and lists by value, so an event does not depend on the reader's own strings
 * staying alive. The order of the alternatives fixes each event's index, so inserting one shifts
 * those after it.
 */
#pragma once
// The events broker readers send to the consumer, and the channel that carries them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "channel.hpp"
#include "types.hpp"

namespace larkdesk {

// ---- events (the variant index is the discriminant) --------------------------------------

namespace event {
// As the first alternative, this is what a default-constructed BrokerEvent holds: no accounts and
// no current one.
struct Accounts {
  std::vector<Account> accounts;
  std::optional<Account> current;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetrics {
  // Qualified because inside this struct the plain name AccountMetrics means the event itself.
  larkdesk::AccountMetrics metrics;
  std::string account_id;
  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
  // Equality depends on sequence too: the same orders listed in another order compare unequal.
  friend bool operator==(const Orders&, const Orders&) = default;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
  friend bool operator==(const Positions&, const Positions&) = default;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct PriceUpdate {
  PriceQuote quote;
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
  friend bool operator==(const ShortLocateUpdate&, const ShortLocateUpdate&) = default;
};
struct OrderRejection {
  std::string code;
  std::string symbol;
  std::string reason;
  friend bool operator==(const OrderRejection&, const OrderRejection&) = default;
};
struct MarketMaker {
  std::string exchange;
  std::int64_t size = 0;
};
struct LadderLevel {
  double price = 0;
  std::int64_t size = 0;
  std::vector<MarketMaker> market_makers;
};
struct Ladder {
  std::string symbol;
  std::vector<LadderLevel> bids;
  std::vector<LadderLevel> asks;
};
struct TimeAndSale {
  std::string symbol;
  std::string exchange;
  std::int64_t time = 0;
  double price = 0;
  // A double, unlike the integer sizes in Ladder, so a fractional size is kept.
  double size = 0;
};
using RouteMap = std::map<std::string, std::map<std::string, std::string>>;
struct DefaultRoutes {
  RouteMap routes;
};
struct UserSettings {
  std::map<std::string, std::string> settings;
};
// Carries no data, so its arrival is the whole message; it has the last index, 14.
struct Tick {};
}  // namespace event

using BrokerEvent =
    std::variant<event::Accounts, event::AccountSwitched, event::AccountMetrics, event::Orders,
                 event::Positions, event::Instruments, event::PriceUpdate,
                 event::ShortLocateDestinations, event::ShortLocateUpdate, event::OrderRejection,
                 event::Ladder, event::TimeAndSale, event::DefaultRoutes, event::UserSettings,
                 event::Tick>;

/// The variant's position in the list above.
inline std::size_t discriminant(const BrokerEvent& e) { return e.index(); }

using EventChannel = Channel<BrokerEvent>;
using EventSender = EventChannel::Sender;
using EventReceiver = EventChannel::Receiver;

}  // namespace larkdesk
