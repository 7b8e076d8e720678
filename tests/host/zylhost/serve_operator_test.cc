// zylhost serve as an operator runs it, through the real binaries on a
// nats-server of the test's own: the service manager's readiness datagrams,
// the metrics endpoint, the trace of calls served, the JSON log of a lost
// and found server, refusals at a bounded rate, a second process under the
// same host name, and a metrics address that cannot be had.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/nats_test_server.h"
#include "support/program_process.h"
#include "zyl/parameters.h"

namespace {

using zyltest::Count;
using zyltest::ProgramProcess;

// The service manager's side: an abstract unix datagram socket whose name
// the serving process finds in NOTIFY_SOCKET.
class NotifyListener {
 public:
  NotifyListener() {
    name_ = "@zyl-notify-" + std::to_string(getpid()) + "-" + std::to_string(++made_);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name_.begin() + 1, name_.end(), address.sun_path + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
  }
  ~NotifyListener() { close(fd_); }
  const std::string& name() const { return name_; }

  // The next datagram, within `limit`; none on time-out.
  std::optional<std::string> Receive(std::chrono::milliseconds limit) {
    pollfd polled{fd_, POLLIN, 0};
    if (poll(&polled, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  // Datagrams until one holds `state`; all of them, in order; none on time-out.
  std::optional<std::vector<std::string>> ReceiveUntil(const std::string& state,
                                                       std::chrono::milliseconds limit) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      std::optional<std::string> datagram = Receive(left);
      if (!datagram) return std::nullopt;
      seen.push_back(*datagram);
      if (datagram->find(state) != std::string::npos) return seen;
    }
    return std::nullopt;
  }

 private:
  static inline int made_ = 0;
  std::string name_;
  int fd_ = -1;
};

// `zylhost serve` with `arguments`, started with NOTIFY_SOCKET=`notify` when given.
std::unique_ptr<ProgramProcess> StartServe(const std::string& arguments,
                                           const std::string& notify = "") {
  if (!notify.empty()) setenv("NOTIFY_SOCKET", notify.c_str(), 1);
  auto process = std::make_unique<ProgramProcess>("zylhost", arguments);
  unsetenv("NOTIFY_SOCKET");
  return process;
}

// The body of GET `url` (http://127.0.0.1:PORT/PATH), or empty.
std::string HttpGet(const std::string& url) {
  const std::smatch parts = [&] {
    std::smatch found;
    std::regex_match(url, found, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))"));
    return found;
  }();
  if (parts.empty()) return {};
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = zyltest::LoopbackAddress(std::stoi(parts[1]));
  if (connect(fd, zyltest::AsSockaddr(address), sizeof address) != 0) {
    close(fd);
    return {};
  }
  const std::string request =
      "GET " + parts[2].str() + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\n\r\n";
  if (write(fd, request.data(), request.size()) < 0) return {};
  std::string response;
  char buffer[4096];
  for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;)
    response.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// The sum of the samples of `metric` whose labels hold `label` in `text`.
double SumOf(const std::string& text, const std::string& metric, const std::string& label) {
  double sum = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(metric + "{", 0) != 0 || line.find(label) == std::string::npos) continue;
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

std::string FanOut(const std::string& url, const std::string& pool, int elements) {
  std::string inputs;
  for (int i = 0; i < elements; ++i) inputs += std::string(i == 0 ? "" : ",") + "{}";
  return zyltest::RunProgram("zylhost", "--nats " + url + R"( call zylApplyForEach '{"pool":")" +
                                            pool + R"(","function":"zylIncrement","version":1,)" +
                                            R"("inputs":[)" + inputs + "]}'")
      .out;
}

// The metrics endpoint's address, from the line that announced it.
std::string MetricsUrl(ProgramProcess& host) {
  EXPECT_TRUE(host.WaitForError("/metrics\n", std::chrono::seconds(20))) << host.err_so_far();
  std::smatch found;
  const std::string& err = host.err_so_far();
  return std::regex_search(err, found,
                           std::regex(R"(metrics on (http://127\.0\.0\.1:\d+/metrics))"))
             ? found[1].str()
             : std::string();
}

