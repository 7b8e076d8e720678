// ZYL::CronScheduler: the cron jobs of one node by name, and the one thread
// that steps them. The thread sleeps until the next job is due (or, while a
// job awaits its answer, is to be looked at again) and ends when no job is
// left, so an idle scheduler costs nothing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "VelUnicodeString.h"
#include "ZYLCommandBinder.h"
#include "functions/base/clock.h"
#include "orchestration/cron.h"

namespace ZYL {

class CronScheduler {
 public:
  // Jobs and their schedule run on `clock`, which outlives the scheduler.
  explicit CronScheduler(Clock& clock) : clock_(clock) {}
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;
  // Ends the thread and destroys the jobs left, in name order, without
  // waiting for answers still to come. REQUIRES: not on the scheduler thread.
  ~CronScheduler();

  // Unless `name` is taken: makes a job from `start_inputs` (which makes its
  // first call at once), registers it under `name` and starts the thread if
  // none runs; true. False, and nothing made, when the name is taken: of
  // simultaneous starts of one name exactly one succeeds. Throws
  // std::system_error when the thread cannot start (the job stays).
  bool TryAdd(const VelUnicodeString& name, Node* node, const Parameters& start_inputs);
  // Ends the job named `name`, if any: it makes no more calls. Its name is
  // free at once when no call of the job is in flight, else once that call
  // is answered, so two calls of one name never overlap.
  void Stop(const VelUnicodeString& name);
  // Whether a job named `name` is registered, or stopped with its last call
  // still unanswered.
  bool Has(const VelUnicodeString& name) const;

 private:
  struct NameOrder {
    bool operator()(const VelUnicodeString& a, const VelUnicodeString& b) const {
      return a.SortCompare(b) < 0;
    }
  };

  // The thread's body: a pass over the jobs, then a sleep until the next
  // step any of them needs, until none is left or the destructor begins.
  void Run();
  // Lets go of the stopped jobs whose last call was answered.
  // REQUIRES: lock_ held.
  void ForgetAnswered();

  Clock& clock_;

  // Guards everything below. Held across each pass, and so across the calls
  // the jobs make: the host must not run zylStartCron or zylStopCron of this
  // node inside ZYL::Node::Call.
  mutable std::mutex lock_;
  std::map<VelUnicodeString, std::unique_ptr<Cron>, NameOrder> registry_;
  // Stopped jobs whose last call was unanswered when they stopped: they hold
  // their names until it is.
  std::map<VelUnicodeString, std::unique_ptr<Cron>, NameOrder> stopping_;
  std::thread thread_;
  // The thread's waits; set while its loop runs.
  std::unique_ptr<Clock::Sleeper> sleeper_;
  bool closing_ = false;  // the destructor has begun
};

}  // namespace ZYL
