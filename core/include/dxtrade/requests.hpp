#pragma once
// Pure builders of DXtrade request URLs and JSON bodies, and the readers of the login page and
// login answer. No I/O here: the handle's operations send what these return.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace larkdesk::dxtrade {

/// The first `n` characters (code points) of a UTF-8 text, for log lines.
std::string first_chars(std::string_view s, std::size_t n);

// ---- login ----------------------------------------------------------------------------------

/// The base URL with every trailing "/" removed.
std::string trim_base_url(std::string_view url);
/// The CSRF token of the login page: after the first `name="csrf"`, the first `content="`, up
/// to the next double quote. Empty when any of the three is missing.
std::string scrape_csrf_token(std::string_view page);
/// {"password":...,"username":...}
std::string login_body(std::string_view username, std::string_view password);

// ---- orders ---------------------------------------------------------------------------------

/// 1000 + (the 16 bytes read as a big-endian unsigned number) mod 9000.
int request_number(const std::array<unsigned char, 16>& uuid);
/// A fresh random version-4 UUID.
std::array<unsigned char, 16> random_uuid();
/// Canonical lower-case hyphenated text of a UUID.
std::string uuid_text(const std::array<unsigned char, 16>& uuid);

struct OrderParams {
  std::string_view symbol;
  std::string_view side;
  double quantity = 0;
  std::string_view order_type;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string_view tif;
  std::optional<std::string_view> position_effect;
  std::optional<std::string_view> instrument_id;
};

/// Whether `text` reads as a signed 64-bit decimal integer (optional sign, then digits only).
std::optional<std::int64_t> parse_instrument_id(std::string_view text);
/// The compact order body (accountId, additionalParameters?, legs, limitPrice?, orderSide,
/// orderType, quantity, requestId, stopPrice?, timeInForce).
std::string order_body(const OrderParams& p, std::string_view account_id,
                       const std::optional<std::string>& stock_route,
                       std::string_view request_id);
/// {"positionKey":{"accountId"?,"positionCode","symbol"},"requestId"}
std::string close_body(const std::optional<std::string>& account_id,
                       std::string_view position_code, std::string_view symbol,
                       std::string_view request_id);

// ---- market data --------------------------------------------------------------------------

std::string cancel_order_url(std::string_view base, std::string_view account_id,
                             std::string_view order_chain_id);
std::string search_symbol_url(std::string_view base, std::string_view text);
std::string instrument_info_url(std::string_view base, std::string_view symbol);
std::string order_history_url(std::string_view base, std::int64_t from_ms, std::int64_t to_ms);
/// {"instruments":[...]}
std::string instruments_body(const std::vector<std::string>& symbols);
/// {"symbolsToAdd":[...],"symbolsToRemove":[...]}
std::string add_remove_body(const std::vector<std::string>& add,
                            const std::vector<std::string>& remove);
/// add/remove of depth entries: ORDER then COMPOSITE_REGIONAL per symbol.
std::string depth_body(const std::vector<std::string>& add,
                       const std::vector<std::string>& remove);

/// The symbol-search answer {"root":{"suggests":[...]}} (missing parts: empty list).
/// Error::io("Failed to read JSON: ...") when it is not JSON of that shape.
Result<std::vector<SymbolSuggest>> decode_symbol_search(std::string_view body);
/// One instrument; Error::io("Failed to read JSON: ...") on failure.
Result<Instrument> decode_instrument_info(std::string_view body);

// ---- short locate ---------------------------------------------------------------------------

std::string short_locate_issue_url(std::string_view base, std::string_view account_id,
                                   std::string_view symbol, std::int64_t quantity);
std::string short_locate_accept_url(std::string_view base, std::string_view account_id,
                                    std::string_view locate_id);
std::string short_locate_decline_url(std::string_view base, std::string_view account_id,
                                     std::string_view locate_id);

// ---- stock route settings -------------------------------------------------------------------

/// "DEFAULT_ORDER_ROUTE_{account} STOCK"
std::string stock_route_key(std::string_view account_id);
/// {"body":{"settings":{key:value}},"type":"SAVE_USER_SETTINGS"}
std::string settings_frame(std::string_view key, std::string_view value);
/// {"settings":{key:value}}
std::string settings_body(std::string_view key, std::string_view value);

}  // namespace larkdesk::dxtrade
