// Throughput of the push path: one Atmosphere frame of ORDERS pushes split, decoded and mapped
// onto broker events, as the stream thread does for every frame.

#include <string>

#include <benchmark/benchmark.h>

#include "dxtrade/frame.hpp"
#include "dxtrade/message.hpp"

namespace {

std::string order_json(int i) {
  return R"({"account":"1001234","orderId":)" + std::to_string(900000 + i) +
         R"(,"orderCode":"OC)" + std::to_string(i) +
         R"(","version":3,"type":"LIMIT","instrument":"AAPL","status":"WORKING","side":"BUY",)"
         R"("tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":187.25,)"
         R"("legRatio":1,"quantity":100,"filledQuantity":0,"remainingQuantity":100}],)"
         R"("orderChainId":)" + std::to_string(900000 + i) +
         R"(,"createdTime":1700000000000,"modifiedTime":1700000100000})";
}

/// A frame of `messages` ORDERS pushes of `orders` orders each, length-prefixed.
std::string orders_frame(int messages, int orders) {
  std::string frame;
  for (int m = 0; m < messages; ++m) {
    std::string body = "[";
    for (int i = 0; i < orders; ++i) body += (i ? "," : "") + order_json(m * orders + i);
    body += "]";
    std::string msg = R"({"type":"ORDERS","accountId":"1001234","body":)" + body + "}";
    if (!frame.empty()) frame += "|";
    frame += std::to_string(msg.size()) + "|" + msg;
  }
  return frame;
}

void BM_OrdersFrameToEvents(benchmark::State& state) {
  const std::string frame = orders_frame(4, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = larkdesk::dxtrade::parse_atmosphere_frame(frame);
    std::size_t events = 0;
    for (auto& m : parsed.messages) events += larkdesk::dxtrade::into_broker_events(std::move(m)).size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_OrdersFrameToEvents)->Arg(1)->Arg(20)->Arg(200);

}  // namespace
