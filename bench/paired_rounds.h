// Paired rounds: a measured piece and its baseline alternate in batches, the
// order flipped each round, and each round gives one ratio; the report is the
// median and range of the ratios, so that a busy machine moves both sides of
// a ratio alike. Two kinds of batch: the fastest iteration of a batch of
// short runs (PairedRatio), or a batch's wall and process CPU time per unit
// (RunPaired, for work spread over threads and processes).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zylbench {

struct Cost {
  double wall_us = 0;
  double cpu_us = 0;
};

inline double ProcessCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Runs `batch` once and returns its cost per unit of `units`.
inline Cost Measure(const std::function<void()>& batch, int units) {
  const double cpu = ProcessCpuMicroseconds();
  const auto start = std::chrono::steady_clock::now();
  batch();
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  return Cost{wall.count() / units, (ProcessCpuMicroseconds() - cpu) / units};
}

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{median, values.front(), values.back()};
}

struct Paired {
  std::vector<Cost> measured;
  std::vector<Cost> baseline;
};

// `rounds` rounds of `measured` and `baseline`, `units` each, after one of
// each to warm up.
inline Paired RunPaired(int rounds, int units, const std::function<void()>& measured,
                        const std::function<void()>& baseline) {
  Measure(measured, units);
  Measure(baseline, units);
  Paired paired;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      paired.measured.push_back(Measure(measured, units));
      paired.baseline.push_back(Measure(baseline, units));
    } else {
      paired.baseline.push_back(Measure(baseline, units));
      paired.measured.push_back(Measure(measured, units));
    }
  }
  return paired;
}

// "label  median [low, high]" of a per-round figure.
inline void PrintSpread(const std::string& label, const Spread& spread, const char* unit) {
  std::printf("  %-52s %8.3f%s  [%.3f, %.3f]\n", label.c_str(), spread.median, unit, spread.low,
              spread.high);
}

// The figures of a pair: each side's wall and CPU per unit, and the ratios
// measured / baseline of both, per round.
inline void Report(const std::string& name, const Paired& paired) {
  std::vector<double> wall_ratio, cpu_ratio, wall, cpu, base_wall, base_cpu;
  for (std::size_t i = 0; i < paired.measured.size(); ++i) {
    wall_ratio.push_back(paired.measured[i].wall_us / paired.baseline[i].wall_us);
    cpu_ratio.push_back(paired.measured[i].cpu_us / paired.baseline[i].cpu_us);
    wall.push_back(paired.measured[i].wall_us);
    cpu.push_back(paired.measured[i].cpu_us);
    base_wall.push_back(paired.baseline[i].wall_us);
    base_cpu.push_back(paired.baseline[i].cpu_us);
  }
  std::printf("%s (%zu rounds)\n", name.c_str(), paired.measured.size());
  PrintSpread("wall per unit", SpreadOf(wall), " us");
  PrintSpread("wall per unit, baseline", SpreadOf(base_wall), " us");
  PrintSpread("wall / baseline", SpreadOf(wall_ratio), "");
  PrintSpread("process CPU per unit", SpreadOf(cpu), " us");
  PrintSpread("process CPU per unit, baseline", SpreadOf(base_cpu), " us");
  PrintSpread("CPU / baseline", SpreadOf(cpu_ratio), "");
  std::fflush(stdout);
}

struct PairedSettings {
  int rounds = 15;
  int batch_iterations = 30;                 // at least this many
  std::chrono::milliseconds batch_time{60};  // and at least this long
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
inline Spread PairedRatio(const std::function<void()>& measured,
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
  return SpreadOf(std::move(ratios));
}

// One line in the form of RunAndReport's ratios: the median, then the
// baseline with the range of the rounds.
inline void PrintPaired(const std::string& label, const std::string& baseline, const Spread& result,
                        const PairedSettings& settings = {}) {
  std::printf("  %-44s %8.3f  (vs %s; %d paired rounds, range %.3f-%.3f)\n", label.c_str(),
              result.median, baseline.c_str(), settings.rounds, result.low, result.high);
  std::fflush(stdout);
}

}  // namespace zylbench
