// The node network's costs, each against a baseline measured in the same run:
// a call's round trip to another node against a direct OnCall and against the
// floor of a round trip between threads that park (a ping-pong over a mutex
// and condition variable); a fan-out's cost per element; a CPU-bound fan-out
// over a pool as large as the machine against the same work on one plain
// thread per core; what a line of `zylhost run` costs and what an idle one
// burns; and how late a cron job's calls start. The round trip, the fan-out
// and the idle run also report their process CPU time ("cpu_us", "cpu_percent").
// Linked with jemalloc, as zylhost is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "OZKernel.h"
#include "bench_sync.h"
#include "functions/records.h"
#include "functions/workloads.h"
#include "module/function_table.h"
#include "ratio_report.h"
#include "zylruntime/function_names.h"
#include "zylruntime/network.h"
#include "zylruntime/spin_wait.h"

namespace {

using zylbench::AnswerSink;
using zylbench::CountCpuMicroseconds;
using zylbench::ProcessCpuSeconds;
using zylbench::Record;
using zylbench::Signal;

constexpr int kFanOutElements = 10000;
constexpr int kFanOutWorkers = 4;

std::unique_ptr<zylruntime::Network> MakeNetwork(const std::string& pool, int nodes,
                                                 zylruntime::TraceHook trace = nullptr) {
  std::string error;
  auto network =
      zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                  zylruntime::FunctionNames(zylmodule::kFunctionTable), &error);
  if (!network) {
    std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
    std::exit(1);
  }
  if (trace) network->SetTraceHook(std::move(trace));
  network->AddNode("main", "main");
  for (int i = 1; i <= nodes; ++i) network->AddNode(pool + "-" + std::to_string(i), pool);
  return network;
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
  zylbench::CallRoundTrips(state, *caller, callee);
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

// zylhost itself, run on a script file; its standard output is discarded.
class ZylhostRun {
 public:
  struct Took {
    double seconds;      // wall time
    double cpu_seconds;  // the process's user and system time
  };
  ZylhostRun()
      : dir_(std::filesystem::temp_directory_path() /
             ("zyl_network_bench_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~ZylhostRun() { std::filesystem::remove_all(dir_); }

  // Writes `lines` into the script named `name`; its path.
  std::string Script(const std::string& name, const std::string& line, int lines) {
    const std::string path = (dir_ / name).string();
    std::ofstream script(path);
    for (int i = 0; i < lines; ++i) script << line << '\n';
    return path;
  }
  // Runs `zylhost run SCRIPT`; false when it did not exit 0.
  bool Run(const std::string& script, Took* took) {
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "'" ZYL_ZYLHOST_PATH "' run '" + script + "' >/dev/null";
    const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe)
    took->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    took->cpu_seconds = Seconds(after.ru_utime) + Seconds(after.ru_stime) -
                        Seconds(before.ru_utime) - Seconds(before.ru_stime);
    return status == 0;
  }
  // Runs two scripts in turn; false, with the benchmark told, when one fails.
  bool RunBoth(benchmark::State& state, const std::string& first, Took* first_took,
               const std::string& second, Took* second_took) {
    if (Run(first, first_took) && Run(second, second_took)) return true;
    state.SkipWithError("zylhost run failed");
    return false;
  }

 private:
  static double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  }
  const std::filesystem::path dir_;
};

// What one more line of a `zylhost run` script costs: the difference of a
// long script and a short one, so that the process's start and end drop out.
// Each line calls zylEchoParameters on "main" and prints its answer.
void BM_ZylhostRunPerLine(benchmark::State& state) {
  constexpr int kShort = 1000;
  constexpr int kLong = 21000;
  ZylhostRun zylhost;
  const std::string line = R"({"call":"zylEchoParameters","args":{"a":1}})";
  const std::string short_script = zylhost.Script("short", line, kShort);
  const std::string long_script = zylhost.Script("long", line, kLong);
  for (auto _ : state) {
    ZylhostRun::Took short_run{};
    ZylhostRun::Took long_run{};
    if (!zylhost.RunBoth(state, short_script, &short_run, long_script, &long_run)) break;
    state.SetIterationTime((long_run.seconds - short_run.seconds) / (kLong - kShort));
  }
}
BENCHMARK(BM_ZylhostRunPerLine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

// An idle `zylhost run`: a script that sleeps two seconds. The time reported
// is the run's; "cpu_percent" is its CPU time in percent of it (aim: under
// 1), "idle_cpu_percent" the same less that of a run that does not sleep:
// what the sleep itself burns.
void BM_ZylhostIdle(benchmark::State& state) {
  ZylhostRun zylhost;
  const std::string idle = zylhost.Script("idle", R"({"sleep":2000})", 1);
  const std::string brief = zylhost.Script("brief", R"({"sleep":0})", 1);
  for (auto _ : state) {
    ZylhostRun::Took idle_run{};
    ZylhostRun::Took brief_run{};
    if (!zylhost.RunBoth(state, idle, &idle_run, brief, &brief_run)) break;
    state.SetIterationTime(idle_run.seconds);
    state.counters["cpu_percent"] = 100.0 * idle_run.cpu_seconds / idle_run.seconds;
    state.counters["idle_cpu_percent"] =
        100.0 * (idle_run.cpu_seconds - brief_run.cpu_seconds) / idle_run.seconds;
  }
}
BENCHMARK(BM_ZylhostIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A job calling every second: how much later than its due time its calls
// start, at most (the time reported), over a few calls. The scheduler sleeps
// until the job is due, so the aim, 20 ms, is only a busy machine's wake-up.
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
    state.counters["aim_ms"] = 20;
  }
  network->Shutdown();
}
BENCHMARK(BM_CronLateness)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zylbench::RunAndReport(
      argc, argv,
      {{"call round trip / ping-pong floor (aim <= 0.1)", "BM_CallRoundTrip", {"BM_PingPongFloor"}},
       {"call round trip / direct OnCall", "BM_CallRoundTrip", {"BM_DirectOnCall"}},
       {"fan-out per element / call round trip", "BM_FanOutPerElement", {"BM_CallRoundTrip"}},
       {"CPU-bound fan-out / plain threads, one per core (aim <= 1.1)",
        "BM_FibonacciFanOut",
        {"BM_FibonacciThreads"}},
       {"plain threads / serial: the machine's ceiling",
        "BM_FibonacciThreads",
        {"BM_FibonacciSerial"}}});
}
