/*
 * Builds the texts a DXtrade session sends: JSON bodies, a settings frame for the push channel,
 * and request URLs, along with the small parsers and id helpers they need. The functions keep no
 * state and send nothing themselves; callers pass in the base URL, account and ids and transmit
 * the result. Bodies are filled key by key in an ordered JSON object, so keys appear in the order
 * of the assignments, and dump turns the object into text. In URLs, text parameters pass through
 * encode_query_value, while the base goes in as given, which is why trim_base_url exists.
 */
#include "dxtrade/requests.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <uuid/uuid.h>

#include "dxtrade/auth.hpp"

namespace larkdesk::dxtrade {
namespace {

using ojson = nlohmann::ordered_json;

std::string dump(const ojson& j) {
  // Invalid UTF-8 in caller text is replaced rather than throwing.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

ojson string_array(const std::vector<std::string>& items) {
  // Starting from array() makes an empty list come out as []; a default-constructed value would be
  // written as null.
  ojson a = ojson::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// A quantity is an integer when it is non-zero and has no fraction; otherwise a float
// (NaN and infinities are written as null by the JSON writer).
ojson quantity_json(double q) {
  // For NaN and infinities this difference is NaN, so the test below fails and they leave as
  // floats. 100.0 becomes 100, 0.5 stays 0.5, and zero is written as 0.0.
  double frac = q - std::trunc(q);
  if (q != 0 && frac == 0) {
    // The literal rounds to 2^63 as a double, one past the largest int64. Casting such a value is
    // undefined behaviour, so both ends are clamped before the cast.
    if (q >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (q <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(q);
  }
  return q;
}

}  // namespace

std::string first_chars(std::string_view s, std::size_t n) {
  // Counts UTF-8 characters by their first byte, since continuation bytes have the form 10xxxxxx.
  // The cut falls just before character n+1 and so never splits one: of "aéb" with n = 2 the first
  // three bytes are kept.
  std::size_t chars = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) break;
      ++chars;
    }
  }
  return std::string(s.substr(0, i));
}

std::string trim_base_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string scrape_csrf_token(std::string_view page) {
  // The content attribute is searched for from the name onwards, so it is found only when it
  // follows the name. A missing marker or closing quote gives an empty string, which callers must
  // take as "no token".
  auto name = page.find("name=\"csrf\"");
  if (name == std::string_view::npos) return {};
  auto content = page.find("content=\"", name);
  if (content == std::string_view::npos) return {};
  // 9 is the length of content=" with its opening quote.
  auto start = content + 9;
  auto end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

std::string login_body(std::string_view username, std::string_view password) {
  ojson j;
  j["password"] = std::string(password);
  j["username"] = std::string(username);
  return dump(j);
}

int request_number(const std::array<unsigned char, 16>& uuid) {
  // Reads the 16 bytes as one big-endian number modulo 9000, then shifts it into 1000 to 9999.
  // Reducing at each byte keeps r below 9000, so r * 256 + b cannot overflow. Bytes that are all
  // zero but for a final 1 and 2 give 258, hence 1258.
  unsigned r = 0;
  for (unsigned char b : uuid) r = (r * 256 + b) % 9000;
  return static_cast<int>(r) + 1000;
}

std::array<unsigned char, 16> random_uuid() {
  uuid_t u;
  // uuid_t is a plain C array, which a function cannot return, so the bytes are copied into a
  // std::array.
  uuid_generate_random(u);
  std::array<unsigned char, 16> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = u[i];
  return out;
}

std::string uuid_text(const std::array<unsigned char, 16>& uuid) {
  std::string out;
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping in lowercase hex, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", uuid[i]);
  }
  return out;
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // An empty text or a lone sign is not an id.
  if (digits.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests for overflow before multiplying. With value -922337203685477580, a digit 8 passes and
    // lands exactly on the minimum, while a 9 makes the bound -922337203685477579 and is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart in int64, so negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string order_body(const OrderParams& p, std::string_view account_id,
                       const std::optional<std::string>& stock_route,
                       std::string_view request_id) {
  ojson leg;
  if (p.instrument_id && !p.instrument_id->empty()) {
    // An id that does not parse is left out and does not fail the order; the leg then names the
    // instrument by symbol alone.
    if (auto id = parse_instrument_id(*p.instrument_id)) leg["instrumentId"] = *id;
  }
  leg["positionEffect"] = std::string(p.position_effect.value_or("OPENING"));
  leg["ratioQuantity"] = 1;
  leg["symbol"] = std::string(p.symbol);

  ojson body;
  body["accountId"] = std::string(account_id);
  if (stock_route) {
    ojson params;
    params["DXBRO_ROUTING"] = *stock_route;
    body["additionalParameters"] = params;
  }
  body["legs"] = ojson::array({leg});
  // A price is written only for order types that use it, so a limit price passed with another type
  // is dropped. The stop price below follows the same rule.
  if (p.limit_price && (p.order_type == "LIMIT" || p.order_type == "STOP_LIMIT"))
    body["limitPrice"] = *p.limit_price;  // a double: always written with a fraction
  body["orderSide"] = std::string(p.side);
  body["orderType"] = std::string(p.order_type);
  // The side alone decides the sign; the caller's sign is discarded. A quantity of -100 goes out
  // as 100 for a buy and as -100 for "SELL", which must match exactly.
  double q = std::fabs(p.quantity);
  if (p.side == "SELL") q = -q;
  body["quantity"] = quantity_json(q);
  body["requestId"] = std::string(request_id);
  if (p.stop_price && (p.order_type == "STOP_MARKET" || p.order_type == "STOP_LIMIT"))
    body["stopPrice"] = *p.stop_price;
  body["timeInForce"] = std::string(p.tif);
  return dump(body);
}

std::string close_body(const std::optional<std::string>& account_id,
                       std::string_view position_code, std::string_view symbol,
                       std::string_view request_id) {
  ojson key;
  // Without an account the key is absent from positionKey, not null.
  if (account_id) key["accountId"] = *account_id;
  key["positionCode"] = std::string(position_code);
  key["symbol"] = std::string(symbol);
  ojson body;
  body["positionKey"] = key;
  body["requestId"] = std::string(request_id);
  return dump(body);
}

std::string cancel_order_url(std::string_view base, std::string_view account_id,
                             std::string_view order_chain_id) {
  return fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base,
                     encode_query_value(account_id), encode_query_value(order_chain_id));
}

std::string search_symbol_url(std::string_view base, std::string_view text) {
  return fmt::format(
      "{}/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
      base, encode_query_value(text));
}

std::string instrument_info_url(std::string_view base, std::string_view symbol) {
  return fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                     base, encode_query_value(symbol));
}

std::string order_history_url(std::string_view base, std::int64_t from_ms, std::int64_t to_ms) {
  return fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base, from_ms, to_ms);
}

