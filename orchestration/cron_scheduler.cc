// The cron registry of UtilitiesPoolData and its scheduler thread: one thread
// per pool data steps every registered job once a tick, in name order.
#include <chrono>
#include <string>
#include <vector>

#include "module/pool_data.h"
#include "orchestration/cron.h"

bool UtilitiesPoolData::HasCronJob(const VelUnicodeString& name) {
  std::lock_guard<std::mutex> hold(lock_);
  return registry_.count(name) != 0;
}

void UtilitiesPoolData::AddCronJob(const VelUnicodeString& name, ZYL::Node* node,
                                   const ZYL::Parameters& start_inputs) {
  if (HasCronJob(name)) return;
  // Made outside the lock: the job's first call may take a while to hand over.
  auto job = std::make_unique<ZYL::Cron>(node, start_inputs);
  job->LowerTick(tick_);
  std::lock_guard<std::mutex> hold(lock_);
  // A job beaten to its name is dropped here; its first call, if one is still
  // in flight, reaches only the waiting flag it shares.
  if (!registry_.try_emplace(name, std::move(job)).second) return;
  if (scheduler_running_) {
    // It may sleep a longer tick than the one just lowered.
    scheduler_wake_.notify_all();
    return;
  }
  // A scheduler that ended (its registry once emptied) is joined first; it
  // left its loop under this lock, so the join does not wait for long.
  if (scheduler_ && scheduler_->joinable()) scheduler_->join();
  scheduler_ = std::make_unique<std::thread>(&UtilitiesPoolData::RunScheduler, this);
  scheduler_running_ = true;
}

void UtilitiesPoolData::StopCronJob(const VelUnicodeString& name) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = registry_.find(name);
  if (found != registry_.end()) found->second->Stop();
}

void UtilitiesPoolData::RunScheduler() {
  std::unique_lock<std::mutex> hold(lock_);
  auto pass_end = std::chrono::steady_clock::now();
  for (;;) {
    // Sleep one tick after the last pass; a tick lowered meanwhile shortens
    // the sleep, the destructor ends it.
    std::int32_t tick = tick_.load();
    while (!closing_ &&
           scheduler_wake_.wait_until(hold, pass_end + std::chrono::milliseconds(tick),
                                      [&] { return closing_ || tick_.load() != tick; })) {
      tick = tick_.load();
    }
    if (closing_) break;

    const double now = OZ::getCurrentTime();
    std::vector<VelUnicodeString> removals;
    for (const auto& [name, job] : registry_) {
      if (!job->Step(now)) removals.push_back(name);
    }
    for (const VelUnicodeString& name : removals) registry_.erase(name);
    if (registry_.empty()) break;
    pass_end = std::chrono::steady_clock::now();
  }
  scheduler_running_ = false;
}

void UtilitiesPoolData::CloseCronRegistry() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  scheduler_wake_.notify_all();
  if (scheduler_ && scheduler_->joinable()) scheduler_->join();
  // The jobs go without waiting for their answers: a node that stops may
  // never deliver them, and each continuation holds only its own flag.
  std::lock_guard<std::mutex> hold(lock_);
  while (!registry_.empty()) registry_.erase(registry_.begin());
}
