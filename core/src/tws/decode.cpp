/*
 * Turns the split fields of one TWS message into a typed record: the server's hello on its own
 * path, other messages through a switch on the id in field 0. Bigger records are filled in place
 * by a read function, small ones are built in their case, and both take fields strictly in wire
 * order from a FieldReader. The wire carries no field names, so unused fields must still be
 * skipped in the right number, and the server version decides whether some are present. A reading
 * error stays in the reader and becomes a failed Result at the end.
 */
#include "tws/decode.hpp"

#include <string_view>

#include "server_versions.hpp"

namespace larkdesk::tws {

namespace {

template <typename T>
Result<Incoming> done(FieldReader& r, T value) {
  // The reads before this are not checked one by one; the reader keeps the error, and this single
  // test stops a half-read value from getting out.
  if (!r.ok()) return fail(*r.error());
  return Incoming(std::move(value));
}

// Decodes a message into its record built in place inside the result, so that a record of many
// strings (openOrder's) is never moved on its way out. `read` reads the fields after the id;
// the first reading error replaces the record.
template <typename T>
Result<Incoming> decode_into(const FieldViews& f, int sv, const char* name,
                             void (*read)(FieldReader&, T&, int)) {
  // Constructs an empty T directly as the variant's active member, which is why the std::get below
  // cannot throw.
  Result<Incoming> out(tl::in_place, std::in_place_type<T>);
  // Reading starts at field 1, because field 0 is the message id that decode_message has already
  // used.
  FieldReader r(f, name, 1);
  read(r, std::get<T>(*out), sv);
  if (!r.ok()) out = fail(*r.error());
  return out;
}

// An end marker: the version, then the request id where the marker has one.
template <typename End>
Result<Incoming> decode_end(const FieldViews& f, const char* name) {
  FieldReader r(f, name, 1);
  r.read_int("version");
  End m;
  // Resolved at compile time: an End type without a req_id member reads no second field, so one
  // function serves both kinds of marker.
  if constexpr (requires { m.req_id; }) m.req_id = r.read_int("reqId");
  return done(r, m);
}

// A count read from the message, checked against what the message still holds, so that a
// hostile count never drives a loop or an allocation beyond the frame.
int read_count(FieldReader& r, const char* name, std::size_t fields_per_item) {
  // After a failed read the number means nothing, so callers get 0 and their loops, skips and
  // reserves do no work.
  int n = r.read_int(name);
  if (!r.ok()) return 0;
  // Dividing what remains, rather than multiplying n, cannot overflow. With 20 fields left and 8
  // per item the limit is 2, so an announced 3 is refused.
  if (n < 0 || static_cast<std::size_t>(n) > r.remaining() / fields_per_item) {
    // The reader has already moved past the count, so the position less one names the count field
    // itself.
    r.fail_message("field " + std::to_string(r.position() - 1) + " (" + name + ") announces " +
                   std::to_string(n) + " entries, more than the message holds");
    return 0;
  }
  return n;
}

// The contract group that openOrder, execDetails and position share, in their order; the
// trading class ends it where the message carries one.
void read_contract(FieldReader& r, Contract& c, bool with_trading_class) {
  // Each read consumes the next field, so these statements must keep their order; swapping two
  // would put values in the wrong members without an error.
  c.con_id = r.read_int("conId");
  c.symbol = r.read_string("symbol");
  c.sec_type = r.read_string("secType");
  c.last_trade_date_or_contract_month = r.read_string("lastTradeDateOrContractMonth");
  c.strike = r.read_double("strike");
  c.right = r.read_string("right");
  c.multiplier = r.read_string("multiplier");
  c.exchange = r.read_string("exchange");
  c.currency = r.read_string("currency");
  c.local_symbol = r.read_string("localSymbol");
  if (with_trading_class) c.trading_class = r.read_string("tradingClass");
}

// Cuts at the first space or dash, so "20260116 08:30" gives "20260116". Without either,
// find_first_of returns npos and substr keeps the whole text.
std::string first_token(std::string_view s) {
  return std::string(s.substr(0, s.find_first_of(" -")));
}

void read_error(FieldReader& r, TwsMessage& m, int sv) {
  r.read_int("version");
  m.id = r.read_int("id");
  m.code = r.read_int("errorCode");
  m.text = unescape_text(r.read_view("errorString"));
  // Older servers end the message before this field, so reading it without the version test would
  // fail on them.
  if (sv >= kAdvancedOrderReject)
    m.advanced_order_reject_json = unescape_text(r.read_view("advancedOrderRejectJson"));
}

void read_open_order(FieldReader& r, OpenOrder& oo, int sv) {
  Order& o = oo.order;
  OrderState& st = oo.order_state;
  // The id is stored both in the message record and in the order inside it, so the two agree.
  oo.order_id = o.order_id = r.read_int("orderId");
  read_contract(r, oo.contract, true);
  o.action = r.read_string("action");
  // A quantity that was not sent becomes 0 here, so the record cannot tell it from a real zero.
  o.total_quantity = r.read_decimal("totalQuantity").value_or(0);
  o.order_type = r.read_string("orderType");
  // Unlike read_double, this read can report that no value was set, so a missing price stays
  // distinct from 0.
  o.lmt_price = r.read_double_unset("lmtPrice");
  o.aux_price = r.read_double_unset("auxPrice");
  o.tif = r.read_string("tif");
  o.oca_group = r.read_string("ocaGroup");
  o.account = r.read_string("account");
  o.open_close = r.read_string("openClose");
  o.origin = r.read_int("origin");
  o.order_ref = r.read_string("orderRef");
  o.client_id = r.read_int("clientId");
  o.perm_id = r.read_long("permId");
  o.outside_rth = r.read_bool("outsideRth");
  o.hidden = r.read_bool("hidden");
  // From here on many fields are stepped over. Each skip count must match the wire exactly, or
  // every later field is read from the wrong place; the name only labels the skipped fields.
  r.skip(1, "discretionaryAmt");
  o.good_after_time = r.read_string("goodAfterTime");
  r.skip(1, "sharesAllocation");
  r.skip(3, "faGroup/faMethod/faPercentage");
  // Only servers below this version still send the profile; newer ones go straight on to the model
  // code.
  if (sv < kFaProfileDesupport) r.skip(1, "faProfile");
  o.model_code = r.read_string("modelCode");
  o.good_till_date = r.read_string("goodTillDate");
  r.skip(1, "rule80A");
  r.skip(1, "percentOffset");
  r.skip(1, "settlingFirm");
  r.skip(3, "shortSaleSlot/designatedLocation/exemptCode");
  r.skip(1, "auctionStrategy");
  r.skip(5, "startingPrice..stockRangeUpper");
  r.skip(1, "displaySize");
  r.skip(3, "blockOrder/sweepToFill/allOrNone");
  r.skip(2, "minQty/ocaType");
  r.skip(3, "eTradeOnly/firmQuoteOnly/nbboPriceCap");
  o.parent_id = r.read_int("parentId");
  r.skip(1, "triggerMethod");
  r.skip(2, "volatility/volatilityType");
  // The type is held across the next field, because the group it announces comes after the
  // auxiliary price.
  std::string_view delta_neutral_type = r.read_view("deltaNeutralOrderType");
  r.skip(1, "deltaNeutralAuxPrice");
  // Real TWS sends "None" here, which still brings the delta-neutral group.
  if (!delta_neutral_type.empty()) r.skip(8, "delta-neutral group");
  r.skip(2, "continuousUpdate/referencePriceType");
  r.skip(2, "trailStopPrice/trailingPercent");
  r.skip(2, "basisPoints/basisPointsType");
  r.skip(1, "comboLegsDescrip");
  // Each leg takes 8 fields, so 2 legs skip 16. The count was checked against the fields left, so
  // the product stays within the message.
  int legs = read_count(r, "comboLegs count", 8);
  if (legs > 0) r.skip(static_cast<std::size_t>(legs) * 8, "combo leg");
  int leg_prices = read_count(r, "orderComboLegs count", 1);
  if (leg_prices > 0) r.skip(static_cast<std::size_t>(leg_prices), "combo leg price");
  // Parameters come as tag and value, hence two fields for each.
  int smart_params = read_count(r, "smartComboRoutingParams count", 2);
  if (smart_params > 0) r.skip(static_cast<std::size_t>(smart_params) * 2, "routing parameter");
  r.skip(2, "scaleInitLevelSize/scaleSubsLevelSize");
  auto scale_increment = r.read_double_unset("scalePriceIncrement");
  // The scale group follows only a positive increment; an unset, zero or negative one brings no
  // extra fields.
  if (scale_increment && *scale_increment > 0) r.skip(7, "scale group");
  std::string_view hedge_type = r.read_view("hedgeType");
  // The parameter is on the wire only when a hedge type is named.
  if (!hedge_type.empty()) r.skip(1, "hedgeParam");
  r.skip(1, "optOutSmartRouting");
  r.skip(2, "clearingAccount/clearingIntent");
  r.skip(1, "notHeld");
  // The flag is itself a field and is consumed either way; the three contract fields follow only
  // when it is true.
  if (r.read_bool("deltaNeutralContract")) r.skip(3, "delta-neutral contract");
  std::string_view algo = r.read_view("algoStrategy");
  // With no strategy even the parameter count is absent, so reading it anyway would take the next
  // field for a count.
  if (!algo.empty()) {
    int params = read_count(r, "algoParams count", 2);
    if (params > 0) r.skip(static_cast<std::size_t>(params) * 2, "algo parameter");
  }
  r.skip(1, "solicited");
  r.skip(1, "whatIf");
  // The margin and equity figures are kept as the text TWS sent, while the commissions below are
  // parsed as numbers.
  st.status = r.read_string("status");
  st.init_margin_before = r.read_string("initMarginBefore");
  st.maint_margin_before = r.read_string("maintMarginBefore");
  st.equity_with_loan_before = r.read_string("equityWithLoanBefore");
  st.init_margin_change = r.read_string("initMarginChange");
  st.maint_margin_change = r.read_string("maintMarginChange");
  st.equity_with_loan_change = r.read_string("equityWithLoanChange");
  st.init_margin_after = r.read_string("initMarginAfter");
  st.maint_margin_after = r.read_string("maintMarginAfter");
  st.equity_with_loan_after = r.read_string("equityWithLoanAfter");
  st.commission = r.read_double_unset("commission");
  st.min_commission = r.read_double_unset("minCommission");
  st.max_commission = r.read_double_unset("maxCommission");
  st.commission_currency = r.read_string("commissionCurrency");
  st.warning_text = unescape_text(r.read_view("warningText"));
  r.skip(2, "randomizeSize/randomizePrice");
  // This group depends on the order type read near the start of the message, not on a flag next to
  // it.
  if (o.order_type == "PEG BENCH") r.skip(5, "pegged-to-benchmark group");
  // Three per condition is a loose lower bound: the shortest kind handled below takes four fields
  // (type, conjunction and two more) and a price condition takes seven. The loop therefore also
  // stops at the first reading error.
  int conditions = read_count(r, "conditions count", 3);
  for (int i = 0; i < conditions && r.ok(); ++i) {
    int type = r.read_int("condition type");
    r.skip(1, "conjunction");
    // The type alone tells how many fields the condition still has, after the type and conjunction
    // already consumed.
    switch (type) {
      case 1:
        r.skip(5, "price condition");
        break;
      case 3:
      case 4:
        r.skip(2, "time/margin condition");
        break;
      case 5:
        r.skip(3, "execution condition");
        break;
      case 6:
      case 7:
        r.skip(4, "volume/percent-change condition");
        break;
      default:
        // The length of an unknown condition cannot be known, so the rest of the message could not
        // be lined up; the whole message fails instead.
        r.fail_message("unknown order condition type " + std::to_string(type));
    }
  }
  // These two flags are sent once after the last condition, and not at all when there are none.
  if (conditions > 0) r.skip(2, "conditionsIgnoreRth/conditionsCancelOrder");
  r.skip(1, "adjustedOrderType");
  r.skip(6, "triggerPrice..adjustedTrailingAmount");
  r.skip(1, "adjustableTrailingUnit");
  r.skip(3, "softDollarTier");
  r.skip(1, "cashQty");
  r.skip(3, "dontUseAutoPriceForHedge/isOmsContainer/discretionaryUpToLimitPrice");
  r.skip(1, "usePriceMgmtAlgo");
  r.skip(2, "duration/postToAts");
  r.skip(1, "autoCancelParent");
  if (sv >= kPegBestPegMidOffsets) r.skip(5, "minTradeQty..midOffsetAtHalf");
}

// The message has no version field and begins with the order id; the server version is unused, but
// decode_into needs the same signature for each read function.
void read_order_status(FieldReader& r, OrderStatus& s, int) {
  s.order_id = r.read_int("orderId");
  s.status = r.read_string("status");
  s.filled = r.read_decimal("filled").value_or(0);
  s.remaining = r.read_decimal("remaining").value_or(0);
  s.avg_fill_price = r.read_double("avgFillPrice");
  s.perm_id = r.read_long("permId");
  s.parent_id = r.read_int("parentId");
  s.last_fill_price = r.read_double("lastFillPrice");
  s.client_id = r.read_int("clientId");
  s.why_held = r.read_string("whyHeld");
  s.mkt_cap_price = r.read_double("mktCapPrice");
}

void read_exec_details(FieldReader& r, Execution& e, int) {
  e.req_id = r.read_int("reqId");
  e.order_id = r.read_int("orderId");
  // Here the contract group comes after both ids, and the trading class is always part of it.
  read_contract(r, e.contract, true);
  e.exec_id = r.read_string("execId");
  e.time = r.read_string("time");
  e.account = r.read_string("acctNumber");
  e.exchange = r.read_string("exchange");
  e.side = r.read_string("side");
  e.shares = r.read_decimal("shares").value_or(0);
  e.price = r.read_double("price");
  e.perm_id = r.read_long("permId");
  e.client_id = r.read_int("clientId");
  e.liquidation = r.read_int("liquidation");
  e.cum_qty = r.read_decimal("cumQty").value_or(0);
  e.avg_price = r.read_double("avgPrice");
  e.order_ref = r.read_string("orderRef");
  e.ev_rule = r.read_string("evRule");
  e.ev_multiplier = r.read_double_unset("evMultiplier").value_or(0);
  e.model_code = r.read_string("modelCode");
  e.last_liquidity = r.read_int("lastLiquidity");
}

void read_commission_report(FieldReader& r, CommissionReport& c, int) {
  r.read_int("version");
  c.exec_id = r.read_string("execId");
  c.commission = r.read_double("commission");
  c.currency = r.read_string("currency");
  // Profit and yield may be unset, for which these reads give no value rather than a number.
  c.realized_pnl = r.read_double_unset("realizedPNL");
  c.yield = r.read_double_unset("yield");
  c.yield_redemption_date = r.read_int("yieldRedemptionDate");
}

void read_position(FieldReader& r, PositionRow& p, int) {
  // The layout follows the message's own version, not the server's: the trading class comes from
  // version 2 on and the average cost from version 3. For an older message those members keep
  // their initial values.
  int version = r.read_int("version");
  p.account = r.read_string("account");
  read_contract(r, p.contract, version >= 2);
  p.position = r.read_decimal("position").value_or(0);
  if (version >= 3) p.avg_cost = r.read_double("avgCost");
}

void read_symbol_samples(FieldReader& r, SymbolSamples& s, int sv) {
  s.req_id = r.read_int("reqId");
  // The least a description can take: five contract fields and the count of derivative types make
  // 6, and the description and issuer id make 8 on newer servers.
  int n = read_count(r, "count", sv >= kBondIssuerId ? 8 : 6);
  // The count is already bounded by the message, and is 0 after a failure, so it can size the
  // allocation.
  s.descriptions.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n && r.ok(); ++i) {
    ContractDescription d;
    Contract& c = d.contract;
    c.con_id = r.read_int("conId");
    c.symbol = r.read_string("symbol");
    c.sec_type = r.read_string("secType");
    c.primary_exchange = r.read_string("primaryExchange");
    c.currency = r.read_string("currency");
    // A blank currency is filled in as USD, and the exchange, which this message does not carry,
    // is set to SMART, so the contract names both.
    if (c.currency.empty()) c.currency = "USD";
    c.exchange = "SMART";
    int m = read_count(r, "derivativeSecTypes count", 1);
    for (int k = 0; k < m && r.ok(); ++k)
      d.derivative_sec_types.push_back(r.read_string("secType"));
    if (sv >= kBondIssuerId) {
      c.description = unescape_text(r.read_view("description"));
      c.issuer_id = r.read_string("issuerId");
    }
    // A description cut short by an error may still be added here, but decode_into then replaces
    // the whole record with the error.
    s.descriptions.push_back(std::move(d));
  }
}

void read_contract_data(FieldReader& r, ContractDataMsg& m, int) {
  m.req_id = r.read_int("reqId");
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  // The contract's fields come in another order here and are mixed with the details, so
  // read_contract cannot be used.
  c.symbol = r.read_string("symbol");
  c.sec_type = r.read_string("secType");
  // The field may carry more than the date, such as a time after a space; only the first part is
  // kept.
  c.last_trade_date_or_contract_month = first_token(r.read_view("lastTradeDateOrContractMonth"));
  c.strike = r.read_double("strike");
  c.right = r.read_string("right");
  c.exchange = r.read_string("exchange");
  c.currency = r.read_string("currency");
  c.local_symbol = r.read_string("localSymbol");
  d.market_name = r.read_string("marketName");
  c.trading_class = r.read_string("tradingClass");
  c.con_id = r.read_int("conId");
  d.min_tick = r.read_double("minTick");
  c.multiplier = r.read_string("multiplier");
  d.order_types = r.read_string("orderTypes");
  d.valid_exchanges = r.read_string("validExchanges");
  d.price_magnifier = r.read_int("priceMagnifier");
  d.under_con_id = r.read_int("underConId");
  d.long_name = unescape_text(r.read_view("longName"));
  c.primary_exchange = r.read_string("primaryExchange");
  d.contract_month = r.read_string("contractMonth");
  d.industry = r.read_string("industry");
  d.category = r.read_string("category");
  d.subcategory = r.read_string("subcategory");
  d.time_zone_id = r.read_string("timeZoneId");
  d.trading_hours = r.read_string("tradingHours");
  d.liquid_hours = r.read_string("liquidHours");
  d.ev_rule = r.read_string("evRule");
  d.ev_multiplier = r.read_double_unset("evMultiplier").value_or(0);
  int ids = read_count(r, "secIdList count", 2);
  d.sec_id_list.reserve(static_cast<std::size_t>(ids));
  for (int i = 0; i < ids && r.ok(); ++i) {
    // The tag is read in its own statement because C++ does not fix the order in which call
    // arguments are evaluated; two reads in one call could swap tag and value.
    std::string tag = r.read_string("secId tag");
    d.sec_id_list.emplace_back(std::move(tag), r.read_string("secId value"));
  }
  d.agg_group = r.read_int("aggGroup");
  d.under_symbol = r.read_string("underSymbol");
  d.under_sec_type = r.read_string("underSecType");
  d.market_rule_ids = r.read_string("marketRuleIds");
  d.real_expiration_date = r.read_string("realExpirationDate");
  d.stock_type = r.read_string("stockType");
  // The sizes are stored as read, without the zero that quantities elsewhere get when missing.
  d.min_size = r.read_decimal("minSize");
  d.size_increment = r.read_decimal("sizeIncrement");
  d.suggested_size_increment = r.read_decimal("suggestedSizeIncrement");
}

}  // namespace

