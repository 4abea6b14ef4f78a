// Peak memory of taking one big ORDERS push off the wire: the WebSocket frame reassembled, the
// Atmosphere frame split, the envelope decoded and the orders mapped onto broker events, as the
// stream thread does. Prints the frame size, the peak resident memory the decoding added on top
// of the frame's own bytes, and that peak as a multiple of the frame size.
//
//   build/bench/push_memory [ORDERS]     (default 70000 orders, about 50 MB)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "dxtrade/frame.hpp"
#include "dxtrade/message.hpp"
#include "net/ws_frame.hpp"

namespace {

std::string order_json(int i) {
  return R"({"account":"1001234","orderId":)" + std::to_string(900000 + i) + R"(,"orderCode":"OC)" +
         std::to_string(i) +
         R"(","version":3,"type":"LIMIT","instrument":"AAPL","status":"WORKING","side":"BUY",)"
         R"("tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":187.25,)"
         R"("legRatio":1,"quantity":100,"filledQuantity":0,"remainingQuantity":100}],)"
         R"("orderChainId":)" +
         std::to_string(900000 + i) +
         R"(,"createdTime":1700000000000,"modifiedTime":1700000100000,)"
         R"("description":"a resting limit order of the benchmark, with some text in it"})";
}

/// The server's WebSocket bytes of one text frame holding one length-prefixed ORDERS message.
std::string wire_bytes(int orders, std::size_t& text_size) {
  std::string body = "[";
  for (int i = 0; i < orders; ++i) {
    if (i) body += ',';
    body += order_json(i);
  }
  body += "]";
  std::string msg = R"({"type":"ORDERS","accountId":"1001234","body":)" + body + "}";
  body = std::string();
  std::string text = std::to_string(msg.size()) + "|" + msg;
  msg = std::string();
  text_size = text.size();
  std::string wire = "\x81\x7f";
  for (int shift = 56; shift >= 0; shift -= 8)
    wire += static_cast<char>((static_cast<std::uint64_t>(text.size()) >> shift) & 0xff);
  wire += text;
  return wire;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int orders = argc > 1 ? std::atoi(argv[1]) : 70000;
  std::size_t text_size = 0;
  const std::string wire = wire_bytes(orders, text_size);

  // The peak from here on: what decoding adds to the bytes already received.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long base = status_kib("VmRSS:");

  std::size_t events = 0, decoded_orders = 0;
  {
    larkdesk::net::WsFrameDecoder decoder;
    for (std::size_t off = 0; off < wire.size(); off += 16 * 1024)
      decoder.feed(std::string_view(wire).substr(off, 16 * 1024));
    auto message = decoder.next();
    if (!message || !*message) return 1;
    auto frame = larkdesk::dxtrade::consume_atmosphere_frame(std::move((*message)->payload));
    for (auto& m : frame.messages) {
      for (auto& e : larkdesk::dxtrade::into_broker_events(std::move(m))) {
        ++events;
        if (auto* o = std::get_if<larkdesk::event::Orders>(&e)) decoded_orders += o->orders.size();
      }
    }
  }
  const long peak = status_kib("VmHWM:");
  const double frame_mib = static_cast<double>(text_size) / (1024.0 * 1024.0);
  const double added_mib = static_cast<double>(peak - base) / 1024.0;
  std::printf("frame: %.1f MiB, %d orders (%zu decoded in %zu events)\n", frame_mib, orders,
              decoded_orders, events);
  std::printf("peak resident memory added by decoding: %.1f MiB = %.1f x the frame\n", added_mib,
              added_mib / frame_mib);
  std::printf("peak resident memory of the process: %.1f MiB = %.1f x the frame\n",
              static_cast<double>(peak) / 1024.0, static_cast<double>(peak) / 1024.0 / frame_mib);
  return decoded_orders == static_cast<std::size_t>(orders) ? 0 : 2;
}
