// Throughput of TWS message decoding against a bare split. One iteration takes 100,000 frame
// payloads (openOrder and orderStatus, alternating, as an order burst brings them) through what
// the client's reader does with each (split_fields_into one reused FieldViews, then decode_message)
// and, in the same run (both in CPU time of the benchmark thread), times a bare split of the same
// payloads into string views, the least any decoder must do. Counters:
//   decode_ns       one message split and decoded
//   bare_ns         one message split into views of its fields
//   split_ns        one message split by the reader's own split_fields_into alone (a part of
//                   decode_ns, shown to tell the split from the decoding)
//   ratio_vs_bare   bare_ns / decode_ns: the decoder's throughput as a share of the split's

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_clock.hpp"
#include "tws/decode.hpp"
#include "tws/wire.hpp"

namespace {

using larkdesk::bench::thread_cpu_ns;
constexpr int kServerVersion = 176;
constexpr int kMessages = 100'000;

// An openOrder of real TWS at server version 176 ('|' ends every field): LMT BUY 100 @ 150.25.
const char* kOpenOrder =
    "5|{id}|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25|0.0|DAY||DU1234567||0||7|"
    "1376327563|0|0|0||1376327563.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|"
    "0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|Submitted|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "||0|0|0|None|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0|||||1|0|0|0|||0||||||";

const char* kOrderStatus = "3|{id}|PreSubmitted|0|100|0|600745656|0|0|100||0|";

/// The NUL-terminated payload of a '|'-written message, with "{id}" replaced by `id`.
std::string payload(std::string_view pipes, int id) {
  std::string text(pipes);
  std::size_t at = text.find("{id}");
  text.replace(at, 4, std::to_string(id));
  for (char& c : text)
    if (c == '|') c = '\0';
  return text;
}

const std::vector<std::string>& payloads() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    out.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i)
      out.push_back(payload(i % 2 == 0 ? kOpenOrder : kOrderStatus, 1000 + i / 2));
    return out;
  }();
  return all;
}

std::size_t decode_all(const std::vector<std::string>& frames) {
  std::size_t decoded = 0;
  larkdesk::tws::FieldViews fields;
  for (const std::string& p : frames) {
    if (!larkdesk::tws::split_fields_into(p, fields)) continue;
    auto message = larkdesk::tws::decode_message(fields, kServerVersion);
    decoded += message.has_value();
  }
  return decoded;
}

std::size_t reader_split_all(const std::vector<std::string>& frames,
                             larkdesk::tws::FieldViews& fields) {
  std::size_t total = 0;
  for (const std::string& p : frames)
    if (larkdesk::tws::split_fields_into(p, fields)) total += fields.size();
  return total;
}

std::size_t split_all(const std::vector<std::string>& frames,
                      std::vector<std::string_view>& fields) {
  std::size_t total = 0;
  for (const std::string& p : frames) {
    fields.clear();
    const char* at = p.data();
    const char* end = at + p.size();
    while (at < end) {
      const char* nul = static_cast<const char*>(std::memchr(at, '\0', end - at));
      if (!nul) break;
      fields.emplace_back(at, nul - at);
      at = nul + 1;
    }
    total += fields.size();
  }
  return total;
}

void BM_TwsDecode(benchmark::State& state) {
  const std::vector<std::string>& frames = payloads();
  if (decode_all(frames) != frames.size()) state.SkipWithError("a message did not decode");

  const double t0 = thread_cpu_ns();
  for (auto _ : state) benchmark::DoNotOptimize(decode_all(frames));
  const double per_iteration = static_cast<double>(state.iterations()) * kMessages;
  const double decode_ns = (thread_cpu_ns() - t0) / per_iteration;

  std::vector<std::string_view> fields;
  const double t1 = thread_cpu_ns();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    benchmark::DoNotOptimize(split_all(frames, fields));
  const double bare_ns = (thread_cpu_ns() - t1) / per_iteration;

  larkdesk::tws::FieldViews reader_fields;
  const double t2 = thread_cpu_ns();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    benchmark::DoNotOptimize(reader_split_all(frames, reader_fields));
  const double split_ns = (thread_cpu_ns() - t2) / per_iteration;

  std::size_t bytes = 0;
  for (const std::string& p : frames) bytes += p.size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
  state.counters["decode_ns"] = decode_ns;
  state.counters["bare_ns"] = bare_ns;
  state.counters["split_ns"] = split_ns;
  state.counters["ratio_vs_bare"] = bare_ns / decode_ns;
}
BENCHMARK(BM_TwsDecode)->Unit(benchmark::kMillisecond);

}  // namespace
