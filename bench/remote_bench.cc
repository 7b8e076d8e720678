// The network across processes on a loopback nats-server: a remote call's
// round trip against a plain request and reply between two processes in the
// same run, a record of several messages there and back, and a fan-out over
// eight remote nodes in two processes. With --paired, remote calls against
// requests written directly on libnats in paired rounds instead.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZYLCommandBinder.h"
#include "bench_sync.h"
#include "module/function_table.h"
#include "paired_rounds.h"
#include "ratio_report.h"
#include "raw_nats.h"
#include "remote/nats_connection.h"
#include "support/nats_test_server.h"
#include "zylruntime/function_names.h"
#include "zylruntime/network.h"

namespace {

using zylbench::AnswerSink;
using zylbench::Record;
using zylbench::Signal;

constexpr int kFanOutElements = 4000;

zylruntime::RemoteOptions Options(const std::string& url, const std::string& host, bool serve) {
  zylruntime::RemoteOptions options;
  options.urls = {url};
  options.host = host;
  options.serve = serve;
  return options;
}

// Everything the benchmarks share: the server and the processes that serve.
struct Setup {
  std::unique_ptr<zylnettest::NatsTestServer> server;
  std::vector<pid_t> children;
  ~Setup() {
    for (const pid_t child : children) kill(child, SIGTERM);
    for (const pid_t child : children) waitpid(child, nullptr, 0);
  }
};
Setup* setup = nullptr;

// A child process until SIGTERM: `serve` runs in it, with the signal blocked
// so that it only ends the wait.
template <class Serve>
pid_t Child(Serve serve) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  serve(stop);
  _exit(0);
}

void ServeHost(const std::string& host, int fan_nodes, bool round_trip_node) {
  setup->children.push_back(Child([&](const sigset_t& stop) {
    std::string error;
    auto network = zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                               zylruntime::FunctionNames(zylmodule::kFunctionTable),
                                               Options(setup->server->url(), host, true), &error);
    if (!network) _exit(1);
    if (round_trip_node) network->AddNode("rt-1", "rt");
    for (int i = 1; i <= fan_nodes; ++i) network->AddNode("fan-" + std::to_string(i), "fan");
    int signal = 0;
    sigwait(&stop, &signal);
    network->Shutdown();
  }));
}

// Answers every request on "bench.echo" with its own data, at once.
void ServeEcho() {
  setup->children.push_back(Child([](const sigset_t& stop) {
    std::string error;
    auto connection = zylruntime::remote::NatsConnection::Connect(
        Options(setup->server->url(), "echo", false), "echo", &error);
    if (!connection) _exit(1);
    auto* raw = connection.get();
    connection->Subscribe(
        "bench.echo",
        [raw](const zylruntime::remote::InMessage& message) {
          raw->Publish({std::string(message.reply), {}, {}, std::string(message.data)});
        },
        &error);
    int signal = 0;
    sigwait(&stop, &signal);
  }));
}

// Answers every request on "bench.raw" with its own data, on libnats alone.
void ServeRawEcho() {
  setup->children.push_back(Child([](const sigset_t& stop) {
    natsConnection* connection = zylbench::RawConnect(setup->server->url());
    if (connection == nullptr || !zylbench::RawServeEcho(connection, "bench.raw")) _exit(1);
    int signal = 0;
    sigwait(&stop, &signal);
    natsConnection_Destroy(connection);
  }));
}

// A request and its reply between two processes through the server: the
// floor under any remote call.
void BM_RawRequestReply(benchmark::State& state) {
  std::string error;
  auto connection = zylruntime::remote::NatsConnection::Connect(
      Options(setup->server->url(), "raw", false), "raw", &error);
  Signal replied;
  connection->Subscribe(
      "bench.reply", [&replied](const zylruntime::remote::InMessage&) { replied.Set(); }, &error);
  connection->Flush(2000);
  const zylruntime::remote::OutMessage request{"bench.echo", "bench.reply", {}, "{}"};
  for (auto _ : state) {
    if (!connection->Publish(request)) {
      state.SkipWithError("publish refused");
      break;
    }
    replied.WaitAndReset();
  }
  connection->Close();
}
BENCHMARK(BM_RawRequestReply)->UseRealTime();

