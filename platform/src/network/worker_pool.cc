// The worker threads of one node.
#include "network/worker_pool.h"

#include <utility>

namespace zylplatform {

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
  // Wake a sleeping worker only when none is already on its way: a burst of
  // calls then costs one wake-up, not one per call.
  if (waiting_ > wakeups_) {
    ++wakeups_;
    hold.unlock();
    wake_.notify_one();
    return true;
  }
  const std::size_t coming = threads_.size() - running_ - waiting_ + wakeups_;
  if (queue_.size() > coming && threads_.size() < max_workers_) {
    threads_.emplace_back(&WorkerPool::Work, this);
  }
  return true;
}

bool WorkerPool::Close(std::deque<CallTask>* queued) {
  std::lock_guard<std::mutex> hold(mutex_);
  const bool was_closed = closed_;
  closed_ = true;
  queued->swap(queue_);
  wake_.notify_all();
  return !was_closed && running_ == 0;
}

void WorkerPool::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      ++running_;
      {
        CallTask task = std::move(queue_.front());
        queue_.pop_front();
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
    ++waiting_;
    wake_.wait(hold);
    --waiting_;
    if (wakeups_ > 0) --wakeups_;
  }
}

}  // namespace zylplatform
