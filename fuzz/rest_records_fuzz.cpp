// The decoders of the platform's REST answers and records. The first input byte picks the
// decoder; the rest is the answer body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dxtrade/records.hpp"
#include "dxtrade/requests.hpp"
#include "dxtrade/wire.hpp"
#include "json/json_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkdesk;
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      (void)dxtrade::decode_symbol_search(body);
      break;
    case 1:
      (void)dxtrade::decode_instrument_info(body);
      break;
    case 2:
      (void)json::from_text<Order>(body);
      break;
    case 3:
      (void)json::from_text<Position>(body);
      break;
    case 4:
      (void)json::from_text<AccountMetrics>(body);
      break;
    case 5:
      (void)json::from_text<Instrument>(body);
      break;
    case 6:
      (void)json::from_text<OrderLeg>(body);
      break;
    case 7:
      (void)json::from_text<dxtrade::DxTradeAccount>(body);
      break;
    case 8:
      (void)json::from_text<PositionKey>(body);
      break;
  }
  return 0;
}
