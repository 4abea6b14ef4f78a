#pragma once
// One order with every one of its 28 fields, nested legs and a raw instrument list: the decoded
// form of the order text of the decoder tests, and the input of the JSON writer's tests.

#include <vector>

#include "types.hpp"

// The record is written with designated initializers that leave absent fields out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace larkdesk::test {

inline Order sample_order() {
  return Order{
      .account = "ACC-1",
      .orderId = "123456789",
      .orderCode = "OC-9",
      .version = 3,
      .clientOrderId = "c-1",
      .actionCode = "NEW",
      .legCount = 1,
      .type = "LIMIT",
      .instrument = "AAPL",
      .status = "WORKING",
      .finalStatus = false,
      .side = "BUY",
      .tif = "DAY",
      .legs = std::vector<OrderLeg>{{.instrument = "AAPL",
                                     .positionEffect = "OPENING",
                                     .price = 150.0,
                                     .legRatio = 1.0,
                                     .filledQuantity = 0.0,
                                     .remainingQuantity = 100.0}},
      .issueTime = "2023-11-14T22:13:20Z",
      .transactionTime = "2023-11-14T22:13:21Z",
      .orderChainId = "chain-7",
      .quantity = 100.0,
      .limitPrice = 150.25,
      .filledQuantity = 0.0,
      .remainingQuantity = 100.0,
      .timeInForce = "DAY",
      .instruments = RawJson{R"([{"symbol":"AAPL","id":42}])"},
      .createdTime = 1700000000000,
      .modifiedTime = 1700000000123,
      .lastFillTime = 1700000000456,
  };
}

}  // namespace larkdesk::test

#pragma GCC diagnostic pop
