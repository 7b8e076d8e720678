// SIGINT and SIGTERM while zylhost makes calls: the call waited for is cut
// (its channel reads as interrupted, its wait ends, it shows as "none"), and
// zylhost ends with 128 + the signal's number within a second, even when a
// function takes no notice of the interruption.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "host/zylhost/call_recorder.h"

namespace zylhost {

class Interruption {
 public:
  // How long after the signal zylhost waits for the cut call to return.
  static constexpr std::chrono::milliseconds kCallGrace{500};
  // How long after the signal zylhost lives at most.
  static constexpr std::chrono::milliseconds kExitGrace{900};
  // The name of the thread that takes the signals, once they are blocked.
  static constexpr char kThreadName[] = "zylhost-signals";

  // Blocks SIGINT and SIGTERM in this thread, and so in every thread started
  // after, and waits for them on a thread of its own. REQUIRES: no other
  // thread started yet. `output_lock` is taken before a forced exit, so that
  // no answer line is cut in half.
  explicit Interruption(std::timed_mutex& output_lock);
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;
  // Ends the waiting thread; a forced exit no longer comes.
  ~Interruption();

  // The signal that came, 0 before one came.
  int signal() const;
  int ExitStatus() const { return 128 + signal(); }

  // The call now waited for, cut by a signal (at once if one came already);
  // null: none.
  void Watch(std::shared_ptr<CallRecorder> call);

  // Waits `ms` milliseconds, less when a signal comes; false when one came.
  bool Sleep(int ms);

 private:
  void WaitForSignals();

  std::timed_mutex& output_lock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int signal_ = 0;                         // guarded by mutex_
  bool closing_ = false;                   // guarded by mutex_
  std::shared_ptr<CallRecorder> watched_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace zylhost
