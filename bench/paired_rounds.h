// Ratios of two pieces of code measured in paired rounds, which a busy shared
// machine moves far less than separate runs: each round runs a batch of A and
// a batch of B back to back (the order flipped every round), keeps the
// fastest iteration of each batch, and takes their ratio; the median and the
// range of the rounds' ratios are reported.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zylbench {

struct PairedSettings {
  int rounds = 15;
  int batch_iterations = 30;                 // at least this many
  std::chrono::milliseconds batch_time{60};  // and at least this long
};

struct PairedResult {
  double median = 0;
  double lowest = 0;
  double highest = 0;
};

// The fastest iteration of a batch of `run`, in seconds.
inline double FastestOfBatch(const std::function<void()>& run, const PairedSettings& settings) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  double fastest = 0;
  for (int i = 0; i < settings.batch_iterations || Clock::now() - start < settings.batch_time;
       ++i) {
    const Clock::time_point before = Clock::now();
    run();
    const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
    if (i == 0 || seconds < fastest) fastest = seconds;
  }
  return fastest;
}

// Time of `measured` over time of `baseline`, round by round.
inline PairedResult PairedRatio(const std::function<void()>& measured,
                                const std::function<void()>& baseline,
                                const PairedSettings& settings = {}) {
  measured();  // warm caches and allocators before the first round
  baseline();
  std::vector<double> ratios;
  for (int round = 0; round < settings.rounds; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = FastestOfBatch(measured, settings);
      b = FastestOfBatch(baseline, settings);
    } else {
      b = FastestOfBatch(baseline, settings);
      a = FastestOfBatch(measured, settings);
    }
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  return {median, ratios.front(), ratios.back()};
}

// One line in the form of RunAndReport's ratios: the median, then the
// baseline with the range of the rounds.
inline void PrintPaired(const std::string& label, const std::string& baseline,
                        const PairedResult& result, const PairedSettings& settings = {}) {
  std::printf("  %-44s %8.3f  (vs %s; %d paired rounds, range %.3f-%.3f)\n", label.c_str(),
              result.median, baseline.c_str(), settings.rounds, result.lowest, result.highest);
  std::fflush(stdout);
}

}  // namespace zylbench
