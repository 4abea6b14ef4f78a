// Atmosphere push frames through the whole push path: frame reading (by the length prefixes, or
// split at every "|"), envelope and message decoding, the mapping onto broker events and their
// application to a fresh state. A frame handed over must decode as the same frame seen through a
// view. The input is also read as one envelope with a list body split into its elements: it
// must decode to the same message as from one parse of the whole text, or fail as that does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dxtrade/frame.hpp"
#include "dxtrade/message.hpp"
#include "state.hpp"
#include "support/same_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkdesk;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A locate update without a creation time is stamped with the clock: the split result is
  // taken between two whole results and must equal one of them.
  constexpr std::size_t kNever = static_cast<std::size_t>(-1);
  auto before = dxtrade::message_from_text(text, 0, nullptr, kNever);
  auto split = dxtrade::message_from_text(text, 0, nullptr, 0);
  auto after = dxtrade::message_from_text(text, 0, nullptr, kNever);
  if (split.has_value() != before.has_value() || before.has_value() != after.has_value())
    std::abort();
  if (split && !(testing::same_message(*split, *before) || testing::same_message(*split, *after)))
    std::abort();
  dxtrade::AtmosphereFrame frame = dxtrade::parse_atmosphere_frame(text);
  // A frame handed over decodes as the same frame seen through a view.
  dxtrade::AtmosphereFrame consumed = dxtrade::consume_atmosphere_frame(std::string(text));
  if (consumed.tracking_id != frame.tracking_id ||
      consumed.messages.size() != frame.messages.size())
    std::abort();
  for (std::size_t i = 0; i < frame.messages.size(); ++i)
    if (consumed.messages[i].index() != frame.messages[i].index()) std::abort();
  AppState state;
  const StateTraceSink no_trace;
  for (dxtrade::DxTradeMessage& m : frame.messages)
    for (BrokerEvent& e : dxtrade::into_broker_events(std::move(m)))
      state.apply(std::move(e), no_trace);
  return 0;
}
