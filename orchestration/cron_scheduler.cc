// The cron scheduler: a registry of jobs by name and the thread that steps
// them, in name order, at the earliest step any job needs.
#include "orchestration/cron_scheduler.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace ZYL {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

}  // namespace

CronScheduler::~CronScheduler() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    if (sleeper_) sleeper_->Wake();
  }
  if (thread_.joinable()) thread_.join();
  // The jobs go with the registry: each continuation still out holds only
  // its job's waiting flag.
}

bool CronScheduler::TryAdd(const VelUnicodeString& name, Node* node,
                           const Parameters& start_inputs) {
  // The name is looked up and taken in one hold of the lock, the first call
  // made in between like every later call of a pass: no second start of the
  // name gets through.
  std::lock_guard<std::mutex> hold(lock_);
  ForgetAnswered();
  if (stopping_.count(name) != 0) return false;
  const auto [entry, added] = registry_.try_emplace(name);
  if (!added) return false;
  try {
    entry->second = std::make_unique<Cron>(node, start_inputs, clock_);
  } catch (...) {
    registry_.erase(entry);
    throw;
  }
  if (sleeper_) {
    // The thread may sleep past the new job's first step.
    sleeper_->Wake();
    return true;
  }
  // A thread that ended (the registry once emptied) left its loop under this
  // lock: joining it takes no time.
  if (thread_.joinable()) thread_.join();
  sleeper_ = clock_.NewSleeper();
  try {
    thread_ = std::thread(&CronScheduler::Run, this);
  } catch (...) {
    sleeper_.reset();
    throw;
  }
  return true;
}

void CronScheduler::Stop(const VelUnicodeString& name) {
  std::unique_ptr<Cron> stopped;
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = registry_.find(name);
  if (found == registry_.end()) return;
  stopped = std::move(found->second);
  registry_.erase(found);
  ForgetAnswered();
  if (stopped->Awaiting()) stopping_.try_emplace(name, std::move(stopped));
  // With the last job gone the thread ends now rather than at its deadline.
  if (registry_.empty() && sleeper_) sleeper_->Wake();
}

bool CronScheduler::Has(const VelUnicodeString& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (registry_.count(name) != 0) return true;
  const auto stopped = stopping_.find(name);
  return stopped != stopping_.end() && stopped->second->Awaiting();
}

void CronScheduler::ForgetAnswered() {
  std::erase_if(stopping_, [](const auto& entry) { return !entry.second->Awaiting(); });
}

void CronScheduler::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!closing_) {
    // One time for the whole pass: jobs due together are called in name order.
    const double now = clock_.Now();
    double next = kNever;
    std::vector<VelUnicodeString> ended;
    for (const auto& [name, job] : registry_) {
      if (job->Step(now)) {
        next = std::min(next, job->NextStep(now));
      } else {
        ended.push_back(name);
      }
    }
    for (const VelUnicodeString& name : ended) registry_.erase(name);
    if (registry_.empty()) break;
    sleeper_->WaitUntil(hold, next);
  }
  sleeper_.reset();
}

}  // namespace ZYL
