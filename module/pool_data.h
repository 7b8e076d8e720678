// UtilitiesPoolData: the module's per-node state (counter, random seed, cron
// registry). Each node has its own; the module keeps no globals, since every
// node of a process loads the same library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class UtilitiesPoolData {
 public:
  UtilitiesPoolData();
  UtilitiesPoolData(const UtilitiesPoolData&) = delete;
  UtilitiesPoolData& operator=(const UtilitiesPoolData&) = delete;
  ~UtilitiesPoolData();

  int ReadCounter() const;
  // Adds 1 atomically, wrapping after 2147483647; returns the new value.
  int IncrementCounter();
  // A draw in [min, max). REQUIRES: min < max. Safe from many threads: each
  // draw advances the shared seed exactly once.
  int DrawRandom(int min, int max);

 private:
  // Guards the cron registry and the scheduler.
  std::mutex lock_;
  std::atomic<unsigned> seed_;
  // Milliseconds the cron scheduler sleeps between passes; only ever lowered.
  std::atomic<std::int32_t> tick_{120000};
  std::atomic<std::int32_t> counter_{0};
};
