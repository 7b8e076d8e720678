// The worker threads of one node.
//
// A worker without a task looks for the next one for a few tens of
// microseconds before it parks, when no other worker of the node is looking
// and the machine has a core to spare: calls come in trains (a fan-out, a
// caller waiting on each answer), and a wake-up costs more than the look.
// A call needs a worker woken only when none is looking; a looking worker
// that finds a call hands the look on, so that the waking happens on the
// workers and not on the thread that submits.
#include "network/worker_pool.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "zylruntime/spin_wait.h"

namespace zylruntime {

WorkerPool::WorkerPool(std::size_t max_workers, std::function<void(CallTask&)> run,
                       std::function<void()> drained)
    : max_workers_(max_workers), run_(std::move(run)), drained_(std::move(drained)) {
  // Reserved, so that registering a started or parking worker cannot fail.
  workers_.reserve(max_workers_);
  parked_.reserve(max_workers_);
  // A node always has a worker: a call is never left without one because a
  // thread could not start.
  auto first = std::make_unique<Worker>();
  searching_ = 1;
  first->thread = std::thread(&WorkerPool::Work, this, first.get());
  workers_.push_back(std::move(first));
}

WorkerPool::~WorkerPool() {
  {
    CallQueue queued;
    Close(&queued);
  }
  Join();
}

bool WorkerPool::Submit(CallTask& task) {
  Helper helper;
  {
    std::lock_guard<SpinLock> hold(lock_);
    if (closed_) return false;
    queue_.Push(std::move(task));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    helper = FindHelperLocked();
  }
  Help(helper);
  return true;
}

WorkerPool::Helper WorkerPool::FindHelperLocked() {
  Helper helper;
  if (searching_ != 0 || closed_) return helper;
  if (!parked_.empty()) {
    // The worker parked last is the one most likely still in the caches.
    helper.wake = parked_.back();
    parked_.pop_back();
    ++searching_;
  } else if (workers_.size() + starting_ < max_workers_) {
    helper.start = true;
    ++starting_;
    ++searching_;
  }
  return helper;
}

void WorkerPool::Help(const Helper& helper) {
  if (helper.wake != nullptr) helper.wake->wake.release();
  if (helper.start) StartWorker();
}

void WorkerPool::StartWorker() {
  std::unique_ptr<Worker> worker;
  try {
    worker = std::make_unique<Worker>();
    worker->thread = std::thread(&WorkerPool::Work, this, worker.get());
  } catch (const std::exception&) {
    // The workers there are get to the calls.
    std::lock_guard<SpinLock> hold(lock_);
    --starting_;
    --searching_;
    return;
  }
  std::lock_guard<SpinLock> hold(lock_);
  --starting_;
  workers_.push_back(std::move(worker));
}

bool WorkerPool::Close(CallQueue* queued) {
  std::vector<Worker*> parked;
  bool idle = false;
  {
    std::lock_guard<SpinLock> hold(lock_);
    idle = !closed_ && running_ == 0;
    closed_ = true;
    closing_.store(true, std::memory_order_relaxed);
    queued->Swap(queue_);
    queued_.store(0, std::memory_order_relaxed);
    parked.swap(parked_);
    searching_ += parked.size();
  }
  for (Worker* worker : parked) worker->wake.release();
  return idle;
}

void WorkerPool::Join() {
  std::vector<std::unique_ptr<Worker>> workers;
  for (;;) {
    {
      std::lock_guard<SpinLock> hold(lock_);
      if (starting_ == 0) {
        workers.swap(workers_);
        break;
      }
    }
    // A thread being started is joined once it is registered.
    std::this_thread::yield();
  }
  for (const auto& worker : workers) worker->thread.join();
}

void WorkerPool::Work(Worker* self) {
  bool searching = true;  // whoever started or woke this worker counted it
  bool busy = false;      // counted in the spin budget as running calls
  std::unique_lock<SpinLock> hold(lock_);
  for (;;) {
    if (!queue_.empty()) {
      ++running_;
      Helper helper;
      {
        CallTask task = queue_.Pop();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        if (searching) {
          searching = false;
          --searching_;
          if (!queue_.empty()) helper = FindHelperLocked();
        }
        hold.unlock();
        if (!busy) {
          SpinBudget::BeginBusy();
          busy = true;
        }
        Help(helper);
        run_(task);
        // The task, and with it the callee's copy of the channel, goes before
        // the count does: a node that drains has no call left in flight.
      }
      hold.lock();
      --running_;
      if (closed_ && running_ == 0 && queue_.empty()) {
        hold.unlock();
        drained_();
        hold.lock();
      }
      continue;
    }
    if (closed_) break;
    if (busy) {
      SpinBudget::EndBusy();
      busy = false;
    }
    // One worker looking is enough: the others park at once.
    if (searching || searching_ == 0) {
      if (!searching) {
        searching = true;
        ++searching_;
      }
      hold.unlock();
      SpinUntil([this] {
        return queued_.load(std::memory_order_relaxed) != 0 ||
               closing_.load(std::memory_order_relaxed);
      });
      hold.lock();
      if (!queue_.empty() || closed_) continue;
    }
    if (searching) {
      searching = false;
      --searching_;
    }
    parked_.push_back(self);
    hold.unlock();
    self->wake.acquire();
    hold.lock();
    searching = true;  // the waker counted this worker
  }
  if (searching) --searching_;
  hold.unlock();
  if (busy) SpinBudget::EndBusy();
}

}  // namespace zylruntime