std::unique_ptr<zylruntime::Network> Caller() {
  std::string error;
  auto network = zylruntime::Network::Create(
      ZYL_MODULE_PATH, "ZYLUtilities", zylruntime::FunctionNames(zylmodule::kFunctionTable),
      Options(setup->server->url(), "caller", false), &error);
  network->AddNode("main", "main");
  return network;
}

// zylEchoParameters on a node of another process, until its continuation ran.
void BM_RemoteRoundTrip(benchmark::State& state) {
  auto network = Caller();
  ZYL::Node* caller = network->FindNode("main");
  OZ::NodeId callee;
  caller->Select(VelUnicodeString("rt"), callee, OZ::Criterion::Timeout(10000));
  zylbench::CallRoundTrips(state, *caller, callee);
  network->Shutdown();
}
BENCHMARK(BM_RemoteRoundTrip)->UseRealTime();

// A record of 3 MB to a node of another process and back, as a host's own
// call: several messages each way at the server's 1 MiB.
void BM_RemoteRoundTrip3MB(benchmark::State& state) {
  auto network = Caller();
  network->WaitForRemoteNode("benchA/rt-1", 10000);
  ZYL::Parameters record;
  record.WriteString("text", std::string(std::size_t{3} << 20U, 'x'));
  for (auto _ : state) {
    auto sink = std::make_shared<AnswerSink>();
    network->Invoke("benchA/rt-1", "zylEchoParameters", 2, record, sink);
    sink->done.WaitAndReset();
    // A zylError's record is not the echo: only a success holds "text".
    if (!sink->record.HasProperty("text")) {
      state.SkipWithError("not answered with the record");
      break;
    }
  }
  network->Shutdown();
}
BENCHMARK(BM_RemoteRoundTrip3MB)->UseRealTime()->Iterations(20);

// zylApplyForEach of empty echo elements over pool "fan", answered; the time
// reported is per element.
void FanOutPerElement(benchmark::State& state, zylruntime::Network& network) {
  std::string elements;
  for (int i = 0; i < kFanOutElements; ++i) elements += i == 0 ? "{}" : ",{}";
  const ZYL::Parameters inputs = Record(
      R"({"function":"zylEchoParameters","pool":"fan","version":2,"timeout":1000,"inputs":[)" +
      elements + "]}");
  for (auto _ : state) {
    auto sink = std::make_shared<AnswerSink>();
    const auto start = std::chrono::steady_clock::now();
    network.Invoke("main", "zylApplyForEach", 1, inputs, sink);
    sink->done.WaitAndReset();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / kFanOutElements);
  }
}

// The fan-out over eight nodes in two other processes.
void BM_RemoteFanOutPerElement(benchmark::State& state) {
  auto network = Caller();
  for (int i = 1; i <= 4; ++i) {
    network->WaitForRemoteNode("benchA/fan-" + std::to_string(i), 10000);
    network->WaitForRemoteNode("benchB/fan-" + std::to_string(i), 10000);
  }
  FanOutPerElement(state, *network);
  if (network->GetRemoteStats().answers == 0) state.SkipWithError("no remote answer");
  network->Shutdown();
}
BENCHMARK(BM_RemoteFanOutPerElement)->UseManualTime()->Iterations(10);

// The same fan-out in one process, over eight local nodes: what crossing
// processes costs per element.
void BM_LocalFanOutPerElement(benchmark::State& state) {
  std::string error;
  auto network =
      zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                  zylruntime::FunctionNames(zylmodule::kFunctionTable), &error);
  network->AddNode("main", "main");
  for (int i = 1; i <= 8; ++i) network->AddNode("fan-" + std::to_string(i), "fan");
  FanOutPerElement(state, *network);
  network->Shutdown();
}
BENCHMARK(BM_LocalFanOutPerElement)->UseManualTime()->Iterations(10);

