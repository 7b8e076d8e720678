// UtilitiesPoolData: the module's per-node state (counter, random seed, cron
// registry). Each node has its own; the module keeps no globals, since every
// node of a process loads the same library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "VelUnicodeString.h"

namespace ZYL {
class Cron;
class Node;
class Parameters;
}  // namespace ZYL

class UtilitiesPoolData {
 public:
  UtilitiesPoolData();
  UtilitiesPoolData(const UtilitiesPoolData&) = delete;
  UtilitiesPoolData& operator=(const UtilitiesPoolData&) = delete;
  // Stops every cron job still registered and ends the scheduler without
  // waiting for answers still to come. REQUIRES: not on the scheduler thread.
  ~UtilitiesPoolData();

  int ReadCounter() const;
  // Adds 1 atomically, wrapping after 2147483647; returns the new value.
  int IncrementCounter();
  // A draw in [min, max). REQUIRES: min < max. Safe from many threads: each
  // draw advances the shared seed exactly once.
  int DrawRandom(int min, int max);

  // The cron registry (orchestration/cron_scheduler.cc). All are safe from
  // many threads at once.

  // Whether a job named `name` is registered.
  bool HasCronJob(const VelUnicodeString& name);
  // Unless `name` is registered: makes a job from `start_inputs` (which makes
  // its first call at once), registers it and starts the scheduler thread if
  // none is running. A job that loses the race for its name is dropped.
  // Throws std::system_error when the thread cannot start (the job stays).
  void AddCronJob(const VelUnicodeString& name, ZYL::Node* node,
                  const ZYL::Parameters& start_inputs);
  // Asks the job named `name`, if any, to stop; the scheduler removes it once
  // it waits for no answer.
  void StopCronJob(const VelUnicodeString& name);
  // The scheduler thread's body: a pass over the registry every tick, until
  // the registry is empty or the pool data is destroyed.
  void RunScheduler();

 private:
  // Ends the scheduler and destroys the jobs still registered, in name order.
  void CloseCronRegistry();

  struct NameOrder {
    bool operator()(const VelUnicodeString& a, const VelUnicodeString& b) const {
      return a.SortCompare(b) < 0;
    }
  };

  // Guards the cron registry and the scheduler.
  std::mutex lock_;
  std::atomic<unsigned> seed_;
  // Guarded by lock_:
  std::map<VelUnicodeString, std::unique_ptr<ZYL::Cron>, NameOrder> registry_;
  std::unique_ptr<std::thread> scheduler_;
  bool scheduler_running_ = false;  // its loop has not ended yet
  bool closing_ = false;            // the destructor has begun
  // Wakes the scheduler early: the destructor, or a registration that lowered
  // the tick.
  std::condition_variable scheduler_wake_;
  // Milliseconds the cron scheduler sleeps between passes; only ever lowered.
  std::atomic<std::int32_t> tick_{120000};
  std::atomic<std::int32_t> counter_{0};
};
