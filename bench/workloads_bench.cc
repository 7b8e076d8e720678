// zylFibonacci with its defaults against the same work written out here, and
// the wall time of zylGetCpuUsage against the plain 250 ms pause it samples
// over.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "OZKernel.h"
#include "functions/system.h"
#include "functions/workloads.h"
#include "ratio_report.h"
#include "zylplatform/channel_sink.h"

namespace {

// Takes every answer and forgets it.
class NullSink final : public zylplatform::ChannelSink {
 public:
  void OnAnswer(zylplatform::Answer) override {}
  long OnEvent(const VelUnicodeString&, const ZYL::Parameters&) override { return 0; }
  void OnReleasedUnanswered() override {}
  bool IsInterrupted() const override { return false; }
};

void Call(ZYL::FunctionInterface& function) {
  const ZYL::Parameters inputs;
  ZYL::Channel channel = zylplatform::MakeChannel(std::make_shared<NullSink>());
  benchmark::DoNotOptimize(function.OnCall(inputs, channel));
}

void BM_FibonacciFunction(benchmark::State& state) {
  ZYL::Fibonacci fibonacci;
  for (auto _ : state) Call(fibonacci);
}

// The defaults' work: 1,048,576 runs, each a fresh series of 128 grown by
// appending.
void BM_FibonacciPlainLoop(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::uint64_t> series;
    for (std::uint64_t run = 0; run < 0x100000; ++run) {
      series = std::vector<std::uint64_t>{0, 1};
      while (series.size() < 128) {
        const std::size_t last = series.size() - 1;
        series.push_back(series[last] + series[last - 1]);
      }
      benchmark::DoNotOptimize(series.data());
      benchmark::ClobberMemory();
    }
  }
}

// Also reports the longest call, in milliseconds past the 250 ms pause.
template <class Work>
void MeasurePause(benchmark::State& state, Work work) {
  double longest = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, took.count());
  }
  state.counters["max_ms_over_250"] = longest - 250.0;
}

void BM_CpuUsageFunction(benchmark::State& state) {
  ZYL::GetCpuUsage usage;
  MeasurePause(state, [&usage] { Call(usage); });
}

void BM_Pause250(benchmark::State& state) {
  MeasurePause(state, [] { OZ::sleep(250); });
}

BENCHMARK(BM_FibonacciFunction)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FibonacciPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CpuUsageFunction)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_Pause250)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zylbench::RunAndReport(
      argc, argv,
      {{"zylFibonacci defaults / plain loop", "BM_FibonacciFunction", {"BM_FibonacciPlainLoop"}},
       {"zylGetCpuUsage / 250 ms pause", "BM_CpuUsageFunction", {"BM_Pause250"}}});
}
