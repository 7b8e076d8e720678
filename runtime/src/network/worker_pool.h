// The worker threads of one node: they run its queued calls, several at once.
// One worker starts with the pool; more start when calls wait that the awake
// workers do not drain, up to a fixed number, and all end when the pool is
// closed and its queue is empty.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "network/call_task.h"
#include "network/spin_lock.h"

namespace zylruntime {

class WorkerPool {
 public:
  // `run` runs one task on a worker; `drained` runs once, on the worker that
  // ends the last running task after Close (or not at all when Close finds
  // none running). Throws std::system_error when not even the first worker
  // can start.
  WorkerPool(std::size_t max_workers, std::function<void(CallTask&)> run,
             std::function<void()> drained);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Closes and joins.
  ~WorkerPool();

  // Queues `task`, which is left moved-from, and returns true; false, `task`
  // untouched, once closed.
  bool Submit(CallTask& task);
  // Refuses further tasks and hands back the queued ones. True when no task
  // is running any more: `drained` will then not run, the caller finishes.
  bool Close(CallQueue* queued);
  // Waits for every worker thread to end. REQUIRES: closed; not on a worker.
  void Join();

 private:
  // Each worker parks on a semaphore of its own and is woken by name: one
  // condition variable shared by many waiters can lose wake-ups in this
  // glibc (sourceware bug 25847) and hang the node.
  struct Worker {
    std::thread thread;
    std::binary_semaphore wake{0};
    bool watch = false;  // guarded by lock_: to be the watcher when it wakes or starts
    // Guarded by lock_: its semaphore released, or about to be, while it
    // watches. At most one release is ever outstanding.
    bool told = false;
  };
  // A worker to wake or to start, to look for calls or to watch the queue,
  // chosen under the lock and told outside it.
  struct Helper {
    Worker* wake = nullptr;
    bool start = false;
    bool watcher = false;
  };
  Helper FindHelperLocked(bool watcher);
  void Help(const Helper& helper);
  void StartWorker(bool watcher);
  // Watches the queue, tick by tick: true when calls wait that the awake
  // workers do not drain (this worker is to take one), false when the node
  // has gone idle or is closed. While the queue stays empty and the running
  // calls take long, it sleeps until a call is queued.
  bool WatchLocked(Worker* self, std::unique_lock<SpinLock>& hold);
  // Tells the watcher to look (its semaphore released once); null when it
  // has been told already. REQUIRES: lock_ held, watcher_ set.
  Worker* TellWatcherLocked();
  void Work(Worker* self);

  const std::size_t max_workers_;
  const std::function<void(CallTask&)> run_;
  const std::function<void()> drained_;

  // What a call's hand-off touches is in one cache line: the lock, the
  // queue's ends and counts, and what looking workers read without the lock.
  alignas(64) SpinLock lock_;
  std::atomic<bool> closing_{false};
  // Guarded by lock_:
  bool closed_ = false;
  CallQueue queue_;
  std::atomic<std::size_t> queued_{0};  // the queue's length, written under the lock
  std::size_t running_ = 0;             // tasks taken from the queue and not yet done
  // Workers awake without a task: looking for one, just woken or starting.
  // A call wakes a worker only when none is running and none is looking.
  std::size_t searching_ = 0;
  std::size_t starting_ = 0;  // threads being started
  // Guarded by lock_, in the next line: touched by workers alone, or to park,
  // wake, start or watch.
  alignas(64) std::size_t taken_ = 0;  // calls taken from the queue, ever
  Worker* watcher_ = nullptr;
  bool watcher_asleep_ = false;  // the watcher waits for a call to be queued, not ticking
  bool watcher_wanted_ = false;  // a watcher woken or started, not yet watching
  std::vector<Worker*> parked_;  // waiting for a task; the most recent last
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace zylruntime
