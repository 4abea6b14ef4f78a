/*
 * Gives BrokerHandle bodies that contact nothing. Subscriptions and the history request report
 * success, the queries return empty lists, and the short-locate calls all fail with the same
 * error, so a caller can tell an unsupported locate from an accepted one.
 */
#include "broker.hpp"

namespace larkdesk {

namespace {
Error not_supported() { return Error::http("Short locate not supported"); }
}  // namespace

Status BrokerHandle::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Status BrokerHandle::subscribe_depth(const std::vector<std::string>&,
                                     const std::vector<std::string>&) {
  return {};
}
Status BrokerHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                           const std::vector<std::string>&) {
  return {};
}
Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }
Result<std::vector<Order>> BrokerHandle::get_orders() { return std::vector<Order>{}; }
Status BrokerHandle::request_order_history(std::int64_t, std::int64_t) { return {}; }
// An empty optional means no result at all, which differs from a result holding an empty list or
// an error; callers must test the optional before the Result inside it.
std::optional<Result<std::vector<Order>>> BrokerHandle::fetch_order_history(std::int64_t,
                                                                            std::int64_t) {
  return std::nullopt;
}
Status BrokerHandle::request_short_locate(std::string_view, std::int64_t, std::string_view) {
  return fail(not_supported());
}
Status BrokerHandle::accept_short_locate(std::string_view) { return fail(not_supported()); }
Status BrokerHandle::decline_short_locate(std::string_view) { return fail(not_supported()); }
void BrokerHandle::disconnect() {}

}  // namespace larkdesk
