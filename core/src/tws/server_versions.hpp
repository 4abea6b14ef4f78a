#pragma once
// The server versions at which a message layout that this client reads or writes changes. The
// encoders and decoders compare the negotiated version with these.

namespace larkdesk::tws {

/// error: advancedOrderRejectJson; placeOrder: advancedErrorOverride.
inline constexpr int kAdvancedOrderReject = 166;
/// placeOrder: manualOrderTime; cancelOrder: manualOrderCancelTime.
inline constexpr int kManualOrderTime = 169;
/// openOrder: minTradeQty .. midOffsetAtHalf (5 fields).
inline constexpr int kPegBestPegMidOffsets = 170;
/// symbolSamples: description and issuerId; reqContractDetails: issuerId.
inline constexpr int kBondIssuerId = 176;
/// openOrder and placeOrder: faProfile is gone.
inline constexpr int kFaProfileDesupport = 177;

}  // namespace larkdesk::tws
