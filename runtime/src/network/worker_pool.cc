// The worker threads of one node.
#include "network/worker_pool.h"

#include <system_error>
#include <utility>

namespace zylruntime {

namespace {

// About 20 to 50 microseconds of yielding.
constexpr int kLooksBeforeParking = 100;

}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers, std::function<void(CallTask&)> run,
                       std::function<void()> drained)
    : max_workers_(max_workers), run_(std::move(run)), drained_(std::move(drained)) {}

WorkerPool::~WorkerPool() {
  std::deque<CallTask> queued;
  Close(&queued);
  queued.clear();
  Join();
}

bool WorkerPool::Submit(CallTask& task) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(task));
  queued_.store(queue_.size(), std::memory_order_relaxed);
  // Workers neither parked nor running are on their way to the queue (just
  // started, woken, or looking for more work before they park): as long as
  // they are enough, a call costs no wake-up.
  const std::size_t coming = workers_.size() - running_ - parked_.size();
  if (queue_.size() <= coming) return true;
  // The worker parked last is the one most likely still in the caches.
  if (!parked_.empty()) {
    Worker* worker = parked_.back();
    parked_.pop_back();
    hold.unlock();
    worker->wake.release();
    return true;
  }
  if (workers_.size() < max_workers_) {
    auto worker = std::make_unique<Worker>();
    try {
      worker->thread = std::thread(&WorkerPool::Work, this, worker.get());
    } catch (const std::system_error&) {
      // The workers there are will get to the call; with none, it is not taken.
      if (!workers_.empty()) return true;
      task = std::move(queue_.back());
      queue_.pop_back();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      throw;
    }
    workers_.push_back(std::move(worker));
  }
  return true;
}

bool WorkerPool::Close(std::deque<CallTask>* queued) {
  std::vector<Worker*> parked;
  bool idle = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    idle = !closed_ && running_ == 0;
    closed_ = true;
    queued->swap(queue_);
    parked.swap(parked_);
  }
  for (Worker* worker : parked) worker->wake.release();
  return idle;
}

void WorkerPool::Join() {
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    workers.swap(workers_);
  }
  for (const auto& worker : workers) worker->thread.join();
}

void WorkerPool::Work(Worker* self) {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      ++running_;
      {
        CallTask task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        hold.unlock();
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
    if (closed_) return;
    // Calls often come in trains (a fan-out, a caller waiting on each
    // answer): a short look for the next one saves parking and waking.
    hold.unlock();
    for (int i = 0; i < kLooksBeforeParking && queued_.load(std::memory_order_relaxed) == 0; ++i) {
      std::this_thread::yield();
    }
    hold.lock();
    if (!queue_.empty() || closed_) continue;
    parked_.push_back(self);
    hold.unlock();
    self->wake.acquire();
    hold.lock();
  }
}

}  // namespace zylruntime
