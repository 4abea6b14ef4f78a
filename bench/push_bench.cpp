// Throughput of the push path against the parser's own speed. Every benchmark takes one
// Atmosphere frame through what the stream thread does with it (split, envelope decoded, body
// decoded into records, records mapped onto broker events) and, in the same run (both in CPU time
// of the benchmark thread), times a bare simdjson DOM parse of the same JSON segments with one
// reused parser, the least any decoder of these frames must do. Counters:
//   decode_ns       one frame split, decoded and mapped
//   bare_ns         the same segments parsed by a bare DOM parser
//   ratio_vs_bare   bare_ns / decode_ns: the decoder's throughput as a share of the parser's

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_clock.hpp"
#include "dxtrade/frame.hpp"
#include "dxtrade/message.hpp"
#include "push_frames.hpp"

namespace {

using namespace larkdesk::bench;

/// The JSON segments of a frame, as the bare parse sees them.
std::vector<std::string_view> json_segments(std::string_view frame) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= frame.size()) {
    std::size_t bar = frame.find('|', start);
    std::size_t end = bar == std::string_view::npos ? frame.size() : bar;
    std::string_view s = frame.substr(start, end - start);
    if (!s.empty() && (s.front() == '{' || s.front() == '[')) out.push_back(s);
    start = end + 1;
  }
  return out;
}

std::size_t decode_frame(std::string_view frame) {
  auto parsed = larkdesk::dxtrade::parse_atmosphere_frame(frame);
  std::size_t events = 0;
  for (auto& m : parsed.messages)
    events += larkdesk::dxtrade::into_broker_events(std::move(m)).size();
  return events;
}

void run(benchmark::State& state, const std::string& frame) {
  const std::size_t events = decode_frame(frame);
  if (events == 0) state.SkipWithError("the frame decodes to no events");

  const double t0 = thread_cpu_ns();
  for (auto _ : state) benchmark::DoNotOptimize(decode_frame(frame));
  const double decode_ns = (thread_cpu_ns() - t0) / static_cast<double>(state.iterations());

  // The baseline: the same segments, the same number of times, one parser reused throughout.
  const std::vector<std::string_view> segments = json_segments(frame);
  simdjson::dom::parser parser;
  std::size_t elements = 0;
  const double t1 = thread_cpu_ns();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    for (std::string_view s : segments) {
      simdjson::dom::element root;
      if (parser.parse(s.data(), s.size(), true).get(root)) state.SkipWithError("bad JSON");
      elements += root.is_object();
    }
  }
  benchmark::DoNotOptimize(elements);
  const double bare_ns = (thread_cpu_ns() - t1) / static_cast<double>(state.iterations());

  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters["segments"] = static_cast<double>(segments.size());
  state.counters["events"] = static_cast<double>(events);
  state.counters["decode_ns"] = decode_ns;
  state.counters["bare_ns"] = bare_ns;
  state.counters["ratio_vs_bare"] = bare_ns / decode_ns;
}

void BM_PushQuotes(benchmark::State& state) {
  static const std::string frame = quotes_frame();
  run(state, frame);
}
void BM_PushOrders500(benchmark::State& state) {
  static const std::string frame = orders_frame();
  run(state, frame);
}
void BM_PushPositions(benchmark::State& state) {
  static const std::string frame = positions_frame();
  run(state, frame);
}
void BM_PushShortLocates(benchmark::State& state) {
  static const std::string frame = short_locate_frame();
  run(state, frame);
}
void BM_PushMixed(benchmark::State& state) {
  static const std::string frame = mixed_frame();
  run(state, frame);
}
BENCHMARK(BM_PushQuotes);
BENCHMARK(BM_PushOrders500);
BENCHMARK(BM_PushPositions);
BENCHMARK(BM_PushShortLocates);
BENCHMARK(BM_PushMixed);

}  // namespace
