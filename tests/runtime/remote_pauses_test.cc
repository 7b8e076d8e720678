// A caller that was away: frozen by SIGSTOP while its callees answered, or
// cut off from its only server while they worked. It reads what waits for it
// before it judges any host, and still finds a host that died meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "support/program_process.h"

namespace {

using zylnettest::Record;
using zylnettest::Within;
using zylruntime::Network;
using zylruntime::RemoteOptions;
using zyltest::Count;

RemoteOptions Options(const std::string& url, const std::string& host, bool serve) {
  RemoteOptions options;
  options.urls = {url};
  options.host = host;
  options.serve = serve;
  options.heartbeat_ms = 100;  // expiry 300 ms, well inside the pauses below
  options.deadline_ms = 30000;
  return options;
}

std::unique_ptr<Network> MakeHost(const RemoteOptions& options, const std::string& pool,
                                  int nodes) {
  std::string error;
  auto network =
      Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                      zylruntime::FunctionNames(zylmodule::kFunctionTable), options, &error);
  if (!network) throw std::runtime_error(error);
  for (int i = 1; i <= nodes; ++i) network->AddNode(pool + "-" + std::to_string(i), pool);
  return network;
}

// Two callers frozen together for 3 s: one whose 1,000 calls were all
// answered meanwhile, one waiting on a host killed during the freeze.
TEST(RemotePauses, AFrozenCallerReadsItsAnswersAndStillFindsTheDead) {
  zylnettest::NatsTestServer server;
  const auto host_a = MakeHost(Options(server.url(), "hostA", true), "w", 4);
  zyltest::ProgramProcess host_b("zylhost",
                                 "--nats " + server.url() + " --host hostB --heartbeat 100 serve");
  ASSERT_TRUE(host_b.WaitForError("zylhost: serving", std::chrono::seconds(10)));

  constexpr int kElements = 1000;
  std::string inputs;
  for (int i = 0; i < kElements; ++i) inputs += std::string(i ? "," : "") + R"({"waitingTime":20})";
  const std::string common =
      "--nats " + server.url() + " --host hostC --heartbeat 100 --remote-deadline 30000 ";
  zyltest::ProgramProcess fan_out(
      "zylhost", common +
                     R"(call zylApplyForEach '{"pool":"w","function":"zylSleep","version":1,)" +
                     R"("inputs":[)" + inputs + "]}'");
  zyltest::ProgramProcess waiting(
      "zylhost", common + R"(--node hostB/main call zylSleep '{"waitingTime":20000}')");

  // Every call has reached its callee: freeze both callers.
  ASSERT_TRUE(Within(30000, [&] { return host_a->GetRemoteStats().served >= kElements; }));
  fan_out.Signal(SIGSTOP);
  waiting.Signal(SIGSTOP);
  // hostB dies during the freeze; hostA answers everything and beats on.
  host_b.Signal(SIGKILL);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  fan_out.Signal(SIGCONT);
  const auto woken = std::chrono::steady_clock::now();
  waiting.Signal(SIGCONT);

  const zyltest::ProgramOutcome gone = waiting.Wait(std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - woken, std::chrono::seconds(10));
  EXPECT_NE(gone.out.find(R"("code":6)"), std::string::npos) << gone.out << gone.err;
  const zyltest::ProgramOutcome answered = fan_out.Wait(std::chrono::seconds(60));
  EXPECT_EQ(answered.exit_status, 0) << answered.err;
  EXPECT_EQ(Count(answered.out, "{}"), static_cast<std::size_t>(kElements));
  EXPECT_EQ(Count(answered.out, "errorCode"), 0u) << answered.out.substr(0, 2000);
}

// The caller and its callee lose their only server for 2 s while 16 calls
// run: it restarts (the links drop at once) or freezes (the links stay open
// and silent). The calls end after the server is back, and each is answered
// by its callee.
TEST(RemotePauses, ACallerCutOffFromItsServerJudgesNoHostUntilBack) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restarted" : "frozen");
    zylnettest::NatsTestServer server;
    const auto host_a = MakeHost(Options(server.url(), "hostA", true), "w", 4);
    const auto caller = MakeHost(Options(server.url(), "hostC", false), "main", 1);
    ZYL::Node* main = caller->FindNode("main-1");
    ASSERT_NE(main, nullptr);
    for (int i = 1; i <= 4; ++i)
      ASSERT_TRUE(caller->WaitForRemoteNode("hostA/w-" + std::to_string(i), 10000));

    constexpr int kCalls = 16;  // four a node: each node runs four at once
    zylnettest::Continuations continuations;
    for (int i = 0; i < kCalls; ++i) {
      OZ::NodeId id;
      ASSERT_EQ(main->Select(VelUnicodeString("w"), id, OZ::Criterion::Timeout(0)), 0);
      ASSERT_EQ(main->Call(id, VelUnicodeString("zylSleep"), 1, Record(R"({"waitingTime":3500})"),
                           continuations.Make(), zylnettest::NoOptions()),
                0);
    }
    ASSERT_TRUE(Within(10000, [&] { return host_a->GetRemoteStats().served >= kCalls; }));
    if (restart) {
      server.Restart(std::chrono::seconds(2));
    } else {
      server.Freeze(std::chrono::seconds(2));
    }

    const auto received = continuations.WaitFor(kCalls);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCalls));
    for (const auto& one : received) EXPECT_EQ(one.record.ExportToUtf8(), "{}");
    EXPECT_EQ(caller->GetRemoteStats().gone, 0u);
    if (restart) {
      EXPECT_GE(caller->GetRemoteStats().reconnects, 1u);
    }
  }
}

}  // namespace