// Keeps `window` calls in flight until `total` were answered: `send` starts
// one, `answered` counts those answered, `wait` waits for the next.
template <class Send, class Answered, class Wait>
bool Windowed(int total, int window, Send send, Answered answered, Wait wait) {
  const std::uint64_t base = answered();
  int sent = 0;
  while (answered() - base < static_cast<std::uint64_t>(total)) {
    while (sent < total && static_cast<std::uint64_t>(sent) - (answered() - base) <
                               static_cast<std::uint64_t>(window)) {
      if (!send()) return false;
      ++sent;
    }
    wait();
  }
  return true;
}

// One caller node's calls of zylEchoParameters on `callee`, counted.
class RemoteCaller {
 public:
  RemoteCaller(ZYL::Node& node, OZ::NodeId callee) : node_(node), callee_(std::move(callee)) {}
  bool Send() { return node_.Call(callee_, function_, 2, inputs_, callbacks_, options_) == 0; }
  std::uint64_t answered() const { return answered_.load(std::memory_order_acquire); }
  zylbench::Signal signal;

 private:
  ZYL::Node& node_;
  const OZ::NodeId callee_;
  std::atomic<std::uint64_t> answered_{0};
  const ZYL::Continuation done_ = [this](const ZYL::Parameters&) {
    answered_.fetch_add(1, std::memory_order_release);
    signal.Set();
    return 0L;
  };
  const ZYL::Callbacks callbacks_{ZYL::OnSuccess(done_), ZYL::OnError(done_)};
  const ZYL::CallOptions options_{OZ::Interruption::none, OZ::TraceContext::none, false};
  const VelUnicodeString function_{"zylEchoParameters"};
  const ZYL::Parameters inputs_;
};

// Runs `each(i)` on `count` threads at once and waits for them.
template <class Each>
void OnThreads(int count, Each each) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&each, i] { each(i); });
  for (std::thread& thread : threads) thread.join();
}

bool Chosen(const std::string& only, const char* section) {
  return only.empty() || only == section;
}

