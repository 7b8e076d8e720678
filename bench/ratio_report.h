// Runs the registered benchmarks, keeps each one's time per iteration, and
// prints ratios of named pairs measured in the same run (lower is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zylbench {

class TimeCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of the benchmark named `name`, or a negative number.
  double Time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? -1.0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
};

struct Ratio {
  std::string label;
  std::string measured;
  std::vector<std::string> baselines;  // the fastest of them is the baseline
};

// Runs every benchmark, then prints "label: measured / fastest baseline = r".
inline int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  TimeCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nratios of time per iteration, same run (below 1: faster than the baseline)\n");
  for (const Ratio& ratio : ratios) {
    const double measured = collector.Time(ratio.measured);
    double best = -1.0;
    std::string best_name;
    for (const std::string& baseline : ratio.baselines) {
      const double time = collector.Time(baseline);
      if (time > 0 && (best < 0 || time < best)) {
        best = time;
        best_name = baseline;
      }
    }
    if (measured > 0 && best > 0)
      std::printf("  %-44s %8.3f  (vs %s)\n", ratio.label.c_str(), measured / best,
                  best_name.c_str());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace zylbench
