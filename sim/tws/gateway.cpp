#include "gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "wire.hpp"

namespace ibgw {

namespace {

// Server versions that change what the simulator sends or expects.
constexpr int kAdvancedOrderReject = 166;
constexpr int kManualOrderTime = 169;
constexpr int kPegBestPegMidOffsets = 170;
constexpr int kBondIssuerId = 176;

const char* kUnsetDouble = "1.7976931348623157E308";

// What the hostile answers send: the pause between two bytes of a dripped reply, and the number
// of rows of a flooded positions reply.
constexpr auto kDripPause = std::chrono::milliseconds(100);
constexpr int kFloodRows = 1000000;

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

bool to_int(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0';
}

double to_double(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

struct Shared {
  std::mutex mu;
  Scenario sc;
  MessageLog log;
  ServerOptions options;
  int next_order_id = 1;
  std::set<int> client_ids;
  std::vector<OrderSpec> working;
  std::set<int> used_order_ids;
  std::int64_t next_perm_id = 2000000;
  int next_exec = 1;
};

class Session {
 public:
  Session(Shared& sh, int fd, int connection) : sh_(sh), fd_(fd), conn_(connection) {}

  void run() {
    if (failing("refuse-connection")) {
      linger l{1, 0};  // reset rather than close politely
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      sh_.log.event(conn_, "refused", "");
      return;
    }
    std::string why;
    auto hello = read_hello(fd_, why);
    if (!hello) {
      sh_.log.event(conn_, "bad-hello", why);
      return;
    }
    sh_.log.hello(conn_, *hello);
    if (failing("close-during-handshake")) return;
    if (failing("silent-handshake")) {
      std::string rest;
      while (read_exact(fd_, rest, 1)) {
      }  // holds the connection open without a word until the client leaves
      return;
    }
    int own = sh_.options.server_version ? sh_.options.server_version : sh_.sc.server_version;
    version_ =
        sh_.options.answer_version ? sh_.options.answer_version : std::min(hello->max_version, own);
    if (!write_all(fd_, frame({std::to_string(version_), sh_.sc.connection_time}))) return;
    for (;;) {
      auto fields = read_frame(fd_, why);
      if (!fields) {
        if (!why.empty()) sh_.log.event(conn_, "bad-frame", why);
        break;
      }
      sh_.log.message(conn_, *fields);
      if (!handle(*fields)) break;
    }
    if (client_id_) {
      std::lock_guard lock(sh_.mu);
      sh_.client_ids.erase(*client_id_);
    }
  }

 private:
  bool failing(const std::string& mode) const { return sh_.sc.failures.count(mode) > 0; }
  bool failing(const std::string& mode, int id) const {
    return failing(mode + ":" + std::to_string(id));
  }

  Fields error(int id, int code, const std::string& text) const {
    Fields f = {"4", "2", std::to_string(id), std::to_string(code), text};
    if (version_ >= kAdvancedOrderReject) f.push_back("");
    return f;
  }
  std::vector<Fields> notices() const {
    std::vector<Fields> out;
    for (const auto& n : sh_.sc.notices) out.push_back(error(-1, n.code, n.text));
    return out;
  }
  // Rows with the notices after the first one, as real gateways interleave them.
  void with_notices(std::vector<Fields>& out, std::vector<Fields> rows) const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out.push_back(std::move(rows[i]));
      if (i == 0)
        for (auto& n : notices()) out.push_back(std::move(n));
    }
  }

  Fields managed_accounts() const {
    std::string accounts;
    for (const auto& a : sh_.sc.managed_accounts) accounts += (accounts.empty() ? "" : ",") + a;
    return {"15", "1", accounts};
  }

