/*
 * Builds the contract of a US-dollar stock with smart routing, and tells TWS's notices, which
 * leave a request running, from its errors.
 */
#include "tws/records.hpp"

namespace larkdesk::tws {

Contract stock_contract(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.sec_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// Both ranges include their ends: 1102 and 2199 are notices, 1103 and 2200 are not.
bool is_notice_code(int code) {
  return code == 399 || code == 404 || (code >= 1100 && code <= 1102) ||
         (code >= 2100 && code <= 2199);
}

bool TwsMessage::is_notice() const { return is_notice_code(code); }

}  // namespace larkdesk::tws
