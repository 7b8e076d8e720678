// The node network's costs, each against a baseline measured in the same run:
// a call's round trip to another node against a direct OnCall and against the
// floor of any cross-thread round trip (a ping-pong over a mutex and condition
// variable); a fan-out's cost per element against that round trip; a
// CPU-bound fan-out over a pool as large as the machine against the same work
// in one thread, and on one plain thread per core (the machine's ceiling);
// and how late a cron job's calls start. Linked with jemalloc, as zylhost is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OZKernel.h"
#include "functions/records.h"
#include "functions/workloads.h"
#include "ratio_report.h"
#include "zylruntime/module_functions.h"
#include "zylruntime/network.h"
#include "zylruntime/spin_wait.h"

namespace {

constexpr int kFanOutElements = 10000;
constexpr int kFanOutWorkers = 4;

std::unique_ptr<zylruntime::Network> MakeNetwork(const std::string& pool, int nodes,
                                                 zylruntime::TraceHook trace = nullptr) {
  std::string error;
  auto network = zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                             zylruntime::ModuleFunctions(), &error);
  if (!network) {
    std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
    std::exit(1);
  }
  if (trace) network->SetTraceHook(std::move(trace));
  network->AddNode("main", "main");
  for (int i = 1; i <= nodes; ++i) network->AddNode(pool + "-" + std::to_string(i), pool);
  return network;
}

ZYL::Parameters Record(const std::string& json) {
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
    if (!zylruntime::SpinUntil([this] { return set_.load(std::memory_order_acquire); })) {
      std::unique_lock<std::mutex> hold(mutex_);
      parking_.store(true);
      changed_.wait(hold, [this] { return set_.load(); });
      parking_.store(false);
    }
    set_.store(false, std::memory_order_relaxed);
  }

 private:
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
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Reports "cpu_us": process CPU time per iteration, over `per` units of it.
void CountCpuMicroseconds(benchmark::State& state, double cpu_seconds, int per) {
  state.counters["cpu_us"] =
      benchmark::Counter(cpu_seconds * 1e6 / per, benchmark::Counter::kAvgIterations);
}

// The floor: one round trip between two threads, woken in turn.
void BM_PingPongFloor(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable ping;
  std::condition_variable pong;
  int turn = 0;  // 1: the partner's, 2: back to us, -1: stop
  std::thread partner([&] {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      ping.wait(hold, [&] { return turn != 0 && turn != 2; });
      if (turn < 0) return;
      turn = 2;
      pong.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> hold(mutex);
    turn = 1;
    ping.notify_one();
    pong.wait(hold, [&] { return turn == 2; });
    turn = 0;
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    turn = -1;
  }
  ping.notify_one();
  partner.join();
}
BENCHMARK(BM_PingPongFloor)->UseRealTime();

void BM_DirectOnCall(benchmark::State& state) {
  ZYL::EchoParameters echo;
  const ZYL::Parameters inputs;
  auto sink = std::make_shared<AnswerSink>();
  for (auto _ : state) {
    ZYL::Channel channel = zylplatform::MakeChannel(sink);
    benchmark::DoNotOptimize(echo.OnCall(inputs, channel));
  }
}
BENCHMARK(BM_DirectOnCall);

// zylEchoParameters on another node, until its continuation has run.
void BM_CallRoundTrip(benchmark::State& state) {
  auto network = MakeNetwork("b", 1);
  ZYL::Node* caller = network->FindNode("main");
  OZ::NodeId callee;
  network->FindNode("b-1")->SelectMyself(callee, OZ::SelectOptions());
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
    if (caller->Call(callee, function, 2, inputs, callbacks, options) != 0) {
      state.SkipWithError("call refused");
      break;
    }
    answered.WaitAndReset();
  }
  CountCpuMicroseconds(state, ProcessCpuSeconds() - cpu_start, 1);
  network->Shutdown();
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

// zylApplyForEach of empty echo elements over a pool of four, answered; the
// time reported is per element.
void BM_FanOutPerElement(benchmark::State& state) {
  auto network = MakeNetwork("workers", kFanOutWorkers);
  std::string elements;
  for (int i = 0; i < kFanOutElements; ++i) elements += i == 0 ? "{}" : ",{}";
  const ZYL::Parameters inputs = Record(
      R"({"function":"zylEchoParameters","pool":"workers","version":2,"timeout":1000,"inputs":[)" +
      elements + "]}");
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    auto sink = std::make_shared<AnswerSink>();
    const auto start = std::chrono::steady_clock::now();
    network->Invoke("main", "zylApplyForEach", 1, inputs, sink);
    sink->done.WaitAndReset();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / kFanOutElements);
  }
  CountCpuMicroseconds(state, ProcessCpuSeconds() - cpu_start, kFanOutElements);
  network->Shutdown();
}
// The iterations are fixed: each one is ten thousand elements long.
BENCHMARK(BM_FanOutPerElement)->UseManualTime()->Iterations(20);

// A Fibonacci run of a few milliseconds, four per core.
int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

