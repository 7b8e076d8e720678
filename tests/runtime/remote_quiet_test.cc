// A host that goes quiet is not a host that is gone: its calls wait for
// its answers, and each host is judged by the period it states.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "module/function_table.h"
#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "support/program_process.h"
#include "zylruntime/function_names.h"
#include "zylruntime/network.h"

namespace {

using zylnettest::MakeRemoteHost;
using zylnettest::Record;
using zylnettest::RemoteHostOptions;
using zylnettest::WaitingSink;
using zylnettest::Within;
using zylruntime::Network;
using zylruntime::RemoteOptions;

// The codes a fan-out's errors hold, and how many succeeded.
struct Tally {
  std::size_t successes = 0;
  std::size_t errors = 0;
};

Tally FanOut(Network& caller, const std::string& pool, int elements, int sleep_ms) {
  std::string inputs;
  for (int i = 0; i < elements; ++i)
    inputs += std::string(i ? "," : "") + R"({"waitingTime":)" + std::to_string(sleep_ms) + "}";
  auto sink = std::make_shared<WaitingSink>();
  caller.Start("main", "zylApplyForEach", 1,
               Record(R"({"pool":")" + pool + R"(","function":"zylSleep","version":1,"inputs":[)" +
                      inputs + "]}"),
               sink);
  const std::optional<zylplatform::Answer> answer = sink->Wait();
  Tally tally;
  if (!answer) return tally;
  const std::string text = answer->record.ExportToUtf8();
  tally.successes = zyltest::Count(text, "{}");
  tally.errors = zyltest::Count(text, "errorCode");
  return tally;
}

// Hosts that beat every second, a caller that beats every 100 ms and would
// expire a host of its own period after 300 ms: no host is judged by the
// caller's period.
TEST(RemoteQuiet, EachHostIsJudgedByThePeriodItStates) {
  zylnettest::NatsTestServer server;
  const auto host_a =
      MakeRemoteHost(RemoteHostOptions(server.url(), "hostA", true, 1000), {{"w-1", "w"}});
  const auto caller =
      MakeRemoteHost(RemoteHostOptions(server.url(), "hostC", false, 100), {{"main", "main"}});
  ASSERT_TRUE(caller->WaitForRemoteNode("hostA/w-1", 10000));
  const Tally tally = FanOut(*caller, "w", 40, 200);
  EXPECT_EQ(tally.successes, 40u);
  EXPECT_EQ(tally.errors, 0u);
  EXPECT_EQ(caller->GetRemoteStats().hosts_suspected, 0u);
}

// A serving host frozen for 1.5 s, five times its expiry, while it holds a
// fan-out's calls: it is suspect, not gone, and every call it held is
// answered by it once it runs again.
TEST(RemoteQuiet, AQuietHostKeepsItsCallsAndIsSelectedOnceHeard) {
  zylnettest::NatsTestServer server;
  zyltest::ProgramProcess quiet("zylhost",
                                "--nats " + server.url() + " --host hostQ --heartbeat 100 serve");
  ASSERT_TRUE(quiet.WaitForError("zylhost: serving", std::chrono::seconds(10)));
  const auto caller =
      MakeRemoteHost(RemoteHostOptions(server.url(), "hostC", false, 100), {{"main", "main"}});
  ASSERT_TRUE(caller->WaitForRemoteNode("hostQ/main", 10000));

  std::vector<std::shared_ptr<WaitingSink>> sinks;
  std::vector<std::future<long>> statuses;
  for (int i = 0; i < 8; ++i) {
    sinks.push_back(std::make_shared<WaitingSink>());
    statuses.push_back(
        caller->Start("hostQ/main", "zylSleep", 1, Record(R"({"waitingTime":300})"), sinks.back()));
  }
  quiet.Signal(SIGSTOP);
  ASSERT_TRUE(Within(10000, [&] { return caller->GetRemoteStats().hosts_suspected >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  quiet.Signal(SIGCONT);
  for (const auto& sink : sinks) {
    const std::optional<zylplatform::Answer> answer = sink->Wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, zylplatform::AnswerKind::kSuccess) << answer->text.Utf8();
  }
  // Heard again, it is selected again.
  const Tally tally = FanOut(*caller, "main", 8, 1);
  EXPECT_EQ(tally.errors, 0u);
  EXPECT_EQ(caller->GetRemoteStats().gone, 0u);
}

// A server that does not answer at first (paused for 2.5 s, longer than
// one attempt's time-out): the start tries again and joins once it does.
// One that is never there: the start gives up after its retry time, saying
// how long it tried.
TEST(RemoteStart, AFirstConnectIsTriedAgainForItsRetryTime) {
  zylnettest::NatsTestServer server;
  RemoteOptions options = RemoteHostOptions(server.url(), "hostS", false, 100);
  options.connect_timeout_ms = 1000;
  server.Pause();
  std::thread resume([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    server.Resume();
  });
  std::string error;
  auto network =
      Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                      zylruntime::FunctionNames(zylmodule::kFunctionTable), options, &error);
  resume.join();
  EXPECT_TRUE(network) << error;

  server.Stop();
  options.connect_retry_ms = 300;
  network = Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                            zylruntime::FunctionNames(zylmodule::kFunctionTable), options, &error);
  EXPECT_FALSE(network);
  EXPECT_NE(error.find("cannot connect to " + server.url()), std::string::npos) << error;
  EXPECT_NE(error.find("(tried for 0.3 s)"), std::string::npos) << error;
}

// Links of 300 +- 100 ms each way (a proxy that delays what it forwards):
// a host starts through one, and a new caller through another sees, by its
// first Select, every host that a later one would.
TEST(RemoteSlowLinks, AHostStartsAndANewCallerSeesEveryHost) {
  zylnettest::NatsTestServer server;
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  const std::string proxy = std::string(ZYL_SOURCE_DIR) + "/tests/support/delay_proxy.py";
  zyltest::ProgramProcess slow_host(proxy, port + " 300 100");
  zyltest::ProgramProcess slow_caller(proxy, port + " 300 100");
  const std::optional<std::string> host_port = slow_host.ReadLine(std::chrono::seconds(10));
  const std::optional<std::string> caller_port = slow_caller.ReadLine(std::chrono::seconds(10));
  ASSERT_TRUE(host_port && caller_port);

  const auto far = MakeRemoteHost(
      RemoteHostOptions("nats://127.0.0.1:" + *host_port, "hostF", true, 250), {{"w-1", "w"}});
  const auto near_a =
      MakeRemoteHost(RemoteHostOptions(server.url(), "hostA", true, 250), {{"w-1", "w"}});
  const auto near_b =
      MakeRemoteHost(RemoteHostOptions(server.url(), "hostB", true, 250), {{"w-1", "w"}});
  const auto caller =
      MakeRemoteHost(RemoteHostOptions("nats://127.0.0.1:" + *caller_port, "hostC", false, 250),
                     {{"main", "main"}});
  for (const char* node : {"hostF/w-1", "hostA/w-1", "hostB/w-1"})
    EXPECT_NE(caller->NodeStatus(node), 0) << node << " unknown at the caller's first Select";
}

}  // namespace
