// zylhost serve and its callers, through the real binaries on a nats-server
// of the test's own: calls on another host's nodes, and the graceful stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "support/nats_test_server.h"
#include "support/program_process.h"

namespace {

using zyltest::Count;
using zyltest::ProgramProcess;

// A `zylhost serve` of host `host` on `url`, once it serves.
std::unique_ptr<ProgramProcess> Serve(const std::string& url, const std::string& host,
                                      const std::string& pool) {
  auto process = std::make_unique<ProgramProcess>(
      "zylhost", "--nats " + url + " --host " + host + " --heartbeat 100 serve --pool " + pool);
  EXPECT_TRUE(process->WaitForError("zylhost: serving", std::chrono::seconds(10)));
  return process;
}

// Runs zylhost with `arguments` (shell words) on `url`; its standard output.
std::string Zylhost(const std::string& url, const std::string& arguments) {
  return ProgramProcess("zylhost", "--nats " + url + " " + arguments).Wait().out;
}

TEST(ZylhostServe, CallsReachTheNodesOfAnotherHost) {
  zylnettest::NatsTestServer server;
  const auto host = Serve(server.url(), "hostA", "w=2");

  EXPECT_EQ(
      Zylhost(server.url(), "--node hostA/w-2 call zylIncrement"),
      R"({"function":"zylIncrement","version":1,"answer":"success","record":{"value":1},"status":0,"events":[]})"
      "\n");
  const std::string script = server.dir() + "/script.jsonl";
  std::ofstream(script) << R"({"call":"zylGetValue","node":"hostA/w-2"})"
                        << "\n"
                        << R"({"call":"zylGetValue","node":"hostA/nobody"})"
                        << "\n";
  EXPECT_EQ(
      Zylhost(server.url(), "run " + script),
      R"({"function":"zylGetValue","version":1,"node":"hostA/w-2","answer":"success","record":{"value":1},"status":0,"events":[]})"
      "\n");
  const std::string fan_out = Zylhost(
      server.url(),
      R"(call zylApplyForEach '{"pool":"w","function":"zylIncrement","version":1,"inputs":[{},{},{},{}]}')");
  EXPECT_EQ(Count(fan_out, R"({"value":)"), 4u) << fan_out;
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(std::chrono::seconds(20)).exit_status, 0);
}

TEST(ZylhostServe, SigtermAnswersEveryQueuedCall) {
  zylnettest::NatsTestServer server;
  const auto host = Serve(server.url(), "hostA", "w=1");
  // Three times as many sleeps as a node runs at most at once (32): once the
  // first has answered, every call has come and at least a third is queued.
  constexpr int kSleeps = 96;
  std::string elements;
  for (int i = 0; i < kSleeps; ++i)
    elements += std::string(i == 0 ? "" : ",") + R"({"waitingTime":400})";
  ProgramProcess caller(
      "zylhost",
      "--nats " + server.url() +
          R"( --trace call zylApplyForEach '{"pool":"w","function":"zylSleep","version":1,"inputs":[)" +
          elements + "]}'");
  ASSERT_TRUE(caller.WaitForError(R"("callee":"hostA/w-1")", std::chrono::seconds(30)));
  host->Signal(SIGTERM);
  const zyltest::ProgramOutcome stopped = host->Wait(std::chrono::seconds(20));
  EXPECT_EQ(stopped.exit_status, 0);
  const std::string fan_out = caller.Wait().out;
  EXPECT_GT(Count(fan_out, "stopped before running zylSleep"), 0u) << fan_out;
  // Every element answered once: a success or an error record each.
  EXPECT_EQ(Count(fan_out, "{}") + Count(fan_out, R"({"errorCode":)"),
            static_cast<std::size_t>(kSleeps))
      << fan_out;
  EXPECT_NE(stopped.err.find("stopped after"), std::string::npos) << stopped.err;
}

}  // namespace

// What cannot work stops zylhost at once with one line naming the cause:
// an address that is not a NATS server's, a credential or TLS file that is
// missing or of the wrong kind, a NATS user that may not act as the host.
TEST(ZylhostServe, AnUnusableNatsSetupStopsAtOnceWithOneLine) {
  zylnettest::NatsTestServer server(
      "authorization { users = [{user: hostA, password: pw-hostA, permissions: {"
      "subscribe: {allow: [\"zyl.zc.node.hostA.>\", \"zyl.zc.pool.*.who\", \"zyl.zc.pool.*.hb.*\","
      " \"zyl.zc.reply.hostA.>\"]}, publish: {allow: [\"zyl.zc.pool.*.hb.hostA\","
      " \"zyl.zc.node.*.*.*.call\", \"zyl.zc.pool.*.who\"]}, allow_responses: {max: 101}}}] }");
  const std::string user = server.dir() + "/hostA.user";
  std::ofstream(user) << "hostA:pw-hostA\n";
  const std::string notes = server.dir() + "/notes.txt";
  std::ofstream(notes) << "hello\n";
  const std::string nats = "--nats " + server.url() + " --user-file " + user;
  const std::pair<std::string, std::string> cases[] = {
      {"--nats http://127.0.0.1:4222",
       "--nats: \"http://127.0.0.1:4222\" is not a NATS server address"},
      {nats + " --tls-ca " + notes, "the TLS CA file \"" + notes + "\" holds no PEM certificate"},
      {nats + " --creds " + server.dir() + "/none.creds",
       "the credentials file \"" + server.dir() + "/none.creds\" does not exist"},
      {nats + " --host hostB",
       "the NATS user may not act as host \"hostB\": Permissions Violation for Subscription to "
       "\"zyl.zc.reply.hostB."},
  };
  for (const auto& [options, cause] : cases) {
    SCOPED_TRACE(options);
    const auto start = std::chrono::steady_clock::now();
    const zyltest::ProgramOutcome outcome =
        ProgramProcess("zylhost", options + " call zylGetValue").Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_NE(outcome.err.find(cause), std::string::npos) << outcome.err;
    // A usage error adds the line that points to --help.
    EXPECT_EQ(Count(outcome.err, "\n") - Count(outcome.err, "see zylhost --help"), 1u)
        << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

// No server reached is no usage error: its own status, the one zylsimserver
// gives, after the start's retries; NATS_URL named the server.
TEST(ZylhostServe, NoServerReachedExitsUnavailable) {
  const zyltest::ProgramOutcome outcome =
      ProgramProcess("/usr/bin/env",
                     "NATS_URL=nats://127.0.0.1:1 " ZYL_BIN_DIR "/zylhost call zylGetValue")
          .Wait();
  EXPECT_EQ(outcome.exit_status, 69);
  EXPECT_NE(outcome.err.find("zylhost: cannot start the network: no NATS server reached: cannot "
                             "connect to nats://127.0.0.1:1"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out, "");
}
