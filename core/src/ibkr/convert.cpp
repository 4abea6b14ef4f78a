/*
 * Converts between the records and texts of the TWS API and the application's own broker types,
 * without keeping state between calls. Orders are built from an open order plus an optional
 * status, and order_key lets the two be matched. Account figures take two steps: summary_values
 * picks the numeric rows of one account and metrics_from_summary maps them to fields, after which
 * metrics_from_pnl can lay a P&L update over the result. Numbers that arrive as text go through
 * parse_decimal, which refuses partial matches.
 */
#include "ibkr/convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ascii.hpp"

namespace larkdesk::ibkr {

// "PreviousDayEquityWithLoanValue" is the name TWS documents for the previous day's equity with
// loan value; a gateway that validates the list refuses any other spelling.
const char* const kSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousDayEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// The code alone decides: a "DU" prefix marks a paper account, and the currency is set to USD
// without a lookup.
Account account_from_ibkr(std::string_view code) {
  Account a;
  a.id = std::string(code);
  a.account_code = std::string(code);
  a.currency = "USD";
  a.paper = code.starts_with("DU");
  return a;
}

// Folds several TWS states into one: an order is PENDING until TWS reports it as Submitted, and
// Inactive counts as REJECTED.
std::string normalize_order_status(std::string_view status) {
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted")
    return "PENDING";
  if (status == "Submitted") return "WORKING";
  if (status == "Filled") return "FILLED";
  if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
  if (status == "Inactive") return "REJECTED";
  // A status not listed above passes through in upper case, so "PendingCancel" becomes
  // "PENDINGCANCEL". Only ASCII letters change, whatever the locale.
  std::string out(status);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A type not listed here keeps its TWS name, for example "TRAIL".
std::string order_type_from_ibkr(std::string_view type) {
  if (type == "MKT") return "MARKET";
  if (type == "LMT") return "LIMIT";
  if (type == "STP") return "STOP";
  if (type == "STP LMT") return "STOP_LIMIT";
  return std::string(type);
}

// An empty or unlisted value becomes "DAY".
std::string tif_from_ibkr(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
  return "DAY";
}

namespace {

// A positive order id is unique only per client, so the key is the pair and the permanent id is
// left at 0; records with and without a permanent id then still match. Order 7 of client 3 gives
// {0, 3, 7}. Ids of 0 or below do not identify an order, so the permanent id does it instead: id 0
// with permanent id 900 gives {900, 0, 0}. Both order_key overloads must go through here, or a
// status would not find its order.
OrderKey key_of(int order_id, int client_id, std::int64_t perm_id) {
  if (order_id > 0) return OrderKey{0, client_id, order_id};
  return OrderKey{perm_id, 0, order_id};
}

}  // namespace

OrderKey order_key(const tws::OpenOrder& open) {
  return key_of(open.order_id, open.order.client_id, open.order.perm_id);
}

OrderKey order_key(const tws::OrderStatus& status) {
  return key_of(status.order_id, status.client_id, status.perm_id);
}

// status may be null; the filled, remaining and average price fields then keep their defaults, and
// the state comes from the open order itself.
Order order_from_ibkr(const tws::OpenOrder& open, const tws::OrderStatus* status) {
  Order o;
  o.account = open.order.account;
  o.orderId = std::to_string(open.order_id);
  o.orderChainId = std::to_string(open.order_id);
  o.instrument = open.contract.symbol;
  // Sell variants such as "SSHORT" fall under SELL too.
  o.side = open.order.action == "BUY" ? "BUY" : "SELL";
  o.type = order_type_from_ibkr(open.order.order_type);
  std::string tif = tif_from_ibkr(open.order.tif);
  o.tif = tif;
  o.timeInForce = tif;
  o.status = normalize_order_status(status ? status->status : open.order_state.status);
  o.quantity = open.order.total_quantity;
  o.limitPrice = open.order.lmt_price;
  if (status) {
    o.filledQuantity = status->filled;
    o.remainingQuantity = status->remaining;
    // An average of 0 means nothing has filled yet, so the field stays unset instead of showing a
    // price of 0.
    if (status->avg_fill_price > 0) o.averagePrice = status->avg_fill_price;
  }
  return o;
}

// The uid joins account and contract id, so the same contract held in two accounts gives two
// distinct positions.
Position position_from_ibkr(const tws::PositionRow& row) {
  Position p;
  std::string con_id = std::to_string(row.contract.con_id);
  p.uid = row.account + "-" + con_id;
  p.accountId = row.account;
  p.positionKey = PositionKey{con_id, row.contract.symbol};
  p.quantity = row.position;
  // The total cost drops the sign, while the quantity keeps it: -10 at an average cost of 5 gives
  // a cost of 50, a cost basis of 5 and a quantity of -10.
  p.cost = std::abs(row.position * row.avg_cost);
  p.costBasis = row.avg_cost;
  p.symbol = row.contract.symbol;
  return p;
}

std::map<std::string, double> summary_values(const std::vector<tws::AccountSummaryRow>& rows,
                                             std::string_view account) {
  std::map<std::string, double> values;
  for (const auto& row : rows) {
    if (row.account != account) continue;
    // Rows whose value is no number, such as AccountType, are skipped. If a tag occurs more than
    // once for the account, the last numeric row wins.
    if (auto v = parse_decimal(row.value)) values[row.tag] = *v;
  }
  return values;
}

std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values) {
  // No values at all means no metrics, which callers can tell apart from metrics with some fields
  // unset.
  if (values.empty()) return std::nullopt;
  auto get = [&](const char* tag) -> std::optional<double> {
    auto it = values.find(tag);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  AccountMetrics m;
  m.availableFunds = get("AvailableFunds");
  // This tag and RealizedPnL are not named in kSummaryTags; TWS delivers them through its
  // $LEDGER:ALL entry.
  m.openPl = get("UnrealizedPnL");
  m.equity = get("EquityWithLoanValue");
  m.initialMargin = get("InitMarginReq");
  m.maintenanceMargin = get("MaintMarginReq");
  m.netLiquidation = get("NetLiquidation");
  m.cashWithoutLoan = get("TotalCashValue");
  m.stockBuyingPower = get("BuyingPower");
  m.dayClosedPl = get("RealizedPnL");
  return m;
}

// Balances and margins come from the last summary, if there is one, because a P&L update does not
// carry them. The P&L fields come from the update alone: the summary's openPl and dayClosedPl are
// not used as a fallback, and a missing realized value counts as 0.
AccountMetrics metrics_from_pnl(const std::optional<AccountMetrics>& summary, const tws::Pnl& pnl) {
  AccountMetrics m;
  if (summary) {
    m.availableFunds = summary->availableFunds;
    m.equity = summary->equity;
    m.initialMargin = summary->initialMargin;
    m.maintenanceMargin = summary->maintenanceMargin;
    m.netLiquidation = summary->netLiquidation;
    m.cashWithoutLoan = summary->cashWithoutLoan;
    m.stockBuyingPower = summary->stockBuyingPower;
  }
  m.openPl = pnl.unrealized_pnl;
  m.dayClosedPl = pnl.realized_pnl.value_or(0.0);
  m.dayNetPl = pnl.daily_pnl;
  return m;
}

// Checks the whole text by hand before std::from_chars converts it, because from_chars would stop
// quietly at the first character it cannot use. "1.5e3" gives 1500, while "1,000" and "12 USD"
// give nothing.
std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // from_chars does not accept a leading plus, so the sign is taken off here and put back at the
  // end. A second sign, as in "--5", then fails the digit check.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits, an optional fraction and an optional exponent; nothing else (no hex, no spaces).
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass, while "", "-"
  // and "." do not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // On a range error from_chars still reports the full matched length, so "1e999" passes this test
  // and reaches the range case below.
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large: infinity; too small: zero (as a correctly rounding parser gives).
    bool huge = false;
    for (char c : body) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') {
        huge = true;
        break;
      }
    }
    auto e = body.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') huge = false;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Accepts an optional sign and decimal digits that fit an int; spaces, other characters and an
