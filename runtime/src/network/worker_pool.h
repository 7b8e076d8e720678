// The worker threads of one node: they run its queued calls, several at once.
// Threads start when calls wait and none is free, up to a fixed number, and
// end when the pool is closed and its queue is empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "network/call_task.h"

namespace zylruntime {

class WorkerPool {
 public:
  // `run` runs one task on a worker; `drained` runs once, on the worker that
  // ends the last running task after Close (or not at all when Close finds
  // none running).
  WorkerPool(std::size_t max_workers, std::function<void(CallTask&)> run,
             std::function<void()> drained);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Closes and joins.
  ~WorkerPool();

  // Queues `task`, which is left moved-from. False, `task` untouched, once
  // closed. Throws std::system_error, `task` untouched, when no worker can be
  // started for it.
  bool Submit(CallTask& task);
  // Refuses further tasks and hands back the queued ones. True when no task
  // is running any more: `drained` will then not run, the caller finishes.
  bool Close(std::deque<CallTask>* queued);
  // Waits for every worker thread to end. REQUIRES: closed; not on a worker.
  void Join();

 private:
  // Each worker parks on a semaphore of its own and is woken by name: one
  // condition variable shared by many waiters can lose wake-ups in this
  // glibc (sourceware bug 25847) and hang the node.
  struct Worker {
    std::thread thread;
    std::binary_semaphore wake{0};
  };
  void Work(Worker* self);

  const std::size_t max_workers_;
  const std::function<void(CallTask&)> run_;
  const std::function<void()> drained_;

  std::mutex mutex_;
  // Guarded by mutex_:
  std::deque<CallTask> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> parked_;  // waiting for a task; the most recent last
  std::size_t running_ = 0;      // tasks taken from the queue and not yet done
  bool closed_ = false;
  // The queue's length, for workers that look for work without the lock.
  std::atomic<std::size_t> queued_{0};
};

}  // namespace zylruntime
