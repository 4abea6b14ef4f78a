// Cost of AppState::apply over a 10,000-event stream of the kinds a live DXtrade session brings
// (the accounts, then quotes, metrics, orders, positions and locate updates), decoded once from
// push frames. Every iteration copies the stream untimed and applies it to a fresh state. The
// baseline, timed in the same run (both in CPU time of the benchmark thread), hands the same events
// over without applying them (each one moved into a sink), the least any consumer of the stream
// does. Counters:
//   apply_ns        one event applied
//   handoff_ns      one event moved into the sink
//   ratio_vs_handoff  apply_ns / handoff_ns

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cpu_clock.hpp"
#include "dxtrade/frame.hpp"
#include "dxtrade/message.hpp"
#include "push_frames.hpp"
#include "state.hpp"

namespace {

using namespace larkdesk::bench;
using larkdesk::BrokerEvent;
constexpr std::size_t kEvents = 10'000;

void append_events(std::vector<BrokerEvent>& out, const std::string& frame) {
  for (auto& m : larkdesk::dxtrade::parse_atmosphere_frame(frame).messages)
    for (BrokerEvent& e : larkdesk::dxtrade::into_broker_events(std::move(m))) {
      if (out.size() == kEvents) return;
      out.push_back(std::move(e));
    }
}

const std::vector<BrokerEvent>& stream() {
  static const std::vector<BrokerEvent> events = [] {
    std::vector<BrokerEvent> out;
    append_events(out, accounts_frame());
    const std::string mixed = mixed_frame();
    while (out.size() < kEvents) append_events(out, mixed);
    return out;
  }();
  return events;
}

void BM_StateApply(benchmark::State& state) {
  const std::vector<BrokerEvent>& events = stream();
  const larkdesk::StateTraceSink no_trace;
  double apply_total_ns = 0;
  double handoff_total_ns = 0;
  std::size_t positions = 0;
  std::vector<BrokerEvent> sink;  // reused, so the baseline never waits for fresh pages
  sink.reserve(events.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<BrokerEvent> applied = events;
    std::vector<BrokerEvent> handed = events;
    sink.clear();
    larkdesk::AppState s;
    state.ResumeTiming();

    const double t0 = thread_cpu_ns();
    for (BrokerEvent& e : applied) s.apply(std::move(e), no_trace);
    const double t1 = thread_cpu_ns();
    for (BrokerEvent& e : handed) sink.push_back(std::move(e));
    const double t2 = thread_cpu_ns();
    apply_total_ns += t1 - t0;
    handoff_total_ns += t2 - t1;
    positions += s.positions.size();
    benchmark::DoNotOptimize(sink.data());
  }
  benchmark::DoNotOptimize(positions);
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(events.size());
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.counters["events"] = static_cast<double>(events.size());
  state.counters["apply_ns"] = apply_total_ns / n;
  state.counters["handoff_ns"] = handoff_total_ns / n;
  state.counters["ratio_vs_handoff"] = apply_total_ns / handoff_total_ns;
}
BENCHMARK(BM_StateApply)->Unit(benchmark::kMillisecond);

}  // namespace
