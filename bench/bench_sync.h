// What the network benchmarks share: a flag set from another thread, a sink
// that keeps a host call's answer, records from JSON text, CPU time, and
// round trips of calls between nodes.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "VelUnicodeString.h"
#include "zyl/node.h"
#include "zyl/parameters.h"
#include "zylplatform/channel_sink.h"
#include "zylruntime/spin_wait.h"

namespace zylbench {

inline ZYL::Parameters Record(const std::string& json) {
  ZYL::Parameters record;
  record.ImportFromUtf8(json);
  return record;
}

// One flag to wait on, set from another thread. The waiter spins briefly
// before it parks, as a host waiting for an answer does; the setter takes the
// lock only when the waiter has parked or is about to.
class Signal {
 public:
  void Set() {
    set_.store(true);
    if (parking_.load()) {
      std::lock_guard<std::mutex> hold(mutex_);
      changed_.notify_one();
    }
  }
  void WaitAndReset() {
    if (!zylruntime::SpinUntil([this] { return set_.load(std::memory_order_acquire); })) Park();
    set_.store(false, std::memory_order_relaxed);
  }
  // Without the spin: as a client's own request waits.
  void WaitParkedAndReset() {
    if (!set_.load(std::memory_order_acquire)) Park();
    set_.store(false, std::memory_order_relaxed);
  }

 private:
  void Park() {
    std::unique_lock<std::mutex> hold(mutex_);
    parking_.store(true);
    changed_.wait(hold, [this] { return set_.load(); });
    parking_.store(false);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  // Sequentially consistent: of a setter and a parking waiter, at least one
  // sees the other's flag.
  std::atomic<bool> set_{false};
  std::atomic<bool> parking_{false};
};

// Keeps a call's answer and lets a thread wait for it.
class AnswerSink final : public zylplatform::ChannelSink {
 public:
  void OnAnswer(zylplatform::Answer answer) override {
    record = std::move(answer.record);
    done.Set();
  }
  long OnEvent(const VelUnicodeString&, const ZYL::Parameters&) override { return 0; }
  void OnReleasedUnanswered() override { done.Set(); }
  bool IsInterrupted() const override { return false; }
  Signal done;
  ZYL::Parameters record;
};

// CPU time of every thread of the process, idle spinning included.
inline double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Reports "cpu_us": process CPU time per iteration, over `per` units of it.
inline void CountCpuMicroseconds(benchmark::State& state, double cpu_seconds, int per) {
  state.counters["cpu_us"] =
      benchmark::Counter(cpu_seconds * 1e6 / per, benchmark::Counter::kAvgIterations);
}

// zylEchoParameters of an empty record on `callee`, one call at a time, each
// until its continuation has run; reports the CPU time per call.
inline void CallRoundTrips(benchmark::State& state, ZYL::Node& caller, const OZ::NodeId& callee) {
  Signal answered;
  const ZYL::Continuation done = [&answered](const ZYL::Parameters&) {
    answered.Set();
    return 0L;
  };
  const ZYL::Callbacks callbacks{ZYL::OnSuccess(done), ZYL::OnError(done)};
  const ZYL::CallOptions options(OZ::Interruption::none, OZ::TraceContext::none, false);
  const VelUnicodeString function("zylEchoParameters");
  const ZYL::Parameters inputs;
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    if (caller.Call(callee, function, 2, inputs, callbacks, options) != 0) {
      state.SkipWithError("call refused");
      break;
    }
    answered.WaitAndReset();
  }
  CountCpuMicroseconds(state, ProcessCpuSeconds() - cpu_start, 1);
}

}  // namespace zylbench
