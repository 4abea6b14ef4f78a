/*
 * Turns one pushed JSON element into a typed message in two steps. decode_envelope picks out the
 * type, the account id and the body, and into_message then chooses a conversion by comparing the
 * type string. Types with a list body go through convert_list first, the others through the chain
 * of comparisons in convert. A conversion answers absent when the body does not fit, and that ends
 * like an unrecognised type: as msg::Unknown, with the body kept as JSON text.
 */
#include "message_dispatch.hpp"

#include <utility>

namespace larkdesk::dxtrade {

using json::Element;

namespace {

/// A body that must be an object (or array) decoding as R.
template <typename R>
Result<R> decode_object(const std::optional<Element>& body) {
  // A body that was not sent and one sent as null arrive here alike, since decode_envelope stores
  // neither, so the error speaks of null for both.
  if (!body) return fail(Error::json("invalid type: null, expected a record"));
  return json::from_json<R>(*body);
}

bool is_short_locate_update(std::string_view type) {
  return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
         type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST";
}

/// A list body held by the parsed envelope.
struct ParsedList {
  const std::optional<Element>& body;

  template <typename R>
  std::optional<std::vector<R>> list() const {
    if (!body || !body->is_array()) return std::nullopt;
    std::optional<std::vector<R>> items;
    if (!json::read_record_list<R>(*body, items)) return std::nullopt;
    return items;
  }
};

/// The conversion for one known type; absent when the body does not fit it.
std::optional<DxTradeMessage> convert(std::string_view type, const std::string& account_id,
                                      const std::optional<Element>& body) {
  // convert_list answers true for a list type even when it leaves m absent, so a malformed ORDERS
  // body returns absent here and is never compared with the types below.
  if (std::optional<DxTradeMessage> m; convert_list(type, account_id, ParsedList{body}, m))
    return m;
  if (type == "ACCOUNT_METRICS") {
    auto b = decode_object<AccountMetricsBody>(body);
    if (!b || !b->allMetrics) return std::nullopt;
    return msg::AccountMetrics{std::move(*b->allMetrics), account_id};
  }
  if (is_short_locate_update(type)) {
    auto b = decode_object<ShortLocateUpdateBody>(body);
    if (!b) return std::nullopt;
    auto request = short_locate_from_update(std::move(*b));
    if (!request) return std::nullopt;
    return msg::ShortLocateUpdate{std::move(*request)};
  }
  if (type == "ACCOUNTS") {
    auto b = decode_object<AccountsBody>(body);
    if (!b) return std::nullopt;
    return msg::Accounts{std::move(b->availableAccounts), std::move(b->currentAccount)};
  }
  if (type == "ACCOUNT_SWITCHED") {
    std::string_view id;
    simdjson::dom::object obj;
    // A simdjson get() returns an error code, so a true operand means failure and the later steps
    // are skipped. Any failure leaves an empty id, and the message is still an AccountSwitched,
    // not Unknown.
    if (!body || body->get_object().get(obj) || obj.at_key("accountId").get_string().get(id))
      id = {};
    return msg::AccountSwitched{std::string(id)};
  }
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    auto b = decode_object<ShortLocateDestinationsBody>(body);
    if (!b) return std::nullopt;
    return msg::ShortLocateDestinations{std::move(b->destinationCodes)};
  }
  if (type == "CMEG_DEFAULT_BROKERAGE_ROUTING") {
    auto b = decode_object<DefaultRoutesBody>(body);
    if (!b) return std::nullopt;
    return msg::DefaultRoutes{std::move(b->defaultRoutes)};
  }
  if (type == "USER_SETTINGS") {
    auto b = decode_object<UserSettingsBody>(body);
    if (!b) return std::nullopt;
    return msg::UserSettings{std::move(b->settings)};
  }
  if (type == "MESSAGE") {
    if (!body || !body->is_array()) return std::nullopt;
    auto rejections = extract_rejections(*body);
    // A MESSAGE body that holds no usable rejection is treated as not fitting, so it becomes
    // Unknown and not an empty OrderRejections.
    if (rejections.empty()) return std::nullopt;
    return msg::OrderRejections{std::move(rejections)};
  }
  return std::nullopt;
}

}  // namespace

std::string account_text(const WsEnvelope& env) {
  return env.accountId ? value_to_string(*env.accountId) : std::string();
}

DxTradeMessage WsEnvelope::into_message() && {
  if (auto m = convert(type, account_text(*this), body)) return std::move(*m);
  return msg::Unknown{std::string(type), RawJson{body ? json::to_text(*body) : "null"}};
}

Result<WsEnvelope> decode_envelope(Element e) {
  WsEnvelope env;
  // An empty env.type cannot tell a missing key from a sent "", so a flag records that the key was
  // seen.
  bool have_type = false;
  auto set = [&](std::size_t i, Element v) -> Status {
    switch (i) {
      case 0: {
        std::string_view s;
        if (v.get_string().get(s)) return fail(json::invalid_type(v, "a string"));
        env.type = s;
        have_type = true;
        return {};
      }
      case 1:
        if (!v.is_null()) env.accountId = v;
        return {};
      default:
        if (!v.is_null()) env.body = v;
        return {};
    }
  };
  auto st = json::detail::decode_fields(
      e, "WsEnvelope", 3,
      [](std::string_view key) -> std::optional<std::size_t> {
        // The index returned here is the case number in the lambda above; change the two together.
        if (key == "type") return 0;
        if (key == "accountId") return 1;
        if (key == "body") return 2;
        return std::nullopt;
      },
      set);
  if (!st) return tl::unexpected(st.error());
  if (!have_type) return fail(json::missing_field("type"));
  return env;
}

}  // namespace larkdesk::dxtrade
