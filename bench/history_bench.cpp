// The order-history export of 100,000 orders: the time sort and the three renderings, and jq
// turning the same orders (the JSON export written to a file) into the same CSV, measured in the
// same run. BM_JqCsv reports jq's CPU time and ours (sort + CSV) and their ratio ("jq_over_us").
//
//   build-rel/bench/history_bench [--benchmark_filter=...]      (jq: /usr/bin/jq, or $JQ)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "order_json.hpp"
#include "order_render.hpp"

extern char** environ;

namespace {

using larkdesk::Order;
using larkdesk::OrderLeg;
namespace cli = larkdesk::cli;

constexpr int kOrders = 100'000;

/// Orders as an account's history holds them: finished and working orders, market orders
/// without a limit price, unfilled orders without a fill price, many equal times.
std::vector<Order> history_orders(int n) {
  static const char* const symbols[] = {"AAPL", "MSFT", "TSLA", "BRK.B", "NVDA", "SPY"};
  static const char* const statuses[] = {"COMPLETED", "CANCELLED", "REJECTED", "WORKING"};
  std::vector<Order> orders;
  orders.reserve(static_cast<std::size_t>(n));
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int i = 0; i < n; ++i) {
    Order o;
    unsigned r = next();
    const char* symbol = symbols[r % std::size(symbols)];
    bool market = r % 7 == 0;
    bool filled = r % 3 != 0;
    o.account = "1001234";
    o.orderId = std::to_string(900000 + i);
    o.orderCode = "OC" + std::to_string(i);
    o.version = 3;
    o.legCount = 1;
    o.type = market ? "MARKET" : "LIMIT";
    o.instrument = symbol;
    o.status = filled ? "COMPLETED" : statuses[1 + r % 3];
    o.finalStatus = filled;
    o.side = r % 2 ? "BUY" : "SELL";
    o.tif = "DAY";
    // Seconds apart within one day, so that about one time in four is shared.
    unsigned second = next() % (n / 4 + 1);
    char time[40];
    std::snprintf(time, sizeof time, "2024-03-05T%02u:%02u:%02u.%03uZ", 9 + second / 3600 % 8,
                  second / 60 % 60, second % 60, 0u);
    o.issueTime = time;
    if (filled) o.transactionTime = time;
    o.orderChainId = std::to_string(900000 + i);
    double quantity = 100.0 * (1 + r % 9);
    double price = 100.0 + (r % 40000) / 100.0;
    o.quantity = quantity;
    if (!market) o.limitPrice = price;
    if (filled) {
      o.averagePrice = price - (r % 5) / 100.0;
      o.filledQuantity = quantity;
      o.remainingQuantity = 0.0;
    } else {
      o.filledQuantity = 0.0;
      o.remainingQuantity = quantity;
    }
    o.timeInForce = "DAY";
    OrderLeg leg;
    leg.instrument = symbol;
    leg.positionEffect = "OPENING";
    leg.price = market ? std::optional<double>() : price;
    leg.legRatio = 1.0;
    leg.quantity = quantity;
    o.legs = std::vector<OrderLeg>{leg};
    orders.push_back(std::move(o));
  }
  return orders;
}

const std::vector<Order>& orders() {
  static const std::vector<Order> all = history_orders(kOrders);
  return all;
}

/// A stream that drops what it is given, as a fast pipe would.
class NullBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The first N orders: the fitted complexity shows how the sort grows.
void BM_SortByTime(benchmark::State& state) {
  std::vector<const Order*> unsorted = cli::order_pointers(orders());
  unsorted.resize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const Order*> list = unsorted;
    state.ResumeTiming();
    cli::sort_by_time(list);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

template <void (*Write)(std::ostream&, std::span<const Order* const>)>
void BM_Write(benchmark::State& state) {
  std::vector<const Order*> list = cli::order_pointers(orders());
  cli::sort_by_time(list);
  NullBuf buf;
  std::ostream out(&buf);
  for (auto _ : state) Write(out, list);
  state.SetItemsProcessed(state.iterations() * kOrders);
}

void BM_WriteCsv(benchmark::State& state) { BM_Write<cli::write_csv>(state); }
void BM_WriteTable(benchmark::State& state) { BM_Write<cli::write_table>(state); }
void BM_WriteJson(benchmark::State& state) { BM_Write<cli::write_json>(state); }

/// The CSV export in jq (bench/orders_csv.jq), for the comparison.
constexpr const char* kJqCsv = LARKDESK_BENCH_DIR "/orders_csv.jq";

struct JqRun {
  bool ok = false;
  double cpu = 0;
};

/// Runs jq on `input`, standard output to `output`; returns its user + system CPU time.
JqRun run_jq(const std::string& input, const std::string& output) {
  const char* jq = std::getenv("JQ") ? std::getenv("JQ") : "/usr/bin/jq";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(jq), const_cast<char*>("-r"),
                             const_cast<char*>("-f"), const_cast<char*>(kJqCsv),
                             const_cast<char*>(input.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, jq, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return {};
  JqRun run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return run;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_JqCsv(benchmark::State& state) {
  char dir_template[] = "/tmp/history_bench.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = dir_template;
  const std::string input = dir + "/orders.json", output = dir + "/orders.csv";
  {
    std::ofstream file(input, std::ios::binary);
    cli::write_json(file, cli::order_pointers(orders()));
  }

  // Ours: the same orders from memory to the same CSV text, sorted as the command sorts.
  std::string ours;
  double ours_cpu = 1e9;
  for (int i = 0; i < 3; ++i) {
    std::ostringstream text;
    double start = cpu_seconds();
    std::vector<const Order*> list = cli::order_pointers(orders());
    cli::sort_by_time(list);
    cli::write_csv(text, list);
    ours_cpu = std::min(ours_cpu, cpu_seconds() - start);
    ours = std::move(text).str();
  }

  double jq_cpu = 0;
  for (auto _ : state) {
    JqRun run = run_jq(input, output);
    if (!run.ok) {
      state.SkipWithError("jq failed");
      break;
    }
    state.SetIterationTime(run.cpu);
    jq_cpu += run.cpu;
  }
  if (slurp(output) != ours) state.SkipWithError("jq's CSV differs from ours");
  jq_cpu /= static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["jq_cpu_s"] = jq_cpu;
  state.counters["us_cpu_s"] = ours_cpu;
  state.counters["jq_over_us"] = jq_cpu / ours_cpu;
  std::remove(input.c_str());
  std::remove(output.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace

BENCHMARK(BM_SortByTime)
    ->RangeMultiplier(10)
    ->Range(1000, kOrders)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JqCsv)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