TEST(ZylhostServeOperator, ReadyOnceAnnouncedTracesCallsServedAndStopsOnSigterm) {
  zylnettest::NatsTestServer server;
  NotifyListener manager;
  const auto host = StartServe(
      "--nats " + server.url() + " --host hostA --heartbeat 100 serve --pool w=2 --trace",
      manager.name());
  const auto ready = manager.ReceiveUntil("READY=1", std::chrono::seconds(20));
  ASSERT_TRUE(ready) << host->Wait(std::chrono::seconds(1)).err;
  EXPECT_NE(ready->back().find("STATUS=0 calls answered"), std::string::npos) << ready->back();
  // Ready means announced: a caller started now finds the pool whole at once.
  const std::string fan_out = FanOut(server.url(), "w", 4);
  EXPECT_EQ(Count(fan_out, R"({"value":)"), 4u) << fan_out;
  ASSERT_TRUE(host->WaitForError(R"("callee":"hostA/w-)", std::chrono::seconds(10)));
  // The counts follow, within a status period.
  EXPECT_TRUE(manager.ReceiveUntil("STATUS=4 calls answered, 0 errors (0 busy), 0 reconnects",
                                   std::chrono::seconds(30)));

  host->Signal(SIGTERM);
  EXPECT_TRUE(manager.ReceiveUntil("STOPPING=1", std::chrono::seconds(20)));
  const zyltest::ProgramOutcome stopped = host->Wait(std::chrono::seconds(20));
  EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
  const std::string& err = stopped.err;
  // The first line names the server it joined, the host, the cluster, the pools.
  EXPECT_EQ(err.rfind("zylhost: serving main, w=2 (", 0), 0u) << err;
  EXPECT_NE(err.find("as \"hostA\" in cluster \"zc\" on " + server.url() + " ("), std::string::npos)
      << err;
  // One trace line per element served, in the caller's trace shape.
  EXPECT_EQ(Count(err, R"("caller":")"), 4u) << err;
  EXPECT_EQ(
      Count(err, R"(,"function":"zylIncrement","version":1,"answer":"success","durationMs":)"), 4u)
      << err;
  EXPECT_NE(err.find("stopped after 4 calls served (0 busy)"), std::string::npos) << err;
}

TEST(ZylhostServeOperator, MetricsCountTheCallsOfAFanOutPerNodeAndTheirErrorsByCode) {
  zylnettest::NatsTestServer server;
  const auto host = StartServe("--nats " + server.url() +
                               " --host hostA --heartbeat 100 serve --pool w=2"
                               " --metrics 127.0.0.1:0");
  const std::string url = MetricsUrl(*host);
  ASSERT_FALSE(url.empty()) << host->err_so_far();
  EXPECT_EQ(Count(FanOut(server.url(), "w", 6), R"({"value":)"), 6u);
  // Without its inputs zylHttpGet does not answer: zylError 2 from w-1.
  zyltest::RunProgram("zylhost",
                      "--nats " + server.url() + " --node hostA/w-1 call zylHttpGet 1 '{}'");

  const std::string text = HttpGet(url);
  EXPECT_EQ(SumOf(text, "zyl_calls_total", R"(pool="w")"), 7) << text;
  EXPECT_EQ(SumOf(text, "zyl_calls_total", R"(pool="main")"), 0) << text;
  EXPECT_NE(text.find(R"(zyl_call_errors_total{node="w-1",pool="w",answer="zylError",code="2"} 1)"),
            std::string::npos)
      << text;
  EXPECT_EQ(SumOf(text, "zyl_call_errors_total", "pool="), 1) << text;
  EXPECT_EQ(SumOf(text, "zyl_call_processing_seconds_count", R"(pool="w")"), 7) << text;
  EXPECT_EQ(SumOf(text, "zyl_call_processing_seconds_bucket", R"(le="+Inf")"), 7) << text;
  EXPECT_EQ(SumOf(text, "zyl_heartbeats_sent_total", R"(pool="w")") > 0, true) << text;
  EXPECT_EQ(SumOf(text, "zyl_queue_depth", R"(pool="w")"), 0) << text;
  EXPECT_NE(text.find("# TYPE zyl_call_processing_seconds histogram"), std::string::npos);
  EXPECT_NE(text.find("# TYPE zyl_calls_total counter"), std::string::npos);
  EXPECT_NE(text.find("zyl_reconnects_total 0"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(zyl_info{cluster="zc",host="hostA",)"), std::string::npos) << text;
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(std::chrono::seconds(20)).exit_status, 0);
}

// The JSON log of a server that goes away and comes back: each line one
// object with time, level, event, message and fields.
TEST(ZylhostServeOperator, JsonLogShowsTheDisconnectAndTheReconnect) {
  zylnettest::NatsTestServer server;
  const auto host = StartServe("--nats " + server.url() +
                               " --host hostA --heartbeat 100 --log-format json serve");
  ASSERT_TRUE(host->WaitForError(R"("event":"serving")", std::chrono::seconds(20)));
  server.Restart(std::chrono::milliseconds(300));
  ASSERT_TRUE(host->WaitForError(R"("event":"reconnected")", std::chrono::seconds(30)))
      << host->err_so_far();
  host->Signal(SIGTERM);
  const zyltest::ProgramOutcome stopped = host->Wait(std::chrono::seconds(20));
  EXPECT_EQ(stopped.exit_status, 0);

  std::vector<std::string> events;
  std::istringstream lines(stopped.err);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    ZYL::Parameters object;
    ASSERT_TRUE(object.ImportFromUtf8(line));
    std::string time;
    std::string level;
    std::string event;
    std::string message;
    ZYL::Parameters fields;
    EXPECT_GE(object.ReadString("time", time), 0);
    EXPECT_GE(object.ReadString("level", level), 0);
    EXPECT_GE(object.ReadString("message", message), 0);
    EXPECT_GE(object.ReadParameters("fields", fields), 0);
    ASSERT_GE(object.ReadString("event", event), 0);
    events.push_back(event);
    if (event == "disconnected" || event == "reconnected") {
      std::string reached;
      EXPECT_GE(fields.ReadString("server", reached), 0);
      EXPECT_EQ(reached, server.url());
    }
  }
  const std::vector<std::string> expected = {"serving", "disconnected", "reconnected", "stopping",
                                             "stopped"};
  EXPECT_EQ(events, expected) << stopped.err;
}

// A server that refuses every heartbeat: the refusals are lines,
// at most ten in ten seconds, however many come; serving goes on.
TEST(ZylhostServeOperator, RefusalsAreLinesAtABoundedRate) {
  zylnettest::NatsTestServer server(
      "authorization { users = [{user: ops, password: pw, permissions: {"
      "publish: {deny: [\"zyl.zc.pool.*.hb.>\"]}}}] }");
  const std::string user = server.dir() + "/ops.user";
  std::ofstream(user) << "ops:pw\n";
  const auto host = StartServe("--nats " + server.url() + " --user-file " + user +
                               " --host hostA --heartbeat 20 serve --pool w=1");
  ASSERT_TRUE(host->WaitForError("the NATS server refused: ", std::chrono::seconds(20)))
      << host->err_so_far();
  // Heartbeats every 20 ms: well past ten refusals in a second or two.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  host->Signal(SIGTERM);
  const zyltest::ProgramOutcome stopped = host->Wait(std::chrono::seconds(20));
  EXPECT_EQ(stopped.exit_status, 0);
  std::smatch errors;
  ASSERT_TRUE(std::regex_search(stopped.err, errors, std::regex(R"(\), (\d+) server errors)")))
      << stopped.err;
  EXPECT_GT(std::stoi(errors[1]), 10) << stopped.err;
  EXPECT_EQ(Count(stopped.err,
                  "the NATS server refused: Not Permitted: Permissions Violation for Publish to "
                  "\"zyl.zc.pool.%2A.hb.hostA\""),
            10u)
      << stopped.err;
}

// Two live processes serving pool w as host "hostA": the second says so at
// start, and both serve on.
TEST(ZylhostServeOperator, ASecondProcessUnderTheSameHostIsReported) {
  zylnettest::NatsTestServer server;
  const std::string options = "--nats " + server.url() + " --host hostA --heartbeat 100 serve ";
  const auto first = StartServe(options + "--pool w=1");
  ASSERT_TRUE(first->WaitForError("zylhost: serving", std::chrono::seconds(20)));
  const auto second = StartServe(options + "--pool w=1 --pool v=1");
  ASSERT_TRUE(second->WaitForError("zylhost: serving", std::chrono::seconds(20)));
  EXPECT_EQ(Count(FanOut(server.url(), "w", 2), R"({"value":)"), 2u);
  first->Signal(SIGTERM);
  second->Signal(SIGTERM);
  const std::string first_err = first->Wait(std::chrono::seconds(20)).err;
  const zyltest::ProgramOutcome later = second->Wait(std::chrono::seconds(20));
  EXPECT_EQ(later.exit_status, 0);
  EXPECT_EQ(Count(first_err, "another live process"), 0u) << first_err;
  // Pools main and w are the first's too; v is the second's alone.
  EXPECT_NE(later.err.find("another live process serves pool \"w\" as host \"hostA\": calls to "
                           "\"hostA/w-1\" reach either"),
            std::string::npos)
      << later.err;
  EXPECT_EQ(Count(later.err, "another live process serves pool"), 2u) << later.err;
}

// A metrics address already taken: a line, and serving goes on.
TEST(ZylhostServeOperator, AMetricsAddressInUseIsALineNotAStop) {
  zylnettest::NatsTestServer server;
  int port = 0;
  const int taken = zyltest::ListenOnLoopback(port);
  NotifyListener manager;
  const auto host = StartServe("--nats " + server.url() + " --host hostA serve --pool w=1" +
                                   " --metrics 127.0.0.1:" + std::to_string(port),
                               manager.name());
  EXPECT_TRUE(manager.ReceiveUntil("READY=1", std::chrono::seconds(20)));
  EXPECT_TRUE(
      host->WaitForError("zylhost: cannot serve metrics on 127.0.0.1:" + std::to_string(port),
                         std::chrono::seconds(5)))
      << host->err_so_far();
  EXPECT_EQ(Count(FanOut(server.url(), "w", 2), R"({"value":)"), 2u);
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(std::chrono::seconds(20)).exit_status, 0);
  close(taken);
}

}  // namespace

namespace {

// A password in the server's URL reaches the server, never a line.
TEST(ZylhostServeOperator, CredentialsInTheUrlAreNeverShown) {
  zylnettest::NatsTestServer server("authorization { users = [{user: ops, password: s3cret-pw}] }");
  const std::string with_user = "nats://ops:s3cret-pw@" + server.url().substr(7);
  const auto host = StartServe("--nats " + with_user + " --host hostA --log-format json serve");
  ASSERT_TRUE(host->WaitForError(R"("event":"serving")", std::chrono::seconds(20)))
      << host->err_so_far();
  host->Signal(SIGTERM);
  const zyltest::ProgramOutcome stopped = host->Wait(std::chrono::seconds(20));
  EXPECT_EQ(stopped.exit_status, 0);
  EXPECT_EQ(stopped.err.find("s3cret"), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find(R"("server":")" + server.url() + "\""), std::string::npos)
      << stopped.err;
}

}  // namespace
