// zylhost status through the real binaries on a nats-server of the test's
// own: the live serving hosts and their nodes, as a table and as JSON.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/nats_test_server.h"
#include "support/program_process.h"
#include "zyl/parameters.h"

namespace {

using zyltest::Count;
using zyltest::ProgramProcess;

// The wait is an EXPECT because ASSERT_* cannot be used in a function that returns a value: a host
// that is not serving within ten seconds fails the test, yet its process is still returned. The
// caller owns it and stops it with SIGTERM.
std::unique_ptr<ProgramProcess> Serve(const std::string& url, const std::string& host,
                                      const std::string& pool) {
  auto process = std::make_unique<ProgramProcess>(
      "zylhost", "--nats " + url + " --host " + host + " serve --pool " + pool);
  EXPECT_TRUE(process->WaitForError("zylhost: serving", std::chrono::seconds(10)));
  return process;
}

// `more` is joined straight onto "status", so it has to bring its own leading space, as " --json"
// does.
zyltest::ProgramOutcome Status(const std::string& url, const std::string& more = "") {
  return ProgramProcess("zylhost", "--nats " + url + " status" + more).Wait();
}

TEST(ZylhostStatus, ListsEveryLiveHostAndItsNodes) {
  zylnettest::NatsTestServer server;
  const auto host_a = Serve(server.url(), "hostA", "w=2");
  const auto host_b = Serve(server.url(), "hostB", "w=1");
  // Waited for, so that the call is over before any status is asked: the row of w-1 and the JSON
  // below both expect exactly one call.
  ProgramProcess("zylhost", "--nats " + server.url() + " --node hostB/w-1 call zylIncrement")
      .Wait();

  const zyltest::ProgramOutcome table = Status(server.url());
  EXPECT_EQ(table.exit_status, 0) << table.err;
  const std::string& out = table.out;
  EXPECT_EQ(out.rfind("HOST   INCARNATION", 0), 0u) << out;
  EXPECT_NE(out.find("POOL  NODE  STATUS   QUEUED  CALLS  ERRORS  BUSY\n"), std::string::npos)
      << out;
  EXPECT_EQ(Count(out, "hostA "), 3u) << out;  // main, w-1, w-2
  EXPECT_EQ(Count(out, "hostB "), 2u) << out;
  // The counts above matter here: were hostB absent, find would give npos, the largest value, and
  // this would still pass.
  EXPECT_LT(out.find("hostA "), out.find("hostB ")) << out;
  // Under the header's columns: 0 queued, 1 call, 0 errors, 0 busy. The spaces are compared too,
  // so a changed column width fails here.
  EXPECT_NE(out.find("w     w-1   running       0      1       0     0\n"), std::string::npos)
      << out;
  // hostA has main, w-1 and w-2, hostB has main and w-1: 3 + 2 = 5.
  EXPECT_NE(out.find("\n2 hosts, 5 nodes\n"), std::string::npos) << out;

  const zyltest::ProgramOutcome json = Status(server.url(), " --json");
  EXPECT_EQ(json.exit_status, 0) << json.err;
  ZYL::Parameters all;
  ASSERT_TRUE(all.ImportFromUtf8(json.out)) << json.out;
  std::vector<ZYL::Parameters> hosts;
  ASSERT_GE(all.ReadParametersArray("hosts", "Parameters", hosts), 0);
  // An ASSERT, since hosts[1] is indexed next; the same goes for nodes[1] below.
  ASSERT_EQ(hosts.size(), 2u);
  std::string name;
  hosts[1].ReadString("host", name);
  EXPECT_EQ(name, "hostB");
  std::vector<ZYL::Parameters> nodes;
  hosts[1].ReadParametersArray("nodes", "Parameters", nodes);
  ASSERT_EQ(nodes.size(), 2u);
  std::uint64_t calls = 0;
  nodes[1].ReadUint64("calls", calls);
  EXPECT_EQ(calls, 1u) << json.out;
  // Starts at a value the check refuses, so a read that leaves it untouched fails, as does `calls`
  // starting at 0.
  std::int64_t uptime = -1;
  hosts[1].ReadInt64("uptimeMs", uptime);
  EXPECT_GE(uptime, 0);

  // A host that stopped is no longer listed.
  host_b->Signal(SIGTERM);
  // The exit is awaited before status is asked again, which leaves hostA's three nodes.
  EXPECT_EQ(host_b->Wait(std::chrono::seconds(20)).exit_status, 0);
  EXPECT_NE(Status(server.url()).out.find("\n1 host, 3 nodes\n"), std::string::npos);
  host_a->Signal(SIGTERM);
  EXPECT_EQ(host_a->Wait(std::chrono::seconds(20)).exit_status, 0);
}

TEST(ZylhostStatus, NobodyAnsweringIsExitStatusThree) {
  zylnettest::NatsTestServer server;
  const zyltest::ProgramOutcome table = Status(server.url());
  EXPECT_EQ(table.exit_status, 3);
  EXPECT_EQ(table.err, "zylhost: no host of cluster \"zc\" answered\n");
  EXPECT_NE(table.out.find("0 hosts, 0 nodes\n"), std::string::npos) << table.out;
  const zyltest::ProgramOutcome json = Status(server.url(), " --json");
  EXPECT_EQ(json.exit_status, 3);
  EXPECT_EQ(json.out, "{\"cluster\":\"zc\",\"hosts\":[]}\n");
}

TEST(ZylhostStatus, UnusableCommandLines) {
  // The rows with port 1 need no server: exit status 2, not the 69 of an unreachable server, shows
  // that the arguments are refused before connecting. The first row needs NATS_URL unset.
  const std::pair<std::string, std::string> cases[] = {
      {"status", "status needs --nats URL (or NATS_URL)"},
      {"--nats nats://127.0.0.1:1 status now", "status takes no arguments"},
      {"--nats nats://127.0.0.1:1 --pool w=1 status", "status takes no --pool"},
      {"--json list", "list takes no --json"},
  };
  for (const auto& [arguments, cause] : cases) {
    SCOPED_TRACE(arguments);
    const zyltest::ProgramOutcome outcome = ProgramProcess("zylhost", arguments).Wait();
    EXPECT_EQ(outcome.exit_status, 2);
    // The cause must be the whole first line; further lines may follow it.
    EXPECT_EQ(outcome.err.rfind("zylhost: " + cause + "\n", 0), 0u) << outcome.err;
  }
}

}  // namespace
