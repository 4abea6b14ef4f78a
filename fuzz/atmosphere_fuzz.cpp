// Atmosphere push frames through the whole push path: frame split, envelope and message
// decoding, the mapping onto broker events and their application to a fresh state. The input is
// also read as one envelope by the on-demand decoder alone, whole and with a list body split
// into its elements: whatever it decodes, the DOM decoder must decode to the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dxtrade/frame.hpp"
#include "dxtrade/message.hpp"
#include "state.hpp"
#include "support/same_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkdesk;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A locate update without a creation time is stamped with the clock: the on-demand result is
  // taken between two DOM results and must equal one of them.
  for (std::size_t split_from : {dxtrade::kSplitListsFrom, std::size_t{0}}) {
    auto before = dxtrade::message_from_text_dom(text);
    if (auto fast = dxtrade::message_from_text_on_demand(text, split_from)) {
      auto after = dxtrade::message_from_text_dom(text);
      if (!before || !after ||
          !(testing::same_message(*fast, *before) || testing::same_message(*fast, *after)))
        std::abort();
    }
  }
  dxtrade::AtmosphereFrame frame = dxtrade::parse_atmosphere_frame(text);
  AppState state;
  const StateTraceSink no_trace;
  for (dxtrade::DxTradeMessage& m : frame.messages)
    for (BrokerEvent& e : dxtrade::into_broker_events(std::move(m)))
      state.apply(std::move(e), no_trace);
  return 0;
}