  Fields open_order(const OrderSpec& o, const std::string& status) const {
    Fields f = pipes(kOpenOrderTemplate);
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
    f[30] = std::to_string(o.perm_id) + ".0/" + o.account + "/" + o.quantity;
    f[status_at] = status;
    if (version_ < kPegBestPegMidOffsets) f.resize(f.size() - 5);
    // Well framed, but its conditional groups end in the middle.
    if (failing("malformed-open-order")) f.resize(f.size() / 2);
    return f;
  }
  static Fields order_status(const OrderSpec& o, const std::string& status,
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

  Fields symbol_samples(const std::string& req_id, const std::vector<ContractSpec>& list) const {
    Fields f = {"79", req_id, std::to_string(list.size())};
    for (const auto& c : list) {
      f.insert(f.end(), {std::to_string(c.con_id), c.symbol, c.sec_type, c.primary_exchange,
                         c.currency, std::to_string(c.derivative_sec_types.size())});
      f.insert(f.end(), c.derivative_sec_types.begin(), c.derivative_sec_types.end());
      if (version_ >= kBondIssuerId) f.insert(f.end(), {c.description, c.issuer_id});
    }
    return f;
  }

  static Fields contract_data(const std::string& req_id, const ContractSpec& c) {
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

  // The request id or order id a request's error refers to; -1 when it has none.
  static int subject_id(const Fields& f) {
    std::size_t at = 0;
    switch (to_id(f[0])) {
      case 62:
      case 9:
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

  // Answers one client message; false closes the connection.
  bool handle(const Fields& f) {
    long long id_ll = 0;
    if (f.empty() || !to_int(f[0], id_ll)) return true;
    int id = static_cast<int>(id_ll);
    if (lost_) return true;  // IB's connectivity is gone: nothing is answered any more
    if (failing("silent", id)) return true;  // silent:71 stalls the handshake after the version
    if (id == 71) return start_api(f);
    if (failing("error-reply", id))
      return send({error(subject_id(f), 321,
                         "Error validating request.-'bW' : cause - simulated failure")});
    if (id == 61 && failing("flood-positions")) return flood_positions();
    std::vector<Fields> reply = answer(id, f);
    if (reply.empty()) return true;
    if (failing("drop-mid-reply", id)) {
      if (reply.size() == 1) {
        std::string full = frame(reply[0]);
        write_all(fd_, full.substr(0, full.size() / 2));
      } else {
        write_all(fd_, frame(reply[0]));
        std::string next = frame(reply[1]);
        write_all(fd_, next.substr(0, next.size() / 2));
      }
      sh_.log.event(conn_, "dropped", std::to_string(id));
      return false;
    }
    if (failing("stall-mid-reply", id)) {
      write_all(fd_, frame(reply[0]));
      sh_.log.event(conn_, "stalled", std::to_string(id));
      return true;
    }
    if (failing("connectivity-lost", id)) {
      lost_ = true;
      sh_.log.event(conn_, "connectivity-lost", std::to_string(id));
      return send(
          {reply[0],
           error(-1, 1100, "Connectivity between IB and Trader Workstation has been lost.")});
    }
    if (failing("drip", id)) {
      sh_.log.event(conn_, "dripping", std::to_string(id));
      return drip(reply);
    }
    if (failing("oversized-frame", id)) {
      write_all(fd_, std::string("\x01\x00\x00\x00", 4) + "15");
      return true;
    }
    if (failing("garbage-id", id)) reply[0][0] = "x" + reply[0][0];
    if (failing("bad-number", id) && reply[0].size() > 1) reply[0][1] = "abc";
    return send(reply);
  }

  bool send(const std::vector<Fields>& frames) {
    std::string bytes;
    for (const auto& fr : frames) bytes += frame(fr);
    return write_all(fd_, bytes);
  }

  // The frames one byte at a time, kDripPause apart; false once the client is gone.
  bool drip(const std::vector<Fields>& frames) {
    std::string bytes;
    for (const auto& fr : frames) bytes += frame(fr);
    for (char c : bytes) {
      if (!write_all(fd_, std::string(1, c))) return false;
      std::this_thread::sleep_for(kDripPause);
    }
    return true;
  }

  // kFloodRows position rows of the first managed account, one contract each, then positionEnd;
  // written a batch at a time, as no reply of that size is held at once.
  bool flood_positions() {
    const std::string account =
        sh_.sc.managed_accounts.empty() ? "DU1234567" : sh_.sc.managed_accounts.front();
    // Every row is the same but for its contract id, which keeps its width: one frame, patched.
    std::string row = frame({"61", "3", account, "1000000", "FLOOD", "STK", "", "0.0", "", "",
                             "NASDAQ", "USD", "FLOOD", "NMS", "1", "10"});
    const std::size_t con_id_at = row.find(std::string(1, '\0') + "1000000") + 1;
    constexpr int kBatch = 1000;
    std::string bytes;
    for (int first = 0; first < kFloodRows; first += kBatch) {
      bytes.clear();
      for (int i = first; i < first + kBatch && i < kFloodRows; ++i) {
        std::string con_id = std::to_string(1000000 + i);
        row.replace(con_id_at, con_id.size(), con_id);
        bytes += row;
      }
      if (!write_all(fd_, bytes)) return false;
    }
    sh_.log.event(conn_, "flooded", "61");
    return send({{"62", "1"}});
  }

  bool start_api(const Fields& f) {
    long long cid = 0;
    if (f.size() < 3 || !to_int(f[2], cid)) return false;
    bool in_use = false;
    int next_id = 0;
    {
      std::lock_guard lock(sh_.mu);
      in_use = failing("duplicate-client-id") || sh_.client_ids.count(static_cast<int>(cid)) > 0;
      if (!in_use) {
        client_id_ = static_cast<int>(cid);
        sh_.client_ids.insert(*client_id_);
      }
      next_id = sh_.next_order_id;
    }
    if (in_use) {
      send({error(-1, 326,
                  "Unable to connect as the client id is already in use. Retry with a unique "
                  "client id.")});
      return false;
    }
    std::vector<Fields> out;
    // An error for no request ahead of the session's first messages, which still follow.
    if (failing("error-before-ready"))
      out.push_back(
          error(-1, 10141, "Paper trading disclaimer must first be accepted for API connection."));
    out.push_back(managed_accounts());
    out.push_back({"9", "1", std::to_string(next_id)});
    for (auto& n : notices()) out.push_back(std::move(n));
    return send(out);
  }

  std::vector<Fields> answer(int id, const Fields& f) {
    std::vector<Fields> out;
    auto arg = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    switch (id) {
      case 17:  // reqManagedAccts
        out.push_back(managed_accounts());
        break;
      case 8: {  // reqIds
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
        auto it = sh_.sc.pnl.find(arg(2));
        if (it != sh_.sc.pnl.end())
          for (const auto& p : it->second)
            out.push_back({"94", arg(1), p.daily, p.unrealized, p.realized});
        break;
      }
      case 81: {  // reqMatchingSymbols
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
      case 3:
        return place_order(f);
      case 4:
        return cancel_order(f);
      default:
        break;  // cancels and requests the simulator does not answer
    }
    return out;
  }

  static int to_id(const std::string& s) {
    long long v = -1;
    return to_int(s, v) ? static_cast<int>(v) : -1;
  }

  std::vector<Fields> place_order(const Fields& f) {
    std::size_t expected = version_ >= kManualOrderTime       ? 115
                           : version_ >= kAdvancedOrderReject ? 114
                                                              : 113;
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
    for (const auto& c : sh_.sc.contracts)
      if (c.symbol == o.contract.symbol) {
        o.contract.con_id = c.con_id;
        o.contract.trading_class = c.trading_class;
      }
    std::lock_guard lock(sh_.mu);
    if (order_id <= 0 || sh_.used_order_ids.count(order_id) || order_id < sh_.sc.next_valid_id)
      return {error(order_id, 103, "Duplicate order id")};
    sh_.used_order_ids.insert(order_id);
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
    std::string price = p != sh_.sc.prices.end() ? p->second : "100";
    bool buy = o.action == "BUY";
    bool fills = o.order_type == "MKT" || (buy ? to_double(*o.lmt_price) >= to_double(price)
                                               : to_double(*o.lmt_price) <= to_double(price));
    if (!fills) {
      o.status = "Submitted";
      sh_.working.push_back(o);
      return out;
    }
    std::string exec_id = "0000e0d5.67fe667b.01." + std::to_string(sh_.next_exec++);
    const ContractSpec& c = o.contract;
    out.push_back({"11",
                   "-1",
                   std::to_string(order_id),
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
                   exec_id,
                   "20250415  19:38:31",
                   o.account,
                   "IEX",
                   buy ? "BOT" : "SLD",
                   o.quantity,
                   price,
                   std::to_string(o.perm_id),
                   std::to_string(o.client_id),
                   "0",
                   o.quantity,
                   price,
                   "",
                   "",
                   "",
                   "",
                   "2"});
    out.push_back(order_status(o, "Filled", o.quantity, "0", price, price));
    out.push_back(open_order(o, "Filled"));
    out.push_back({"59", "1", exec_id, sh_.sc.commission, "USD", kUnsetDouble, kUnsetDouble, ""});
    return out;
  }

  std::vector<Fields> cancel_order(const Fields& f) {
    std::size_t expected = version_ >= kManualOrderTime ? 4 : 3;
    int order_id = f.size() > 2 ? to_id(f[2]) : -1;
    if (f.size() != expected)
      return {error(order_id, 321,
                    "Error validating request: cancelOrder has " + std::to_string(f.size()) +
                        " fields, expected " + std::to_string(expected))};
    std::lock_guard lock(sh_.mu);
    auto it = std::find_if(sh_.working.begin(), sh_.working.end(),
                           [&](const OrderSpec& o) { return o.order_id == order_id; });
    if (it == sh_.working.end()) {
      if (sh_.used_order_ids.count(order_id))
        return {error(order_id, 10148,
                      "OrderId " + std::to_string(order_id) +
                          " that needs to be cancelled cannot be cancelled, state: Filled.")};
      return {error(
          order_id, 10147,
          "OrderId " + std::to_string(order_id) + " that needs to be cancelled is not found.")};
    }
    OrderSpec o = *it;
    sh_.working.erase(it);
    return {order_status(o, "Cancelled", o.filled, o.remaining, o.avg_fill_price, "0"),
            error(order_id, 202, "Order Canceled - reason:")};
  }

  Shared& sh_;
  int fd_;
  int conn_;
  int version_ = 0;
  std::optional<int> client_id_;
  bool lost_ = false;  // connectivity-lost has struck
};

}  // namespace

int run_server(Scenario scenario, const ServerOptions& options) {
  static Shared sh;  // lives as long as the detached connection threads
  sh.sc = std::move(scenario);
  sh.options = options;
  sh.next_order_id = sh.sc.next_valid_id;
  sh.working = sh.sc.open_orders;
  for (const auto& o : sh.working) sh.used_order_ids.insert(o.order_id);
  if (!sh.log.open(options.log_path)) {
    std::cerr << "ibgw-sim: cannot open log " << options.log_path << std::endl;
    return 1;
  }

  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(lfd, 64) != 0) {
    std::cerr << "ibgw-sim: cannot listen on 127.0.0.1:" << options.port << std::endl;
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::cout << ntohs(addr.sin_port) << std::endl;
  std::cerr << "ibgw-sim: listening on 127.0.0.1:" << ntohs(addr.sin_port) << std::endl;

  int connection = 0;
  for (;;) {
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of descriptors
      continue;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int conn = ++connection;
    std::thread([fd, conn] {
      Session(sh, fd, conn).run();
      ::close(fd);
    }).detach();
  }
}

}  // namespace ibgw
