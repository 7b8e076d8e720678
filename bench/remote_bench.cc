// The network across processes on a loopback nats-server: a remote call's
// round trip against a plain request and reply between two processes in the
// same run, a record of several messages there and back, and a fan-out over
// eight remote nodes in two processes.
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
#include <vector>

#include "ZYLCommandBinder.h"
#include "bench_sync.h"
#include "module/function_table.h"
#include "ratio_report.h"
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

}  // namespace

int main(int argc, char** argv) {
  Setup shared;
  setup = &shared;
  // The children are forked before this process has any thread.
  shared.server = std::make_unique<zylnettest::NatsTestServer>();
  ServeEcho();
  ServeHost("benchA", 4, true);
  ServeHost("benchB", 4, false);
  return zylbench::RunAndReport(argc, argv,
                                {{"remote round trip / raw request-reply (aim <= 1.5)",
                                  "BM_RemoteRoundTrip",
                                  {"BM_RawRequestReply"}},
                                 {"remote fan-out per element / local fan-out",
                                  "BM_RemoteFanOutPerElement",
                                  {"BM_LocalFanOutPerElement"}}});
}