Result<ServerHello> decode_server_hello(const FieldViews& fields) {
  // The hello has no message id: its two fields are the server version and the connection time,
  // and another count means the peer is not speaking the expected protocol.
  if (fields.size() != 2)
    return fail(Error::io("unexpected handshake reply from TWS: " + std::to_string(fields.size()) +
                          " fields instead of 2"));
  auto v = parse_int(fields[0]);
  if (!v)
    return fail(Error::io("unexpected handshake reply from TWS: the server version " +
                          quote_peer_text(fields[0]) + " is not a number"));
  // Version -1 marks a redirect, with the new address in the second field. It is caught here so
  // that the caller does not report it as an unsupported version.
  if (*v == -1)
    return fail(Error::io("TWS redirected the connection to " + quote_peer_text(fields[1]) +
                          ", which this client does not follow"));
  // The text is copied, since the view points into the caller's receive buffer.
  return ServerHello{*v, std::string(fields[1])};
}

// The client's reader thread ends the connection when this fails, so an error is returned only for
// a message that cannot be read, not for one that is merely unknown.
Result<Incoming> decode_message(const FieldViews& f, int sv) {
  // Must come before the id is read, as an empty list has no field 0.
  if (f.empty()) return fail(Error::io("TWS sent an empty message"));
  auto id = parse_int(f[0]);
  if (!id)
    return fail(Error::io("TWS sent a message whose id is not a number: " + quote_peer_text(f[0])));
  switch (*id) {
    case in::kOrderStatus:
      return decode_into(f, sv, "orderStatus", read_order_status);
    case in::kError:
      return decode_into(f, sv, "error", read_error);
    case in::kOpenOrder:
      return decode_into(f, sv, "openOrder", read_open_order);
    case in::kContractData:
      return decode_into(f, sv, "contractData", read_contract_data);
    case in::kExecDetails:
      return decode_into(f, sv, "execDetails", read_exec_details);
    case in::kCommissionReport:
      return decode_into(f, sv, "commissionReport", read_commission_report);
    case in::kPosition:
      return decode_into(f, sv, "position", read_position);
    case in::kSymbolSamples:
      return decode_into(f, sv, "symbolSamples", read_symbol_samples);
    case in::kNextValidId: {
      FieldReader r(f, "nextValidId", 1);
      r.read_int("version");
      NextValidId m{r.read_int("orderId")};
      return done(r, m);
    }
    case in::kManagedAccounts: {
      FieldReader r(f, "managedAccounts", 1);
      r.read_int("version");
      std::string_view list = r.read_view("accountsList");
      ManagedAccounts m;
      std::size_t start = 0;
      // Splits at commas and drops empty pieces. For "A,,B," it keeps A, skips the empty piece at
      // 2, keeps B, then runs once more at start 5, the list's size, and adds nothing. The last
      // name needs no comma after it, because a failed find sets end to the size.
      while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) m.accounts.emplace_back(list.substr(start, end - start));
        start = end + 1;
      }
      return done(r, std::move(m));
    }
    case in::kCurrentTime: {
      FieldReader r(f, "currentTime", 1);
      r.read_int("version");
      CurrentTime m{r.read_long("time")};
      return done(r, m);
    }
    case in::kAccountSummary: {
      FieldReader r(f, "accountSummary", 1);
      r.read_int("version");
      AccountSummaryMsg m;
      m.req_id = r.read_int("reqId");
      m.row.account = r.read_string("account");
      m.row.tag = r.read_string("tag");
      m.row.value = r.read_string("value");
      m.row.currency = r.read_string("currency");
      return done(r, std::move(m));
    }
    case in::kAccountSummaryEnd:
      return decode_end<AccountSummaryEnd>(f, "accountSummaryEnd");
    case in::kContractDataEnd:
      return decode_end<ContractDataEnd>(f, "contractDataEnd");
    case in::kExecDetailsEnd:
      return decode_end<ExecDetailsEnd>(f, "execDetailsEnd");
    case in::kPositionEnd:
      return decode_end<PositionEnd>(f, "positionEnd");
    case in::kOpenOrderEnd:
      return decode_end<OpenOrderEnd>(f, "openOrderEnd");
    // This message has no version field, so the request id is read first. Each figure may be
    // unset.
    case in::kPnl: {
      FieldReader r(f, "pnl", 1);
      PnlMsg m;
      m.req_id = r.read_int("reqId");
      m.pnl.daily_pnl = r.read_double_unset("dailyPnL");
      m.pnl.unrealized_pnl = r.read_double_unset("unrealizedPnL");
      m.pnl.realized_pnl = r.read_double_unset("realizedPnL");
      return done(r, m);
    }
    default:
      // An id not handled above still yields a record, carrying just the id, so new message kinds
      // do not end the session.
      return Incoming(Unhandled{*id});
  }
}

}  // namespace larkdesk::tws