const std::string& FibonacciElement() {
  static const std::string element = [] {
    // Calibrated once: about 3 ms of work per element on this machine.
    ZYL::Fibonacci fibonacci;
    auto sink = std::make_shared<AnswerSink>();
    const ZYL::Parameters probe = Record(R"({"nbElem":128,"nbRun":2000})");
    const auto start = std::chrono::steady_clock::now();
    ZYL::Channel channel = zylplatform::MakeChannel(sink);
    fibonacci.OnCall(probe, channel);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const long runs = std::max(1L, static_cast<long>(2000 * 0.003 / took.count()));
    return R"({"nbElem":128,"nbRun":)" + std::to_string(runs) + "}";
  }();
  return element;
}

void BM_FibonacciSerial(benchmark::State& state) {
  ZYL::Fibonacci fibonacci;
  auto sink = std::make_shared<AnswerSink>();
  const ZYL::Parameters element = Record(FibonacciElement());
  for (auto _ : state) {
    for (int i = 0; i < 4 * Cores(); ++i) {
      ZYL::Channel channel = zylplatform::MakeChannel(sink);
      fibonacci.OnCall(element, channel);
    }
  }
}
BENCHMARK(BM_FibonacciSerial)->UseRealTime()->Unit(benchmark::kMillisecond);

// The machine's own ceiling: the same work on one plain thread per core.
void BM_FibonacciThreads(benchmark::State& state) {
  const ZYL::Parameters element = Record(FibonacciElement());
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(Cores());
    for (int t = 0; t < Cores(); ++t) {
      threads.emplace_back([&element] {
        ZYL::Fibonacci fibonacci;
        auto sink = std::make_shared<AnswerSink>();
        for (int i = 0; i < 4; ++i) {
          ZYL::Channel channel = zylplatform::MakeChannel(sink);
          fibonacci.OnCall(element, channel);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
}
BENCHMARK(BM_FibonacciThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FibonacciFanOut(benchmark::State& state) {
  auto network = MakeNetwork("cpu", Cores());
  std::string elements;
  for (int i = 0; i < 4 * Cores(); ++i) elements += (i == 0 ? "" : ",") + FibonacciElement();
  const ZYL::Parameters inputs =
      Record(R"({"function":"zylFibonacci","pool":"cpu","version":1,"timeout":1000,"inputs":[)" +
             elements + "]}");
  for (auto _ : state) {
    auto sink = std::make_shared<AnswerSink>();
    network->Invoke("main", "zylApplyForEach", 1, inputs, sink);
    sink->done.WaitAndReset();
  }
  network->Shutdown();
}
BENCHMARK(BM_FibonacciFanOut)->UseRealTime()->Unit(benchmark::kMillisecond);

// A job calling every second: how much later than its due time its calls
// start, at most (the time reported), over a few calls. Its tick is 100 ms;
// the aim is the tick plus 20 ms.
void BM_CronLateness(benchmark::State& state) {
  constexpr std::size_t kCalls = 6;
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<double> starts;
  auto network = MakeNetwork("none", 0, [&](const zylruntime::CallTrace& call) {
    if (call.function != "zylIncrement") return;
    std::lock_guard<std::mutex> hold(mutex);
    starts.push_back(OZ::getCurrentTime());
    heard.notify_all();
  });
  for (auto _ : state) {
    starts.clear();
    network->Invoke(
        "main", "zylStartCron", 1,
        Record(
            R"({"cronJobName":"late","function":"zylIncrement","version":1,"delayInSeconds":1})"),
        std::make_shared<AnswerSink>());
    std::unique_lock<std::mutex> hold(mutex);
    heard.wait(hold, [&] { return starts.size() >= kCalls; });
    double latest = 0.0;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      latest = std::max(latest, starts[i] - starts[i - 1] - 1.0);
    }
    state.SetIterationTime(latest);
    state.counters["aim_ms"] = 120;
  }
  network->Shutdown();
}
BENCHMARK(BM_CronLateness)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string cores = std::to_string(Cores());
  const std::string speedup_aim = std::to_string(1.0 / (0.8 * Cores())).substr(0, 5);
  return zylbench::RunAndReport(
      argc, argv,
      {{"call round trip / ping-pong floor (aim <= 1.5)", "BM_CallRoundTrip", {"BM_PingPongFloor"}},
       {"call round trip / direct OnCall", "BM_CallRoundTrip", {"BM_DirectOnCall"}},
       {"fan-out per element / call round trip", "BM_FanOutPerElement", {"BM_CallRoundTrip"}},
       {"CPU-bound fan-out / serial (aim <= " + speedup_aim + ": 0.8 x " + cores + " cores)",
        "BM_FibonacciFanOut",
        {"BM_FibonacciSerial"}},
       {"CPU-bound fan-out / plain threads, one per core",
        "BM_FibonacciFanOut",
        {"BM_FibonacciThreads"}},
       {"plain threads / serial: the machine's ceiling",
        "BM_FibonacciThreads",
        {"BM_FibonacciSerial"}}});
}