// empty text give nothing.
std::optional<int> parse_order_id(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The length limit leaves room for leading zeros; the size of the number is checked in the loop.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping here keeps the next multiplication far from overflowing 64 bits. 2147483648 itself
    // must pass, because with a minus sign it is the smallest int; without one, the range check
    // after the loop refuses it.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(value);
}

// Only the exact text "BUY" gives a buy; the comparison is case-sensitive.
std::string action_for_side(std::string_view side) { return side == "BUY" ? "BUY" : "SELL"; }

// Accepts fewer values than tif_from_ibkr: "GTD" becomes "DAY" here.
std::string tws_tif(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC") return std::string(tif);
  return "DAY";
}

std::string sec_type_name(std::string_view code) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
      {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
      {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
      {"CRYPTO", "Crypto"},     {"CFD", "CFD"}};
  for (const auto& [c, name] : kNames)
    if (code == c) return name;
  // An unlisted code stays visible inside the name: XYZ gives Other("XYZ").
  return "Other(\"" + std::string(code) + "\")";
}

// Puts a space after each semicolon, so "A;B" becomes "A; B"; a semicolon at the end leaves a
// trailing space.
std::string join_trading_hours(std::string_view hours) {
  std::string out;
  // The extra eighth is room for the added spaces; the string still grows if that is too little.
  out.reserve(hours.size() + hours.size() / 8);
  for (char c : hours) {
    out += c;
    if (c == ';') out += ' ';
  }
  return out;
}

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& d) {
  SymbolSuggest s;
  s.id = std::to_string(d.contract.con_id);
  s.symbol = d.contract.symbol;
  // Empty texts leave the optional field unset, so "not given" is not shown as a blank value.
  if (!d.contract.description.empty()) s.description = d.contract.description;
  s.type = sec_type_name(d.contract.sec_type);
  if (!d.contract.exchange.empty()) s.exchange = d.contract.exchange;
  return s;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& d) {
  Instrument i;
  i.id = std::to_string(d.contract.con_id);
  i.symbol = d.contract.symbol;
  // The contract's own description comes first; the long name stands in when it is empty.
  i.description = d.contract.description.empty() ? d.long_name : d.contract.description;
  i.type = sec_type_name(d.contract.sec_type);
  i.currency = d.contract.currency;
  // A tick of 0 or less is treated as unknown and leaves the increment unset.
  if (d.min_tick > 0) i.priceIncrement = d.min_tick;
  // A multiplier that is not a number ends up unset, just like an empty one.
  if (!d.contract.multiplier.empty()) i.multiplier = parse_decimal(d.contract.multiplier);
  i.tradingHours = join_trading_hours(d.trading_hours);
  return i;
}

// Returns a text to append to the error: it starts with a space, and is empty when nothing
// matches. The search is case-sensitive and depends on the exact wording of the error, so a change
// to that wording loses the hint. The rejection group is tested first and wins if both match.
std::string connect_failure_hint(std::string_view error_text) {
  auto has = [&](std::string_view s) { return error_text.find(s) != std::string_view::npos; };
  // TWS answers a client id in use with error 326 and closes the connection; the client reports
  // the error itself rather than the bare end of the stream.
  if (has("fill whole buffer") || has("connection reset") || has("TWS error 326"))
    return " \xE2\x80\x94 TWS/Gateway may have rejected the connection (duplicate client_id, or "
           "handshake failed). Check that TWS is running and API connections are enabled.";
  if (has("Connection refused") || has("No connection"))
    return " \xE2\x80\x94 is TWS/Gateway running and accepting API connections?";
  return "";
}

}  // namespace larkdesk::ibkr
