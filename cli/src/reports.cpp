/*
 * Renders the application state as plain-text reports and tables, and holds the rules that decide
 * which value of a record is shown. The report functions append to one string, passing the
 * broker's texts through terminal_text and numbers through format_fixed before padding them into
 * columns. position_symbol, order_quantity, order_price and paper_or_live are exported because the
 * JSON reports use them too, which keeps both forms on the same values. unfetched_line stands
 * apart: it words the message for a snapshot that lacks needed parts.
 */
#include "reports.hpp"

#include <optional>
#include <vector>

#include "columns.hpp"
#include "numfmt.hpp"
#include "terminal_text.hpp"

namespace larkdesk::cli {

namespace {

// Replaces an absent value only; a NaN that is present goes to format_fixed as it is.
std::string fixed_or_zero(const std::optional<double>& v, int decimals) {
  return format_fixed(v.value_or(0.0), decimals);
}

// Labels carry their own padding: the callers' labels are 17 characters wide, so that the numbers
// line up. A new label needs the same width.
void metric_line(std::string& out, const char* label, const std::optional<double>& value) {
  if (!value) return;
  out += label;
  out += pad_left(format_fixed(*value, 2), 12);
  out += '\n';
}

/// A broker's text as the reports show it: control characters as '?', "?" when absent.
template <typename OptionalText>
std::string shown(const OptionalText& value) {
  return terminal_text(text_or(value, "?"));
}

std::string position_label(const Position& p) {
  const std::string* symbol = position_symbol(p);
  return symbol ? terminal_text(*symbol) : "?";
}

// Gives nullptr both for absent legs and for an empty list, so callers need a single test. The
// result points into the order.
const OrderLeg* first_leg(const Order& o) {
  if (!o.legs || o.legs->empty()) return nullptr;
  return &o.legs->front();
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// Presence decides, not content: a symbol that is present but empty still wins over the position
// code.
const std::string* position_symbol(const Position& p) {
  if (p.symbol) return &*p.symbol;
  if (p.positionKey && p.positionKey->positionCode) return &*p.positionKey->positionCode;
  return nullptr;
}

// The fallback is made separately for quantity and price: a first leg with a quantity but no price
// gives the leg's quantity here and the order's limitPrice in order_price.
Opt<double> order_quantity(const Order& o) {
  const OrderLeg* leg = first_leg(o);
  return leg && leg->quantity ? leg->quantity : o.quantity;
}

Opt<double> order_price(const Order& o) {
  const OrderLeg* leg = first_leg(o);
  return leg && leg->price ? leg->price : o.limitPrice;
}

// report_json.cpp compares this result with "Paper", so a changed spelling here would turn its
// "paper" key false for each account.
const char* paper_or_live(const Account& account) {
  return account.paper.value_or(false) ? "Paper" : "Live";
}

std::string status_report(const AppState& state) {
  std::string out = "=== Account Status ===\n";
  if (state.account) {
    const Account& a = *state.account;
    out += "Account:  " + terminal_text(a.id) + " (" + shown(a.account_code) + ")\n";
    out += std::string("Type:     ") + paper_or_live(a) + "\n";
    if (a.currency) out += "Currency: " + terminal_text(*a.currency) + "\n";
  }
  // Without metrics the whole section is left out, heading included; the two counts below are
  // printed in any case.
  if (state.metrics) {
    const AccountMetrics& m = *state.metrics;
    out += "\n--- Metrics ---\n";
    metric_line(out, "Equity:          ", m.equity);
    metric_line(out, "Cash Balance:    ", m.cashWithoutLoan);
    metric_line(out, "Available Funds: ", m.availableFunds);
    metric_line(out, "Open P&L:        ", m.openPl);
    metric_line(out, "Initial Margin:  ", m.initialMargin);
  }
  out += "\nPositions: " + std::to_string(state.positions.size()) + "\n";
  out += "Orders:    " + std::to_string(state.orders.size()) + "\n";
  return out;
}

std::string positions_report(const AppState& state) {
  if (state.positions.empty()) return "No open positions.\n";
  std::string out = pad_right("Symbol", 10) + " " + pad_left("Qty", 8) + " " +
                    pad_left("Cost", 12) + " " + pad_left("Cost Basis", 12) + "\n";
  out += std::string(46, '-') + "\n";
  for (const Position& p : state.positions) {
    // The widths 10, 8, 12 and 12 repeat those of the header above and have to change together
    // with them.
    out += pad_right(position_label(p), 10) + " " + pad_left(fixed_or_zero(p.quantity, 1), 8) +
           " " + pad_left(fixed_or_zero(p.cost, 2), 12) + " " +
           pad_left(fixed_or_zero(p.costBasis, 2), 12) + "\n";
  }
  return out;
}

std::string orders_report(const AppState& state) {
  if (state.orders.empty()) return "No pending orders.\n";
  std::string out = pad_right("Symbol", 10) + " " + pad_left("Side", 6) + " " +
                    pad_left("Type", 8) + " " + pad_left("Qty", 8) + " " + pad_left("Price", 10) +
                    " " + pad_left("Status", 10) + "\n";
  // 57 is the table's width: columns of 10, 6, 8, 8, 10 and 10 make 52, plus five single spaces
  // between them.
  out += std::string(57, '-') + "\n";
  for (const Order& o : state.orders) {
    out += pad_right(shown(o.instrument), 10) + " " + pad_left(shown(o.side), 6) + " " +
           pad_left(shown(o.type), 8) + " " + pad_left(fixed_or_zero(order_quantity(o), 1), 8) +
           " " + pad_left(fixed_or_zero(order_price(o), 2), 10) + " " +
           pad_left(shown(o.status), 10) + "\n";
  }
  return out;
}

std::string accounts_report(const AppState& state) {
  std::string out = "=== Accounts ===\n";
  const std::optional<Account>& current_account = state.account;
  for (const Account& a : state.accounts) {
    // The asset types are joined first and then cleaned as one text; an absent list prints as
    // nothing. The conditional for the " *" mark needs its parentheses, because + binds tighter
    // than ?:.
    out += "  " + terminal_text(a.id) + " (" + shown(a.account_code) + ") - " + paper_or_live(a) +
           " " +
           terminal_text(join(a.trade_asset_types.value_or(std::vector<std::string>{}), ", ")) +
           (current_account && current_account->id == a.id ? " *" : "") + "\n";
  }
  return out;
}

std::optional<std::string> unfetched_line(const SnapshotParts& unfetched,
                                          const SnapshotParts& needed) {
  std::vector<std::string> missing;
  // A part is named only if it is both needed and unfetched, so a failed part that the report does
  // not use does not stop it.
  if (needed.positions && unfetched.positions) missing.push_back("positions");
  if (needed.orders && unfetched.orders) missing.push_back("open orders");
  if (needed.metrics && unfetched.metrics) missing.push_back("account metrics");
  if (missing.empty()) return std::nullopt;
  std::string parts = missing.front();
  // The last part is joined with " and ", earlier ones with a comma: two give "positions and open
  // orders", three give "positions, open orders and account metrics".
  for (std::size_t i = 1; i < missing.size(); ++i)
    parts += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
  return "Incomplete snapshot: " + parts + " could not be fetched";
}

}  // namespace larkdesk::cli
