// zylsimserver on a nats-server of the test's own, through the real binaries:
// zylSimul in a zylhost of another host loads its servers, and a zylSimul
// that finds no live server still waits and answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "support/nats_test_server.h"
#include "support/program_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using zyltest::ProgramProcess;

// Drives zylsimserver and zylhost as separate processes that meet only through a NATS URL. The
// first two tests each start a NATS server, use ServeOnNats to wait until zylsimserver is up, and
// compare zylhost's answer with kSuccess; the first also reads the workload lines that
// zylsimserver prints. The last test starts no NATS server and checks the exit status and error
// text of start-ups that must fail.
constexpr char kSuccess[] =
    R"({"function":"zylSimul","version":1,"answer":"success","record":{},"status":0,"events":[]})"
    "\n";

// A dry-running zylsimserver of host "simA" on `url`, once it serves.
std::unique_ptr<ProgramProcess> ServeOnNats(const std::string& url) {
  auto process = std::make_unique<ProgramProcess>(
      "zylsimserver", "--nats " + url + " --host simA --heartbeat 100 --servers 2 --dry-run");
  // A fatal ASSERT needs a void function, so a timeout is only recorded here and the process is
  // returned all the same.
  EXPECT_TRUE(process->WaitForError("zylsimserver: serving", std::chrono::seconds(10)));
  return process;
}

TEST(SimserverNats, ZylSimulOnAnotherHostLoadsItsServers) {
  zylnettest::NatsTestServer server;
  const auto simserver = ServeOnNats(server.url());
  EXPECT_TRUE(
      simserver->WaitForError("on NATS as host \"simA\" (dry run)", std::chrono::seconds(1)));

  EXPECT_EQ(ProgramProcess("zylhost",
                           "--nats " + server.url() +
                               R"( --host caller call zylSimul '{"cpuUse":0.25,"ramUseInMB":3}')")
                .Wait()
                .out,
            kSuccess);
  const std::optional<std::string> line = simserver->ReadLine(std::chrono::seconds(10));
  ASSERT_TRUE(line);
  // The call gave no duration, yet the line must show 0.0. The chosen server and the pid vary
  // between runs, hence the pattern.
  EXPECT_THAT(*line,
              testing::MatchesRegex(R"(\{"server":[12],"workload":\{"cpuUse":0\.25,"ramUseInMB":3,)"
                                    R"("duration":0\.0,"pid":[0-9]+\}\})"));

  // A server answers its workloads only: nothing else is run or printed.
  const std::string other = ProgramProcess("zylhost", "--nats " + server.url() +
                                                          " --node simA/server-2 call zylIncrement")
                                .Wait()
                                .out;
  EXPECT_NE(other.find(R"("answer":"zylError","code":1,"text":"no function \"zylIncrement\")"),
            std::string::npos)
      << other;

  // One caller's workloads go round the servers, as on loopback.
  const std::string script = server.dir() + "/script.jsonl";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before zylhost opens it.
  std::ofstream(script) << R"({"call":"zylSimul"})"
                        << "\n"
                        << R"({"call":"zylSimul"})"
                        << "\n";
  // Both calls come from one zylhost process, because the rotation is expected per caller; two
  // processes would be two callers.
  const zyltest::ProgramOutcome run =
      ProgramProcess("zylhost", "--nats " + server.url() + " --host caller run " + script).Wait();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // A set ignores which server came first, while the same server twice leaves one entry and fails
  // the comparison.
  std::set<std::string> servers;
  for (int i = 0; i < 2; ++i) {
    const std::optional<std::string> next = simserver->ReadLine(std::chrono::seconds(10));
    ASSERT_TRUE(next);
    // Keeps the text before the first comma, such as {"server":1, so that the varying pid plays no
    // part.
    servers.insert(next->substr(0, next->find(',')));
  }
  EXPECT_EQ(servers, (std::set<std::string>{R"({"server":1)", R"({"server":2)"}));

  simserver->Signal(SIGTERM);
  EXPECT_EQ(simserver->Wait(std::chrono::seconds(20)).exit_status, 0);
}

TEST(SimserverNats, WithNoLiveServerZylSimulStillWaitsAndAnswers) {
  zylnettest::NatsTestServer server;
  {
    // A server that has stopped is no member any more.
    const auto simserver = ServeOnNats(server.url());
    simserver->Signal(SIGTERM);
    // Waiting for the exit matters: a call made earlier could still find the server alive.
    EXPECT_EQ(simserver->Wait(std::chrono::seconds(20)).exit_status, 0);
  }
  // Taken before zylhost starts, so its start-up time counts too and the final check is a lower
  // bound only.
  const auto start = Clock::now();
  const zyltest::ProgramOutcome call =
      ProgramProcess("zylhost",
                     "--nats " + server.url() + R"( --host caller call zylSimul '{"duration":2}')")
          .Wait();
  EXPECT_EQ(call.out, kSuccess) << call.err;
  EXPECT_EQ(call.exit_status, 0);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(2));
}

TEST(SimserverNats, RefusesUnusableNatsOptionsAndUnreachableServers) {
  struct Case {
    std::string environment;  // NAME=VALUE words before the program, through env
    std::string arguments;
    int exit_status;
    std::string error;
  };
  const Case cases[] = {
      {"", "--nats", 2, "--nats needs a value"},
      {"", "--nats ,", 2, "--nats needs URL[,URL...]"},
      {"", "--nats nats://127.0.0.1:1 --heartbeat 0", 2, "--heartbeat needs a number"},
      {"", "--servers 2", 2, "--port or --nats (or NATS_URL) is required"},
      {"", "--host a/b --nats nats://127.0.0.1:1", 2, "--host \"a/b\": a host name cannot hold"},
      {"NATS_URL=http://127.0.0.1:1", "", 2, "NATS_URL: \"http://127.0.0.1:1\" is not a NATS"},
      // Out of reach is no usage error: zylhost's status, sysexits' EX_UNAVAILABLE.
      {"", "--nats nats://127.0.0.1:1", 69,
       "zylsimserver: cannot join the NATS servers: no NATS server reached"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.environment + " " + test.arguments);
    // Going through env sets the variable for the child only, leaving the test's own environment
    // alone. The program then needs its full path, built from ZYL_BIN_DIR by joining adjacent
    // string literals.
    const zyltest::ProgramOutcome outcome =
        test.environment.empty()
            ? ProgramProcess("zylsimserver", test.arguments).Wait()
            : ProgramProcess("/usr/bin/env",
                             test.environment + " " ZYL_BIN_DIR "/zylsimserver " + test.arguments)
                  .Wait();
    EXPECT_EQ(outcome.exit_status, test.exit_status);
    EXPECT_NE(outcome.err.find(test.error), std::string::npos) << outcome.err;
  }
}

}  // namespace
