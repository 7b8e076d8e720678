// The worker threads of one node.
//
// A worker without a task looks for the next one for a few tens of
// microseconds before it parks, when no other worker of the node is looking
// and the machine has a core to spare: calls come in trains (a fan-out, a
// caller waiting on each answer), and a wake-up costs more than the look.
//
// A call wakes a worker only when the node has none awake. While some are,
// the calls queued behind them are theirs, unless one of them is slow: a
// watcher (a worker that would otherwise park) looks at the queue every so
// often, and when it sees calls waiting that the awake workers do not drain,
// it takes one itself and hands the watch on. A train of short calls thus
// stays on the worker that is already running, in its caches, and the thread
// that submits it never wakes anybody; calls that take long still run side
// by side, the later ones starting within a watch's tick.
//
// The watcher sleeps outright once a whole longest tick has passed with the
// queue empty and no call taken: the calls running are long ones (a sleep, a
// wait on another host), and ticking through them would wake it hundreds of
// times a second for nothing. The next call queued behind them wakes it.
#include "network/worker_pool.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "zylruntime/spin_wait.h"

namespace zylruntime {

namespace {

// The watch's first tick, and its longest: it lengthens while nothing waits.
constexpr std::chrono::microseconds kFirstTick{50};
constexpr std::chrono::microseconds kLongestTick{2000};
// Calls that would take more ticks than this to drain at the pace of the
// last tick call for another worker.
constexpr std::size_t kTicksToDrain = 4;

}  // namespace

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
    if (running_ + searching_ == 0) {
      helper = FindHelperLocked(false);
    } else if (searching_ == 0) {
      // Only a watcher would see this call: the awake workers are busy.
      if (watcher_asleep_) {
        watcher_asleep_ = false;
        helper.wake = TellWatcherLocked();
      } else if (watcher_ == nullptr && !watcher_wanted_) {
        helper = FindHelperLocked(true);
      }
    }
  }
  Help(helper);
  return true;
}

WorkerPool::Worker* WorkerPool::TellWatcherLocked() {
  if (watcher_->told) return nullptr;
  watcher_->told = true;
  return watcher_;
}

WorkerPool::Helper WorkerPool::FindHelperLocked(bool watcher) {
  Helper helper;
  if (closed_) return helper;
  if (!parked_.empty()) {
    // The worker parked last is the one most likely still in the caches.
    helper.wake = parked_.back();
    parked_.pop_back();
  } else if (workers_.size() + starting_ < max_workers_) {
    helper.start = true;
    ++starting_;
  } else {
    return helper;
  }
  helper.watcher = watcher;
  if (watcher) {
    watcher_wanted_ = true;
    if (helper.wake != nullptr) helper.wake->watch = true;
  } else {
    ++searching_;
  }
  return helper;
}

void WorkerPool::Help(const Helper& helper) {
  if (helper.wake != nullptr) helper.wake->wake.release();
  if (helper.start) StartWorker(helper.watcher);
}

void WorkerPool::StartWorker(bool watcher) {
  std::unique_ptr<Worker> worker;
  try {
    worker = std::make_unique<Worker>();
    worker->watch = watcher;
    worker->thread = std::thread(&WorkerPool::Work, this, worker.get());
  } catch (const std::exception&) {
    // The workers there are get to the calls.
    std::lock_guard<SpinLock> hold(lock_);
    --starting_;
    if (watcher) {
      watcher_wanted_ = false;
    } else {
      --searching_;
    }
    return;
  }
  std::lock_guard<SpinLock> hold(lock_);
  --starting_;
  workers_.push_back(std::move(worker));
}

bool WorkerPool::Close(CallQueue* queued) {
  std::vector<Worker*> parked;
  Worker* watcher = nullptr;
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
    if (watcher_ != nullptr) watcher = TellWatcherLocked();
  }
  for (Worker* worker : parked) worker->wake.release();
  if (watcher != nullptr) watcher->wake.release();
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

bool WorkerPool::WatchLocked(Worker* self, std::unique_lock<SpinLock>& hold) {
  std::size_t last_taken = taken_;
  auto tick = kFirstTick;
  for (;;) {
    const bool asleep = watcher_asleep_;
    hold.unlock();
    // Only Close, and a call queued while the watcher sleeps, release it.
    bool woken = true;
    if (asleep) {
      self->wake.acquire();
    } else {
      woken = self->wake.try_acquire_for(tick);
    }
    hold.lock();
    if (self->told && !woken) {
      // Told as the tick ended: the release is taken now, so that the next
      // one cannot find the semaphore full.
      hold.unlock();
      self->wake.acquire();
      hold.lock();
    }
    self->told = false;
    if (closed_) return false;
    if (asleep) {
      // Woken by a call queued behind long ones: watch it from the start.
      last_taken = taken_;
      tick = kFirstTick;
      continue;
    }
    const std::size_t queued = queue_.size();
    const std::size_t drained = taken_ - last_taken;
    last_taken = taken_;
    if (queued > 0 && queued > drained * kTicksToDrain) return true;
    if (queued == 0 && running_ + searching_ == 0) return false;
    if (queued == 0) {
      if (tick == kLongestTick && drained == 0) watcher_asleep_ = true;
      tick = std::min(tick * 2, kLongestTick);
    }
  }
}

void WorkerPool::Work(Worker* self) {
  std::unique_lock<SpinLock> hold(lock_);
  // Whoever started or woke this worker counted it as looking, or made it
  // the watcher.
  bool searching = !self->watch;
  bool busy = false;  // counted in the spin budget as running calls
  for (;;) {
    if (self->watch) {
      if (busy) {
        SpinBudget::EndBusy();
        busy = false;
      }
      watcher_ = self;
      watcher_wanted_ = false;
      const bool help = WatchLocked(self, hold);
      watcher_ = nullptr;
      watcher_asleep_ = false;
      self->watch = false;
      if (closed_) break;
      if (help) {
        searching = true;
        ++searching_;
        continue;
      }
      // The node is idle: the watch ends until its next call.
    } else if (!queue_.empty()) {
      ++running_;
      ++taken_;
      Helper helper;
      {
        CallTask task = queue_.Pop();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        if (searching) {
          searching = false;
          --searching_;
        }
        // A node with calls running keeps a watcher. A thread is started
        // for it only once a call waits (here or in Submit): a process that
        // makes one call starts none.
        if (watcher_ == nullptr && !watcher_wanted_ && (!parked_.empty() || !queue_.empty())) {
          helper = FindHelperLocked(true);
        } else if (watcher_asleep_ && !queue_.empty()) {
          // Calls queued while this worker was looking, which Submit left
          // to it: the rest wait behind the calls running, for the watcher.
          watcher_asleep_ = false;
          helper.wake = TellWatcherLocked();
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
    } else {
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
      // While calls run, a worker with nothing to do keeps the watch.
      if (watcher_ == nullptr && !watcher_wanted_ && running_ > 0) {
        self->watch = true;
        continue;
      }
    }
    parked_.push_back(self);
    hold.unlock();
    self->wake.acquire();
    hold.lock();
    searching = !self->watch;  // the waker counted this worker, or made it the watcher
  }
  if (searching) --searching_;
  hold.unlock();
  if (busy) SpinBudget::EndBusy();
}

}  // namespace zylruntime
