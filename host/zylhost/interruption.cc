// A thread of its own takes the signals with sigwait: no handler runs inside
// some other thread's call, and it may lock and notify as any thread may.
#include "host/zylhost/interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace zylhost {

namespace {

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

Interruption::Interruption(std::timed_mutex& output_lock) : output_lock_(output_lock) {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { WaitForSignals(); });
}

Interruption::~Interruption() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  // Wakes the thread from sigwait, if it is still there; it sees closing_.
  // SIGTERM is blocked in every thread, so this ends no thread: sigwait takes it.
  pthread_kill(thread_.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  thread_.join();
}

int Interruption::signal() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return signal_;
}

void Interruption::Watch(std::shared_ptr<CallRecorder> call) {
  std::lock_guard<std::mutex> hold(mutex_);
  watched_ = std::move(call);
  if (signal_ != 0 && watched_) watched_->Cut();
}

bool Interruption::Sleep(int ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  return !changed_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return signal_ != 0; });
}

void Interruption::WaitForSignals() {
  // Named, so that a debugger (and a test) can see that signals are taken now.
  pthread_setname_np(pthread_self(), kThreadName);
  const sigset_t set = Signals();
  int number = 0;
  while (sigwait(&set, &number) != 0) {
  }
  std::unique_lock<std::mutex> hold(mutex_);
  if (closing_) return;
  signal_ = number;
  if (watched_) watched_->Cut();
  changed_.notify_all();
  if (changed_.wait_for(hold, kExitGrace, [this] { return closing_; })) return;
  // The program did not end in time: a function ignores its interruption, or
  // the nodes cannot stop. End without them, but not inside an answer line.
  (void)output_lock_.try_lock_for(std::chrono::milliseconds(50));
  _exit(128 + number);
}

}  // namespace zylhost
