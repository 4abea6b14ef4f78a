// Atmosphere push frames through the whole push path: frame split, envelope and message
// decoding, the mapping onto broker events and their application to a fresh state.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dxtrade/frame.hpp"
#include "dxtrade/message.hpp"
#include "state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkdesk;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  dxtrade::AtmosphereFrame frame = dxtrade::parse_atmosphere_frame(text);
  AppState state;
  const StateTraceSink no_trace;
  for (dxtrade::DxTradeMessage& m : frame.messages)
    for (BrokerEvent& e : dxtrade::into_broker_events(std::move(m)))
      state.apply(std::move(e), no_trace);
  return 0;
}
