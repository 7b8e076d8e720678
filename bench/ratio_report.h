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
      // The fastest repetition: on a shared machine the others carry noise.
      const std::string name = BaseName(run.benchmark_name());
      const double time = run.GetAdjustedRealTime();
      const auto found = times_.find(name);
      if (found == times_.end() || time < found->second) times_[name] = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of the benchmark named `name`, or a negative number.
  double Time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? -1.0 : found->second;
  }

 private:
  // The name without the run settings that Google Benchmark appends.
  static std::string BaseName(std::string name) {
    for (const char* suffix : {"/min_time:", "/repeats:", "/iterations:", "/real_time"}) {
      const std::size_t at = name.find(suffix);
      if (at != std::string::npos) name.erase(at);
    }
    return name;
  }
  std::map<std::string, double> times_;
};

struct Ratio {
  std::string label;
  std::string measured;
  std::vector<std::string> baselines;  // the fastest of them is the baseline
};

// Runs every benchmark, then prints "label: measured / fastest baseline = r".
// Three repetitions unless the command line says otherwise.
inline int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios) {
  std::vector<char*> arguments(argv, argv + argc);
  bool repetitions_given = false;
  for (char* argument : arguments)
    repetitions_given |= std::string(argument).rfind("--benchmark_repetitions", 0) == 0;
  static char kRepetitions[] = "--benchmark_repetitions=3";
  if (!repetitions_given) arguments.push_back(kRepetitions);
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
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
