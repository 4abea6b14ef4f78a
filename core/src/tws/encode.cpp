/*
 * Turns requests into the positional field lists that TWS reads. Messages made of integers come
 * from simple and have no failure path; those carrying text or prices are built by chained calls
 * on a FieldWriter, whose take() yields the list or an error. Fields are told apart by position,
 * so the order of the calls is the message layout, and a value that is not set still needs its
 * empty or zero field. The server version decides only whether certain fields are present.
 */
#include "encode.hpp"

#include <string>

#include "server_versions.hpp"

namespace larkdesk::tws {

namespace {

// Each integer becomes one decimal field, so {61, 1} gives "61", "1".
Fields simple(std::initializer_list<int> values) {
  Fields f;
  for (int v : values) f.push_back(std::to_string(v));
  return f;
}

// The contract group that placeOrder and reqContractDetails share, up to the trading class.
void add_contract(FieldWriter& w, const Contract& c) {
  // Appends at the writer's current position, so callers must first write everything that precedes
  // the contract. The group stops at the trading class because reqContractDetails puts a flag
  // before the security id and placeOrder does not. Values that do not apply, such as a stock's
  // expiry, still go out as empty fields.
  w.add_int(c.con_id).add(c.symbol, "symbol").add(c.sec_type, "security type");
  w.add(c.last_trade_date_or_contract_month, "expiry");
  // IB's clients write a zero strike as "0.0".
  if (c.strike == 0)
    w.add("0.0");
  else
    w.add_double(c.strike, "strike");
  w.add(c.right, "right").add(c.multiplier, "multiplier").add(c.exchange, "exchange");
  w.add(c.primary_exchange, "primary exchange").add(c.currency, "currency");
  w.add(c.local_symbol, "local symbol").add(c.trading_class, "trading class");
}

}  // namespace

// Client 5 gives "71", "2", "5" and an empty field; the 2 is the message version.
Fields encode_start_api(int client_id) {
  Fields f = simple({out::kStartApi, 2, client_id});
  f.emplace_back();  // optional capabilities
  return f;
}

// The answer is a nextValidId message, from which Routes raises next_order_id.
Fields encode_req_ids() { return simple({out::kReqIds, 1, 1}); }
Fields encode_req_managed_accts() { return simple({out::kReqManagedAccts, 1}); }

Result<Fields> encode_req_account_summary(int req_id, std::string_view group,
                                          std::string_view tags) {
  FieldWriter w("reqAccountSummary");
  w.add_int(out::kReqAccountSummary).add_int(1).add_int(req_id);
  w.add(group, "group").add(tags, "tag list");
  return w.take();
}

Fields encode_cancel_account_summary(int req_id) {
  return simple({out::kCancelAccountSummary, 1, req_id});
}
Fields encode_req_positions() { return simple({out::kReqPositions, 1}); }
Fields encode_cancel_positions() { return simple({out::kCancelPositions, 1}); }
Fields encode_req_all_open_orders() { return simple({out::kReqAllOpenOrders, 1}); }

// Unlike reqAccountSummary, the P&L messages have no version field: the request id directly
// follows the message id, here and in the cancel.
Result<Fields> encode_req_pnl(int req_id, std::string_view account, std::string_view model_code) {
  FieldWriter w("reqPnL");
  w.add_int(out::kReqPnL).add_int(req_id).add(account, "account").add(model_code, "model code");
  return w.take();
}

Fields encode_cancel_pnl(int req_id) { return simple({out::kCancelPnL, req_id}); }

// The filter's fields keep their places even when empty. The time goes out as the caller wrote it;
// execution_filter_time gives the UTC form "yyyymmdd-hh:mm:ss".
Result<Fields> encode_req_executions(int req_id, const ExecutionFilter& filter) {
  FieldWriter w("reqExecutions");
  w.add_int(out::kReqExecutions).add_int(3).add_int(req_id).add_int(filter.client_id);
  w.add(filter.account, "account").add(filter.time, "time").add(filter.symbol, "symbol");
  w.add(filter.sec_type, "security type").add(filter.exchange, "exchange");
  w.add(filter.side, "side");
  return w.take();
}

// There is no version field: the order id follows the message id. The layout is one flat sequence,
// so a field added, dropped or moved shifts the meaning of every later one.
Result<Fields> encode_place_order(int order_id, const Contract& c, const Order& o,
                                  int server_version) {
  FieldWriter w("placeOrder");
  w.add_int(out::kPlaceOrder).add_int(order_id);
  add_contract(w, c);
  w.add(c.sec_id_type, "security id type").add(c.sec_id, "security id");
  // Main order fields.
  w.add(o.action, "action").add_decimal(o.total_quantity, "total quantity");
  w.add(o.order_type, "order type");
  w.add_double_unset(o.lmt_price, "limit price").add_double_unset(o.aux_price, "aux price");
  // Extended order fields.
  w.add(o.tif, "time in force").add(o.oca_group, "OCA group").add(o.account, "account");
  w.add(o.open_close, "open/close").add_int(o.origin).add(o.order_ref, "order reference");
  w.add_bool(o.transmit).add_int(o.parent_id);
  // From here on most fields are constants for features that Order does not carry. To support one,
  // replace its constant in place; the neighbours must stay where they are.
  w.add_bool(false);  // blockOrder
  w.add_bool(false);  // sweepToFill
  w.add_int(0);       // displaySize
  w.add_int(0);       // triggerMethod
  w.add_bool(o.outside_rth).add_bool(o.hidden);
  w.add("");   // sharesAllocation (deprecated)
  w.add("0");  // discretionaryAmt
  w.add(o.good_after_time, "good-after time").add(o.good_till_date, "good-till date");
  w.add("").add("").add("");                            // faGroup, faMethod, faPercentage
  // A server that no longer knows this field would read the extra one as the model code, and
  // everything after it would be off by one.
  if (server_version < kFaProfileDesupport) w.add("");  // faProfile
  w.add(o.model_code, "model code");
  w.add_int(0);                               // shortSaleSlot
  w.add("");                                  // designatedLocation
  w.add_int(-1);                              // exemptCode
  w.add_int(0);                               // ocaType
  w.add("").add("");                          // rule80A, settlingFirm
  w.add_bool(false);                          // allOrNone
  w.add("").add("");                          // minQty, percentOffset
  w.add_bool(false).add_bool(false);          // eTradeOnly, firmQuoteOnly
  w.add("");                                  // nbboPriceCap
  w.add_int(0);                               // auctionStrategy
  w.add("").add("").add("").add("").add("");  // startingPrice .. stockRangeUpper
  w.add_bool(false);                          // overridePercentageConstraints
  w.add("").add("");                          // volatility, volatilityType
  // Some of these constants also decide the layout. A delta-neutral order type, hedge type or algo
  // strategy that is not empty makes TWS expect further fields right after it or its group, so
  // such a value cannot be filled in alone.
  w.add("").add("");          // deltaNeutralOrderType (empty: no delta-neutral group), auxPrice
  w.add_bool(false);          // continuousUpdate
  w.add("");                  // referencePriceType
  w.add("").add("");          // trailStopPrice, trailingPercent
  w.add("").add("").add("");  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
  w.add("").add("").add("");  // scaleTable, activeStartTime, activeStopTime
  w.add("");                  // hedgeType (empty: no hedgeParam)
  w.add_bool(false);          // optOutSmartRouting
  w.add("").add("");          // clearingAccount, clearingIntent
  w.add_bool(false);          // notHeld
  w.add_bool(false);          // deltaNeutralContract present
  w.add("").add("");          // algoStrategy (empty: no parameters), algoId
  w.add_bool(false);          // whatIf
  w.add("");                  // orderMiscOptions
  w.add_bool(false).add_bool(false).add_bool(false);  // solicited, randomizeSize, randomizePrice
  // A count of zero means that no condition fields follow; any other count must be followed by
  // that many conditions.
  w.add_int(0);                                       // conditions count
  w.add("");                                          // adjustedOrderType
  w.add("").add("").add("").add("").add("");          // triggerPrice .. adjustedTrailingAmount
  w.add_int(0);                                       // adjustableTrailingUnit
  w.add("");                                          // extOperator
  w.add("").add("");                                  // softDollarTier name, value
  w.add("");                                          // cashQty
  w.add("").add("").add("").add("");  // mifid2 decision maker/algo, execution trader/algo
  w.add_bool(false).add_bool(false).add_bool(false);  // dontUseAutoPriceForHedge, isOmsContainer,
                                                      // discretionaryUpToLimitPrice
  w.add("");                                          // usePriceMgmtAlgo: let TWS decide
  w.add("").add("");                                  // duration, postToAts
  w.add_bool(false);                                  // autoCancelParent
  // Each of these trailing fields has its own version check, since a server below the threshold
  // does not expect the field.
  if (server_version >= kAdvancedOrderReject) w.add("");  // advancedErrorOverride
  if (server_version >= kManualOrderTime) w.add("");      // manualOrderTime
  return w.take();
}

Result<Fields> encode_cancel_order(int order_id, std::string_view manual_cancel_time,
                                   int server_version) {
  FieldWriter w("cancelOrder");
  w.add_int(out::kCancelOrder).add_int(1).add_int(order_id);
  // Below this version the time is left out without an error, and its text is not checked either.
  if (server_version >= kManualOrderTime) w.add(manual_cancel_time, "manual cancel time");
  return w.take();
}

// One SymbolSamples message carries the whole answer, so this request has no end marker.
Result<Fields> encode_req_matching_symbols(int req_id, std::string_view pattern) {
  FieldWriter w("reqMatchingSymbols");
  w.add_int(out::kReqMatchingSymbols).add_int(req_id).add(pattern, "pattern");
  return w.take();
}

Result<Fields> encode_req_contract_details(int req_id, const Contract& c, int server_version) {
  FieldWriter w("reqContractDetails");
  w.add_int(out::kReqContractDetails).add_int(8).add_int(req_id);
  add_contract(w, c);
  w.add_bool(false);  // includeExpired
  w.add(c.sec_id_type, "security id type").add(c.sec_id, "security id");
  // The issuer id comes last, so leaving it out for an older server moves no other field.
  if (server_version >= kBondIssuerId) w.add(c.issuer_id, "issuer id");
  return w.take();
}

}  // namespace larkdesk::tws
