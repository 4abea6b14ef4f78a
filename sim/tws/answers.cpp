/*
 * Builds the messages a simulated TWS gateway sends back to one client, each as a list of text
 * fields. answer picks the reply by message id, reading fixed data from the scenario and live
 * orders from the state shared by all connections. place_order refuses an order, leaves it in the
 * working list or fills it at once, and cancel_order takes a working one out again; both hold
 * sh_.mu while they touch that list. Several layouts and expected field counts depend on version_,
 * so it has to be set before requests are answered.
 */
#include "answers.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "gateway_time.hpp"

namespace ibgw {

namespace {

// Server versions that change what the simulator sends or expects.
constexpr int kAdvancedOrderReject = 166;
// From here on placeOrder carries 115 fields instead of 114, and cancelOrder 4 instead of 3.
constexpr int kManualOrderTime = 169;
// Below this version open_order leaves out the last five fields of the template.
constexpr int kPegBestPegMidOffsets = 170;
// From here on symbol_samples adds two fields to each contract.
constexpr int kBondIssuerId = 176;

// The largest finite double as text, which the TWS API uses to mark a number as unset.
const char* kUnsetDouble = "1.7976931348623157E308";

// A plain stock order as real TWS sends it at 176, with the delta-neutral group that follows
// deltaNeutralOrderType "None"; fields are filled in per order.
const char* kOpenOrderTemplate =
    "5|12|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25|0.0|DAY||DU1234567||0||7|"
    "1376327563|0|0|0||1376327563.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|"
    "0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|Submitted|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "||0|0|0|None|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0|||||1|0|0|0|||0||||||";

// A field is stored only when its closing "|" is met, so the text has to end with one: "a||b|"
// gives "a", "" and "b", but "a|b" would lose the "b".
Fields pipes(const std::string& text) {
  Fields out;
  std::string cur;
  for (char c : text) {
    if (c == '|') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

// Text that is no number gives 0, so place_order treats an unreadable quantity like a size of
// zero.
double to_double(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

// strtoll does the reading, so leading spaces and a sign are accepted. On "12x" the result is
// false but v already holds 12; only empty text leaves v untouched.
bool to_int(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0';
}

Fields Answers::error(int id, int code, const std::string& text) const {
  Fields f = {"4", "2", std::to_string(id), std::to_string(code), text};
  // The extra field is always empty here, but a client at this version counts on its being there.
  if (version_ >= kAdvancedOrderReject) f.push_back("");
  return f;
}

std::vector<Fields> Answers::notices() const {
  std::vector<Fields> out;
  for (const auto& n : sh_.sc.notices) out.push_back(error(-1, n.code, n.text));
  return out;
}

// Takes rows by value so that they can be moved out. Rows A and B with one notice N give A, N, B;
// without rows no notice is sent at all.
void Answers::with_notices(std::vector<Fields>& out, std::vector<Fields> rows) const {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back(std::move(rows[i]));
    if (i == 0)
      for (auto& n : notices()) out.push_back(std::move(n));
  }
}

Fields Answers::managed_accounts() const {
  std::string accounts;
  for (const auto& a : sh_.sc.managed_accounts) accounts += (accounts.empty() ? "" : ",") + a;
  return {"15", "1", accounts};
}

// Starts from the template and overwrites fields by position, so a change to the template that
// shifts a field means changing the indexes below as well.
Fields Answers::open_order(const OrderSpec& o, const std::string& status) const {
  Fields f = pipes(kOpenOrderTemplate);
  // Looked up before anything is overwritten: an order field that happened to read "Submitted"
  // would otherwise be found first and take the status.
  std::size_t status_at = std::find(f.begin(), f.end(), "Submitted") - f.begin();
  f[1] = std::to_string(o.order_id);
  f[2] = std::to_string(o.contract.con_id);
  f[3] = o.contract.symbol;
  f[4] = o.contract.sec_type;
  f[9] = o.contract.exchange;
  f[10] = o.contract.currency;
  f[11] = o.contract.local_symbol.empty() ? o.contract.symbol : o.contract.local_symbol;
  f[12] = o.contract.trading_class;
  f[13] = o.action;
  f[14] = o.quantity;
  f[15] = o.order_type;
  f[16] = o.lmt_price ? *o.lmt_price : "0.0";
  f[18] = o.tif;
  f[20] = o.account;
  f[24] = std::to_string(o.client_id);
  f[25] = std::to_string(o.perm_id);
  // The order key in the template's form, such as "1376327563.0/DU1234567/100".
  f[30] = std::to_string(o.perm_id) + ".0/" + o.account + "/" + o.quantity;
  f[status_at] = status;
  if (version_ < kPegBestPegMidOffsets) f.resize(f.size() - 5);
  // Well framed, but its conditional groups end in the middle.
  if (failing("malformed-open-order")) f.resize(f.size() / 2);
  return f;
}

// The amounts are parameters rather than read from the order, because place_order reports a fill
// without updating the order's own filled and remaining.
Fields Answers::order_status(const OrderSpec& o, const std::string& status,
                             const std::string& filled, const std::string& remaining,
                             const std::string& avg, const std::string& last) {
  return {"3",
          std::to_string(o.order_id),
          status,
          filled,
          remaining,
          avg,
          std::to_string(o.perm_id),
          "0",
          last,
          std::to_string(o.client_id),
          "",
          "0"};
}

Fields Answers::symbol_samples(const std::string& req_id,
                               const std::vector<ContractSpec>& list) const {
  // The contract count comes first, and each contract gives the number of its derivative types
  // before listing them, because a reader of a flat field list has no other way to find where a
  // group ends.
  Fields f = {"79", req_id, std::to_string(list.size())};
  for (const auto& c : list) {
    f.insert(f.end(), {std::to_string(c.con_id), c.symbol, c.sec_type, c.primary_exchange,
                       c.currency, std::to_string(c.derivative_sec_types.size())});
    f.insert(f.end(), c.derivative_sec_types.begin(), c.derivative_sec_types.end());
    if (version_ >= kBondIssuerId) f.insert(f.end(), {c.description, c.issuer_id});
  }
  return f;
}

Fields Answers::contract_data(const std::string& req_id, const ContractSpec& c) {
  return {"10",
          req_id,
          c.symbol,
          c.sec_type,
          "",
          "0",
          "",
          c.exchange,
          c.currency,
          c.local_symbol,
          c.market_name,
          c.trading_class,
          std::to_string(c.con_id),
          c.min_tick,
          c.multiplier,
          c.order_types,
          c.valid_exchanges,
          "1",
          "0",
          c.long_name,
          c.primary_exchange,
          "",
          "Technology",
          "Computers",
          "Computers",
          c.time_zone_id,
          c.trading_hours,
          c.liquid_hours,
          "",
          "",
          "0",
          "1",
          "",
          "",
          "26,26",
          "",
          c.stock_type,
          "1",
          "1",
          "100"};
}

// Some requests carry a version field before their id, which puts the id at index 2 instead of 1.
// The caller must pass at least the message id, as f[0] is read unchecked; a message too short to
// hold its own id gives -1.
int Answers::subject_id(const Fields& f) {
  std::size_t at = 0;
  switch (to_id(f[0])) {
    case 62:
    case 9:
    case 7:
    case 4:
      at = 2;
      break;
    case 92:
    case 81:
    case 3:
    case 93:
      at = 1;
      break;
    default:
      return -1;
  }
  return f.size() > at ? to_id(f[at]) : -1;
}

std::vector<Fields> Answers::answer(int id, const Fields& f) {
  std::vector<Fields> out;
  // A missing field reads as empty text, so a short request still gets an answer instead of an
  // out-of-range read.
  auto arg = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  switch (id) {
    case 17:  // reqManagedAccts
      out.push_back(managed_accounts());
      break;
    case 8: {  // reqIds
      // Other connections move this number on while placing orders. Reading it reserves nothing,
      // so two clients that ask in turn can be given the same id.
      std::lock_guard lock(sh_.mu);
      out.push_back({"9", "1", std::to_string(sh_.next_order_id)});
      break;
    }
    case 49:
      out.push_back({"49", "1", "1744745911"});
      break;
    case 62: {  // reqAccountSummary
      std::vector<Fields> rows;
      for (const auto& r : sh_.sc.account_summary)
        rows.push_back({"63", "1", arg(2), r.account, r.tag, r.value, r.currency});
      with_notices(out, std::move(rows));
      // Sent even when there are no rows, since the end marker is how the client learns that the
      // list is complete.
      out.push_back({"64", "1", arg(2)});
      break;
    }
    case 61: {  // reqPositions
      std::vector<Fields> rows;
      for (const auto& p : sh_.sc.positions) {
        const ContractSpec& c = p.contract;
        rows.push_back({"61", "3", p.account, std::to_string(c.con_id), c.symbol, c.sec_type, "",
                        "0.0", "", c.multiplier,
                        c.primary_exchange.empty() ? c.exchange : c.primary_exchange, c.currency,
                        c.local_symbol, c.trading_class, p.position, p.avg_cost});
      }
      with_notices(out, std::move(rows));
      out.push_back({"62", "1"});
      break;
    }
    case 16:  // reqAllOpenOrders
    case 5: {
      std::vector<Fields> rows;
      // Held while the rows are built, because o refers into the shared list, which another
      // connection may change.
      std::lock_guard lock(sh_.mu);
      for (const auto& o : sh_.working) {
        rows.push_back(open_order(o, o.status));
        rows.push_back(order_status(o, o.status, o.filled, o.remaining, o.avg_fill_price, "0"));
      }
      with_notices(out, std::move(rows));
      out.push_back({"53", "1"});
      break;
    }
    case 92: {  // reqPnL
      // An account the scenario has no P&L for gets no reply at all, not an error.
      auto it = sh_.sc.pnl.find(arg(2));
      if (it != sh_.sc.pnl.end())
        for (const auto& p : it->second)
          out.push_back({"94", arg(1), p.daily, p.unrealized, p.realized});
      break;
    }
    case 81: {  // reqMatchingSymbols
      // The lookup uses the upper-case pattern, so a scenario entry is found only under an
      // upper-case key, and it wins over the search. Otherwise up to 16 contracts whose symbol
      // starts with the pattern are listed: "aa" finds AAPL. No match still sends a reply, with a
      // count of 0.
      std::string pattern = upper(arg(2));
      std::vector<ContractSpec> list;
      auto it = sh_.sc.symbol_samples.find(pattern);
      if (it != sh_.sc.symbol_samples.end()) {
        list = it->second;
      } else {
        for (const auto& c : sh_.sc.contracts)
          if (!pattern.empty() && c.symbol.rfind(pattern, 0) == 0 && list.size() < 16)
            list.push_back(c);
      }
      out.push_back(symbol_samples(arg(1), list));
      break;
    }
    case 9: {  // reqContractDetails
      std::string symbol = arg(4);
      std::string sec_type = arg(5);
      // An empty security type matches any, but the symbol must be equal, case included. The end
      // marker follows only when something matched; otherwise error 200 is the whole answer.
      for (const auto& c : sh_.sc.contracts)
        if (c.symbol == symbol && (sec_type.empty() || c.sec_type == sec_type))
          out.push_back(contract_data(arg(2), c));
      if (out.empty())
        out.push_back(
            error(to_id(arg(2)), 200, "No security definition has been found for the request"));
      else
        out.push_back({"52", "1", arg(2)});
      break;
    }
    case 7:  // reqExecutions
      return executions(f);
    case 3:
      return place_order(f);
    case 4:
      return cancel_order(f);
    default:
      break;  // cancels and requests the simulator does not answer
  }
  return out;
}

// -1 stands for unreadable text, which is also the id that error uses for a message about no
// request.
int Answers::to_id(const std::string& s) {
  long long v = -1;
  return to_int(s, v) ? static_cast<int>(v) : -1;
}

// execDetails of one fill for request `req_id` ("-1" for a fill as it happens), its time
// written as `time`, on `exchange`.
Fields Answers::exec_details(const std::string& req_id, const ExecutionSpec& e,
                             const std::string& time, const std::string& exchange) {
  const ContractSpec& c = e.contract;
  return {"11",
          req_id,
          std::to_string(e.order_id),
          std::to_string(c.con_id),
          c.symbol,
          c.sec_type,
          "",
          "0.0",
          "",
          "",
          c.exchange,
          c.currency,
          c.local_symbol,
          c.trading_class,
          e.exec_id,
          time,
          e.account,
          exchange,
          e.side,
          e.shares,
          e.price,
          std::to_string(e.perm_id),
          std::to_string(e.client_id),
          "0",
          e.cum_qty,
          e.avg_price,
          "",
          "",
          "",
          "",
          "2"};
}

// reqExecutions: the kept fills that pass the filter (client id, account, time from, symbol,
// side), each followed by its commission report, then the end marker.
std::vector<Fields> Answers::executions(const Fields& f) const {
  auto arg = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  // The filter below indexes up to f[9] directly, so the count has to be right first. The error
  // goes through arg because f may not even reach index 2.
  if (f.size() != 10)
    return {error(to_id(arg(2)), 321,
                  "Error validating request: reqExecutions has " + std::to_string(f.size()) +
                      " fields, expected 10")};
  const std::string& req_id = f[2];
  // An empty client id leaves this at 0, which the filter takes to mean every client.
  long long client_id = 0;
  to_int(f[3], client_id);
  // Stays unset when the request names no time, so there is no lower bound. A fill exactly at the
  // given time is kept, as only earlier ones are skipped.
  std::optional<std::int64_t> since;
  if (!f[5].empty()) {
    since = parse_utc_time(f[5]);
    if (!since) return {error(to_id(req_id), 321, "Error validating request: bad time " + f[5])};
  }
  // Requests name a side BUY or SELL while fills record BOT or SLD. Any other text is compared as
  // it stands, so "BOT" works too.
  const std::string side = f[9] == "BUY" ? "BOT" : f[9] == "SELL" ? "SLD" : f[9];
  std::vector<Fields> rows;
  for (const ExecutionSpec& e : sh_.sc.executions) {
    if ((client_id != 0 && e.client_id != client_id) || (!f[4].empty() && e.account != f[4]) ||
        (since && e.at < *since) || (!f[6].empty() && e.contract.symbol != f[6]) ||
        (!side.empty() && e.side != side))
      continue;
    std::string time =
        e.time_text ? *e.time_text : *execution_time_text(e.at, e.form, sh_.sc.time_zone);
    const std::string& primary = e.contract.primary_exchange;
    rows.push_back(exec_details(req_id, e, time, primary.empty() ? "IEX" : primary));
    // The report names its fill by exec_id alone, so both rows must carry the same one.
    rows.push_back(
        {"59", "1", e.exec_id, sh_.sc.commission, "USD", kUnsetDouble, kUnsetDouble, ""});
  }
  std::vector<Fields> out;
  // Row 0 is the first fill, so the notices land between it and its commission report.
  with_notices(out, std::move(rows));
  out.push_back({"55", "1", req_id});
  return out;
}

// Checks run in a fixed order: field count, order id, rejected symbol, size, order type. The id is
// marked as used right after its own check, so an order refused by a later check still spends it,
// and a retry with the same id gets error 103.
std::vector<Fields> Answers::place_order(const Fields& f) {
  std::size_t expected = version_ >= kManualOrderTime       ? 115
                         : version_ >= kAdvancedOrderReject ? 114
                                                            : 113;
  // Read before the count is checked, so that the error can name the order whenever the id is
  // there.
  int order_id = f.size() > 1 ? to_id(f[1]) : -1;
  if (f.size() != expected)
    return {error(order_id, 321,
                  "Error validating request: placeOrder has " + std::to_string(f.size()) +
                      " fields, expected " + std::to_string(expected))};
  OrderSpec o;
  o.order_id = order_id;
  o.client_id = client_id_.value_or(0);
  o.contract.symbol = f[3];
  o.contract.sec_type = f[4];
  o.contract.exchange = f[9];
  o.contract.currency = f[11];
  o.contract.local_symbol = f[3];
  o.action = f[16];
  o.quantity = f[17];
  o.order_type = f[18];
  if (!f[19].empty()) o.lmt_price = f[19];
  o.tif = f[21];
  o.account = f[23];
  o.remaining = o.quantity;
  // The loop has no break, so the last contract with this symbol supplies the ids. An unlisted
  // symbol is accepted with those fields left at their defaults.
  for (const auto& c : sh_.sc.contracts)
    if (c.symbol == o.contract.symbol) {
      o.contract.con_id = c.con_id;
      o.contract.trading_class = c.trading_class;
    }
  // Held to the end of the method, so no other connection can take the same order id between the
  // check and the insert.
  std::lock_guard lock(sh_.mu);
  if (order_id <= 0 || sh_.used_order_ids.count(order_id) || order_id < sh_.sc.next_valid_id)
    return {error(order_id, 103, "Duplicate order id")};
  sh_.used_order_ids.insert(order_id);
  // Keeps the offered id above every used one: with 5 on offer, placing order 9 raises it to 10,
  // while placing 3 leaves it at 5.
  sh_.next_order_id = std::max(sh_.next_order_id, order_id + 1);
  o.perm_id = sh_.next_perm_id++;
  auto reject = sh_.sc.reject_symbols.find(o.contract.symbol);
  if (reject != sh_.sc.reject_symbols.end())
    return {error(order_id, 201, "Order rejected - reason:" + reject->second),
            order_status(o, "Cancelled", "0", o.quantity, "0", "0")};
  if (to_double(o.quantity) <= 0) return {error(order_id, 434, "The order size cannot be zero")};
  if (o.order_type != "MKT" && o.order_type != "LMT")
    return {error(order_id, 387, "Unsupported order type for this exchange and security type.")};
  std::vector<Fields> out = {open_order(o, "PreSubmitted"),
                             order_status(o, "PreSubmitted", "0", o.quantity, "0", "0"),
                             order_status(o, "Submitted", "0", o.quantity, "0", "0")};
  auto p = sh_.sc.prices.find(o.contract.symbol);
  // A symbol without a scenario price trades at 100.
  std::string price = p != sh_.sc.prices.end() ? p->second : "100";
  bool buy = o.action == "BUY";
  // A market order fills at once, a limit order when its limit reaches the price. Against 100, a
  // buy at 101 or a sell at 99 fills, and a buy at 99 rests.
  bool fills = o.order_type == "MKT" || (buy ? to_double(*o.lmt_price) >= to_double(price)
                                             : to_double(*o.lmt_price) <= to_double(price));
  if (!fills) {
    o.status = "Submitted";
    // Only resting orders enter the list, so cancel_order will not find one that filled here.
    sh_.working.push_back(o);
    return out;
  }
  std::string exec_id = "0000e0d5.67fe667b.01." + std::to_string(sh_.next_exec++);
  ExecutionSpec fill;
  // Copies just the OrderKeys part that orders and fills share; the lines after it set what
  // belongs to the fill alone.
  static_cast<OrderKeys&>(fill) = o;
  fill.exec_id = exec_id;
  fill.side = buy ? "BOT" : "SLD";
  // The whole quantity fills in one go, so the size of this fill equals the running total and its
  // price equals the average.
  fill.shares = fill.cum_qty = o.quantity;
  fill.price = fill.avg_price = price;
  out.push_back(exec_details("-1", fill, "20250415  19:38:31", "IEX"));
  out.push_back(order_status(o, "Filled", o.quantity, "0", price, price));
  out.push_back(open_order(o, "Filled"));
  out.push_back({"59", "1", exec_id, sh_.sc.commission, "USD", kUnsetDouble, kUnsetDouble, ""});
  return out;
}

std::vector<Fields> Answers::cancel_order(const Fields& f) {
  std::size_t expected = version_ >= kManualOrderTime ? 4 : 3;
  int order_id = f.size() > 2 ? to_id(f[2]) : -1;
  if (f.size() != expected)
    return {error(order_id, 321,
                  "Error validating request: cancelOrder has " + std::to_string(f.size()) +
                      " fields, expected " + std::to_string(expected))};
  std::lock_guard lock(sh_.mu);
  // Matches on the order id alone, whichever client placed the order.
  auto it = std::find_if(sh_.working.begin(), sh_.working.end(),
                         [&](const OrderSpec& o) { return o.order_id == order_id; });
  if (it == sh_.working.end()) {
    // An id that was used but is no longer working gets 10148, as a second cancel of the same
    // order does; an id never placed gets 10147.
    if (sh_.used_order_ids.count(order_id))
      return {error(order_id, 10148,
                    "OrderId " + std::to_string(order_id) +
                        " that needs to be cancelled cannot be cancelled, state: Filled.")};
    return {
        error(order_id, 10147,
              "OrderId " + std::to_string(order_id) + " that needs to be cancelled is not found.")};
  }
  // Copied first, since erase destroys the element and the reply still needs its fields.
  OrderSpec o = *it;
  sh_.working.erase(it);
  return {order_status(o, "Cancelled", o.filled, o.remaining, o.avg_fill_price, "0"),
          error(order_id, 202, "Order Canceled - reason:")};
}

}  // namespace ibgw