// Remote calls against requests written directly on libnats to the same
// server, in paired rounds: one at a time, a window of them from one
// caller and from four, and the fan-out over eight nodes in two processes;
// `only` names one of them (round, one, four, fan), or is empty for all.
int RunPaired(int rounds, const std::string& only) {
  std::string error;
  auto network = zylruntime::Network::Create(
      ZYL_MODULE_PATH, "ZYLUtilities", zylruntime::FunctionNames(zylmodule::kFunctionTable),
      Options(setup->server->url(), "caller", false), &error);
  if (!network) return 1;
  constexpr int kCallers = 4;
  std::vector<ZYL::Node*> nodes;
  for (int i = 0; i < kCallers; ++i) {
    network->AddNode("main-" + std::to_string(i), "main");
    nodes.push_back(network->FindNode("main-" + std::to_string(i)));
  }
  network->AddNode("main", "main");
  for (int i = 1; i <= 4; ++i) {
    network->WaitForRemoteNode("benchA/fan-" + std::to_string(i), 10000);
    network->WaitForRemoteNode("benchB/fan-" + std::to_string(i), 10000);
  }
  OZ::NodeId callee;
  nodes[0]->Select(VelUnicodeString("rt"), callee, OZ::Criterion::Timeout(10000));
  std::vector<std::unique_ptr<RemoteCaller>> remote;
  for (ZYL::Node* node : nodes) remote.push_back(std::make_unique<RemoteCaller>(*node, callee));

  natsConnection* connection = zylbench::RawConnect(setup->server->url());
  if (connection == nullptr) return 1;
  std::vector<std::unique_ptr<zylbench::RawCaller>> raw;
  for (int i = 0; i < kCallers; ++i)
    raw.push_back(std::make_unique<zylbench::RawCaller>(connection, "bench.raw"));

  // What the process spends meanwhile, in every round of both sides alike.
  const double idle_start = zylbench::ProcessCpuMicroseconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("this process at rest: %.1f us of CPU per second\n",
              zylbench::ProcessCpuMicroseconds() - idle_start);
  for (int i = 0; i < 3; ++i) {
    const zylbench::Cost raw_alone = zylbench::Measure(
        [&] {
          for (int j = 0; j < 400; ++j) raw[0]->Request();
        },
        400);
    std::printf("libnats request alone: %.1f us, CPU %.1f us\n", raw_alone.wall_us,
                raw_alone.cpu_us);
  }
  constexpr int kSequential = 400;
  constexpr int kWindowed = 2000;
  constexpr int kWindow = 16;
  const auto windowed = [&](auto& callers, int count, int window) {
    OnThreads(count, [&](int i) {
      auto& caller = *callers[i];
      Windowed(
          kWindowed, window, [&] { return caller.Send(); }, [&] { return caller.answered(); },
          [&] { caller.signal.WaitAndReset(); });
    });
  };
  std::printf("remote calls / libnats request-reply, same server, same run\n");
  // One at a time, both wait parked (a client's own request does not spin).
  const auto one_at_a_time = [&] {
    for (int i = 0; i < kSequential; ++i) {
      const std::uint64_t before = remote[0]->answered();
      remote[0]->Send();
      while (remote[0]->answered() == before) remote[0]->signal.WaitParkedAndReset();
    }
  };
  const auto raw_one_at_a_time = [&] {
    for (int i = 0; i < kSequential; ++i) raw[0]->Request();
  };
  if (Chosen(only, "round"))
    zylbench::Report("round trip, one call at a time",
                     zylbench::RunPaired(rounds, kSequential, one_at_a_time, raw_one_at_a_time));
  if (Chosen(only, "one"))
    zylbench::Report("one caller, 16 in flight (wall per call: 1 / calls per second)",
                     zylbench::RunPaired(
                         rounds, kWindowed, [&] { windowed(remote, 1, kWindow); },
                         [&] { windowed(raw, 1, kWindow); }));
  if (Chosen(only, "four"))
    zylbench::Report("four callers, 16 in flight each",
                     zylbench::RunPaired(
                         rounds, kCallers * kWindowed, [&] { windowed(remote, kCallers, kWindow); },
                         [&] { windowed(raw, kCallers, kWindow); }));

  constexpr int kElements = 2000;
  std::string elements;
  for (int i = 0; i < kElements; ++i) elements += i == 0 ? "{}" : ",{}";
  const ZYL::Parameters inputs = Record(
      R"({"function":"zylEchoParameters","pool":"fan","version":2,"timeout":1000,"inputs":[)" +
      elements + "]}");
  if (Chosen(only, "fan"))
    zylbench::Report("fan-out over 8 nodes in 2 processes, per element / raw, 64 in flight",
                     zylbench::RunPaired(
                         rounds, kElements,
                         [&] {
                           auto sink = std::make_shared<AnswerSink>();
                           network->Invoke("main", "zylApplyForEach", 1, inputs, sink);
                           sink->done.WaitAndReset();
                         },
                         [&] {
                           Windowed(
                               kElements, 64, [&] { return raw[0]->Send(); },
                               [&] { return raw[0]->answered(); },
                               [&] { raw[0]->signal.WaitAndReset(); });
                         }));
  const zylruntime::RemoteStats stats = network->GetRemoteStats();
  std::printf("answers %llu, gone %llu, deadlines %llu\n",
              static_cast<unsigned long long>(stats.answers),
              static_cast<unsigned long long>(stats.gone),
              static_cast<unsigned long long>(stats.deadlines));
  raw.clear();
  network->Shutdown();
  natsConnection_Destroy(connection);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Setup shared;
  setup = &shared;
  // The children are forked before this process has any thread.
  shared.server = std::make_unique<zylnettest::NatsTestServer>();
  ServeEcho();
  ServeRawEcho();
  ServeHost("benchA", 4, true);
  ServeHost("benchB", 4, false);
  // --paired[=ROUNDS] [--only=SECTION]
  int rounds = 0;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--paired", 0) == 0)
      rounds = argument.size() > 9 ? std::stoi(argument.substr(9)) : 15;
    if (argument.rfind("--only=", 0) == 0) only = argument.substr(7);
  }
  if (rounds > 0) return RunPaired(rounds, only);
  return zylbench::RunAndReport(argc, argv,
                                {{"remote round trip / raw request-reply (aim <= 1.5)",
                                  "BM_RemoteRoundTrip",
                                  {"BM_RawRequestReply"}},
                                 {"remote fan-out per element / local fan-out",
                                  "BM_RemoteFanOutPerElement",
                                  {"BM_LocalFanOutPerElement"}}});
}