std::string instruments_body(const std::vector<std::string>& symbols) {
  ojson j;
  j["instruments"] = string_array(symbols);
  return dump(j);
}

std::string add_remove_body(const std::vector<std::string>& add,
                            const std::vector<std::string>& remove) {
  ojson j;
  j["symbolsToAdd"] = string_array(add);
  j["symbolsToRemove"] = string_array(remove);
  return dump(j);
}

std::string depth_body(const std::vector<std::string>& add,
                       const std::vector<std::string>& remove) {
  auto entries = [](const std::vector<std::string>& symbols) {
    ojson a = ojson::array();
    for (const auto& s : symbols) {
      // Each symbol yields two entries, ORDER first, so three symbols give six. Adding and
      // removing share this lambda, so a removal names the same pairs that the addition did.
      for (const char* filter : {"ORDER", "COMPOSITE_REGIONAL"}) {
        ojson e;
        e["modelFilter"] = filter;
        e["symbol"] = s;
        a.push_back(e);
      }
    }
    return a;
  };
  ojson j;
  j["symbolsToAdd"] = entries(add);
  j["symbolsToRemove"] = entries(remove);
  return dump(j);
}

std::string short_locate_issue_url(std::string_view base, std::string_view account_id,
                                   std::string_view symbol, std::int64_t quantity) {
  return fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base,
                     encode_query_value(account_id), encode_query_value(symbol), quantity);
}

std::string short_locate_accept_url(std::string_view base, std::string_view account_id,
                                    std::string_view locate_id) {
  return fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}", base,
                     encode_query_value(account_id), encode_query_value(locate_id));
}

std::string short_locate_decline_url(std::string_view base, std::string_view account_id,
                                     std::string_view locate_id) {
  // The id travels as locateId here, but as shortLocateOrderId when accepting.
  return fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}", base,
                     encode_query_value(account_id), encode_query_value(locate_id));
}

std::string stock_route_key(std::string_view account_id) {
  // For account A1 the key is "DEFAULT_ORDER_ROUTE_A1 STOCK", with a space before STOCK.
  // select_account saves the route under it.
  return fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", account_id);
}

std::string settings_frame(std::string_view key, std::string_view value) {
  ojson settings;
  settings[std::string(key)] = std::string(value);
  ojson body;
  body["settings"] = settings;
  // The push channel needs the type beside the body to tell what the message is. select_account
  // tries this frame first and, if it cannot be sent, puts the output of settings_body to the REST
  // endpoint with the same key and value.
  ojson j;
  j["body"] = body;
  j["type"] = "SAVE_USER_SETTINGS";
  return dump(j);
}

std::string settings_body(std::string_view key, std::string_view value) {
  ojson settings;
  settings[std::string(key)] = std::string(value);
  ojson j;
  j["settings"] = settings;
  return dump(j);
}

}  // namespace larkdesk::dxtrade
