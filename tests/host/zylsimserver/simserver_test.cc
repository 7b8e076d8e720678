// zylsimserver as a child process: workload lines, several clients at once,
// malformed frames, refusals, a real workload's CPU and memory, its command
// line and its signals. Clients are zylhost calls (the real loading path) or
// kernel nodes of the platform made in the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OZKernel.h"
#include "support/loopback.h"
#include "support/program_process.h"
#include "zylplatform/simul_frame.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using zyltest::FreeLoopbackPort;

// A raw client connection, -1 when nothing listens.
int Dial(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = zyltest::LoopbackAddress(port);
  if (connect(fd, zyltest::AsSockaddr(address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything `fd` yields until the peer closes or `seconds` pass.
std::string ReadUntilClosed(int fd, double seconds) {
  std::string bytes;
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  pollfd polled{fd, POLLIN, 0};
  char buffer[4096];
  while (Clock::now() < end) {
    if (poll(&polled, 1, 50) <= 0) continue;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// The payload of the last of the whole frames `bytes` holds; "" when none.
std::string LastPayload(const std::string& bytes) {
  std::string last;
  std::uint32_t length = 0;
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4 + length) {
    if (!zylplatform::ParseSimulFrameLength(bytes.substr(at, 4), length) ||
        at + 4 + length > bytes.size()) {
      return "";
    }
    last = bytes.substr(at + 4, length);
  }
  return last;
}

// A node's side of the wire spoken by hand, launched and joined: fast
// enough for thousands of messages.
class RawNode {
 public:
  explicit RawNode(int port) : fd_(Dial(port)) {
    zylplatform::SimulFrame frame;
    frame.type = zylplatform::SimulFrameType::kLaunch;
    frame.node = "RawNode";
    launched_ = Request(frame) == zylplatform::SimulFrameType::kLaunched;
    frame.type = zylplatform::SimulFrameType::kConnect;
    frame.pool = "ef_simulserverpool";
    joined_ = launched_ && Request(frame) == zylplatform::SimulFrameType::kPool;
  }
  RawNode(const RawNode&) = delete;
  RawNode& operator=(const RawNode&) = delete;
  ~RawNode() { close(fd_); }

  bool joined() const { return joined_; }

  // Sends `text` to server 1; true once acknowledged within a few seconds.
  bool Send(const std::string& text) {
    zylplatform::SimulFrame frame;
    frame.type = zylplatform::SimulFrameType::kText;
    frame.id = 1;
    frame.text = text;
    return Request(frame) == zylplatform::SimulFrameType::kAck;
  }

 private:
  // The type of the reply to `request`; kError when none came in time.
  zylplatform::SimulFrameType Request(const zylplatform::SimulFrame& request) {
    const std::string bytes = zylplatform::EncodeSimulFrame(request);
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      return zylplatform::SimulFrameType::kError;
    std::string prefix = Read(zylplatform::kSimulPrefixBytes);
    std::uint32_t length = 0;
    zylplatform::SimulFrame reply;
    if (!zylplatform::ParseSimulFrameLength(prefix, length) ||
        !zylplatform::ParseSimulFrame(Read(length), reply)) {
      return zylplatform::SimulFrameType::kError;
    }
    return reply.type;
  }

  // `count` bytes, or fewer when they do not come within a few seconds.
  std::string Read(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    pollfd polled{fd_, POLLIN, 0};
    while (got < count && Clock::now() < end) {
      if (poll(&polled, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd_, bytes.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  int fd_;
  bool launched_ = false;
  bool joined_ = false;
};

// zylsimserver with its standard output and error on pipes.
class SimServer {
 public:
  explicit SimServer(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const std::string program = std::string(ZYL_BIN_DIR) + "/zylsimserver";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;
  ~SimServer() {
    if (pid_ > 0) Stop(SIGKILL);
    close(out_);
    close(err_);
  }

  pid_t pid() const { return pid_; }

  // True once a connection to `port` is accepted, within a few seconds.
  bool Listening(int port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int fd = Dial(port);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The next line of standard output, without its newline; "" after `seconds`.
  std::string OutLine(double seconds = 5.0) { return Line(out_, out_buffer_, seconds); }
  std::string ErrLine(double seconds = 5.0) { return Line(err_, err_buffer_, seconds); }

  // Sends `signal`, waits for the end; the exit status (-1 when killed by a
  // signal) and the child's resource usage.
  int Stop(int signal, rusage* usage = nullptr) {
    kill(pid_, signal);
    return Wait(usage);
  }
  int Wait(rusage* usage = nullptr) {
    int status = 0;
    rusage ignored{};
    wait4(pid_, &status, 0, usage != nullptr ? usage : &ignored);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string Line(int fd, std::string& buffer, double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    pollfd polled{fd, POLLIN, 0};
    while (buffer.find('\n') == std::string::npos && Clock::now() < end) {
      if (poll(&polled, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    const std::size_t newline = buffer.find('\n');
    if (newline == std::string::npos) return "";
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

// A started server on a fresh port, its start-up line read.
struct Started {
  explicit Started(std::vector<std::string> extra = {})
      : port(FreeLoopbackPort()), server(Arguments(port, std::move(extra))) {
    EXPECT_TRUE(server.Listening(port));
    EXPECT_NE(server.ErrLine().find("serving the pool \"ef_simulserverpool\""), std::string::npos);
  }
  static std::vector<std::string> Arguments(int port, std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--port", std::to_string(port)});
    return extra;
  }
  int port;
  SimServer server;
};

// What zylhost writes for one zylSimul call: its answer line, after anything
// on standard error.
std::string ZylhostSimul(const std::string& args) {
  const zyltest::ProgramOutcome outcome =
      zyltest::RunProgram("zylhost", "call zylSimul '" + args + "'");
  return outcome.err + outcome.out;
}

const char kSuccessLine[] =
    R"({"function":"zylSimul","version":1,"answer":"success","record":{},"status":0,"events":[]})"
    "\n";

// Sends `text` to the first member of the pool through a kernel node of
// the test's own; the send's status.
long SendThroughNode(int port, const char* text) {
  OZ::NodesLauncher launcher(OZ::Context("localhost", port, OZ::NotSecured));
  auto* node = new OZ::Node("TestClient");
  if (!launcher.Launch(node)) return -100;
  OZ::NodePool pool;
  if (const long status = node->Connect("ef_simulserverpool", pool); status != 0) return status;
  OZ::NodeId server;
  pool.Select(server,
              OZ::SelectOptions(OZ::Criterion(), OZ::ChannelInfos::none, OZ::TraceContext::none));
  return node->SendText(server, OZ::Message(text),
                        OZ::SendOptions(-1, OZ::Interruption::none, OZ::TraceContext::none));
}

TEST(Simserver, WritesTheWorkloadAsReceived) {
  Started started({"--dry-run"});
  EXPECT_EQ(ZylhostSimul(R"({"cpuUse":0.5,"ramUseInMB":5000000000,"duration":0,"simulPort":)" +
                         std::to_string(started.port) + "}"),
            kSuccessLine);
  const std::string line = started.server.OutLine();
  const std::string head =
      R"({"server":1,"workload":{"cpuUse":0.5,"ramUseInMB":5000000000,"duration":0.0,"pid":)";
  ASSERT_EQ(line.substr(0, head.size()), head);
  EXPECT_GT(std::stoi(line.substr(head.size())), 0);  // zylhost's process id
  EXPECT_EQ(line.substr(line.find_first_not_of("0123456789", head.size())), "}}");
  // Line breaks between tokens become blanks: still one line, still JSON.
  EXPECT_EQ(SendThroughNode(started.port, "{\"a\":\r\n [1,\n2]}"), 0);
  EXPECT_EQ(started.server.OutLine(), "{\"server\":2,\"workload\":{\"a\":   [1, 2]}}");
  // Delivered, but not a workload: reported, not written.
  EXPECT_EQ(SendThroughNode(started.port, "cpuUse=1"), 0);
  EXPECT_NE(started.server.ErrLine().find("not a JSON object"), std::string::npos);
  EXPECT_EQ(started.server.OutLine(0.3), "");
  EXPECT_EQ(started.server.Stop(SIGTERM), 0);
}

TEST(Simserver, ServesCallsAtOnceOnDifferentServers) {
  Started started({"--dry-run", "--servers", "3"});
  const std::string args = R"({"duration":1,"simulPort":)" + std::to_string(started.port) + "}";
  std::vector<std::string> answers(3);
  std::vector<std::thread> calls;
  calls.reserve(answers.size());
  for (std::string& answer : answers)
    calls.emplace_back([&answer, &args] { answer = ZylhostSimul(args); });
  for (std::thread& call : calls) call.join();
  std::set<std::string> servers;
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer, kSuccessLine);
    const std::string line = started.server.OutLine();
    ASSERT_EQ(line.rfind("{\"server\":", 0), 0u) << line;
    servers.insert(line.substr(10, line.find(',') - 10));
  }
  EXPECT_EQ(servers, (std::set<std::string>{"1", "2", "3"}));
}

TEST(Simserver, RejectsMalformedFramesAndKeepsServing) {
  Started started({"--dry-run"});
  zylplatform::SimulFrame frame;
  frame.type = zylplatform::SimulFrameType::kLaunch;
  frame.node = "n";
  const std::string launch = zylplatform::EncodeSimulFrame(frame);
  frame.type = zylplatform::SimulFrameType::kAck;
  const std::string ack = zylplatform::EncodeSimulFrame(frame);
  const std::string cases[] = {
      std::string("\0\0\0\1{", 5),                       // too short to be an object
      "\xFF\xFF\xFF\xFF",                                // absurd length
      std::string("\0\0\0\x05", 4) + "[1,2]",            // not an object
      std::string("\0\0\0\x0B", 4) + "{\"v\":\"one\"}",  // no version
      ack,                                               // before a launch
      launch + launch,                                   // launched twice
      launch + ack,                                      // a reply type from a node
  };
  // A connection stuck in the middle of a frame holds up nobody else.
  const int stuck = Dial(started.port);
  ASSERT_GE(stuck, 0);
  ASSERT_EQ(send(stuck, "\0\0", 2, MSG_NOSIGNAL), 2);
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const int fd = Dial(started.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    const std::string reply = ReadUntilClosed(fd, 3.0);
    close(fd);
    // A "launched" may come first; the last frame is the refusal, then the close.
    ASSERT_TRUE(zylplatform::ParseSimulFrame(LastPayload(reply), frame)) << reply;
    EXPECT_EQ(frame.type, zylplatform::SimulFrameType::kError);
  }
  EXPECT_EQ(ZylhostSimul(R"({"simulPort":)" + std::to_string(started.port) + "}"), kSuccessLine);
  EXPECT_NE(started.server.OutLine().find("\"workload\":{\"cpuUse\":0.0"), std::string::npos);
  close(stuck);
  EXPECT_EQ(started.server.Stop(SIGINT), 0);
}

TEST(Simserver, RefusesWorkloadsItCannotRunSafely) {
  // No limit on the summed memory: the memory available at the start refuses.
  Started started({"--max-memory", "1099511627776"});
  const struct {
    const char* workload;
    const char* reason;
  } cases[] = {
      {R"({"cpuUse":1.5,"ramUseInMB":0,"duration":1.0})", "cpuUse 1.5 is outside [0, 1]"},
      {R"({"cpuUse":-0.1,"ramUseInMB":0,"duration":1.0})", "cpuUse -0.1 is outside [0, 1]"},
      {R"({"cpuUse":0.5,"ramUseInMB":0,"duration":-1.0})",
       "duration -1 is outside [0, 86400] seconds"},
      {R"({"cpuUse":0.5,"ramUseInMB":0,"duration":1e9})",
       "duration 1e+09 is outside [0, 86400] seconds"},
      {R"({"cpuUse":0.5,"ramUseInMB":-1,"duration":1.0})", "ramUseInMB -1 is negative"},
      {R"({"cpuUse":0.5,"ramUseInMB":2.5,"duration":1.0})",
       "\"ramUseInMB\" is not a 64-bit integer"},
      {R"({"cpuUse":0.5,"duration":1.0})", "\"ramUseInMB\" is not a 64-bit integer"},
      {R"({"cpuUse":0.0,"ramUseInMB":5000000000,"duration":1.0})",
       "ramUseInMB 5000000000 is more than the "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workload);
    ASSERT_EQ(SendThroughNode(started.port, c.workload), 0);
    EXPECT_NE(started.server.OutLine().find(c.workload), std::string::npos);
    EXPECT_NE(started.server.ErrLine().find(std::string("refused a workload: ") + c.reason),
              std::string::npos);
  }
  rusage usage{};
  EXPECT_EQ(started.server.Stop(SIGTERM, &usage), 0);
  // Nothing of them ran: no CPU burnt, no memory taken.
  EXPECT_LT(usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, 0.5);
}

TEST(Simserver, RunsAShareOfOneCoreAndItsMemoryForItsDuration) {
  Started started;
  const auto start = Clock::now();
  ASSERT_EQ(
      SendThroughNode(started.port, R"({"cpuUse":0.5,"ramUseInMB":64,"duration":2.0,"pid":1})"), 0);
  EXPECT_NE(started.server.OutLine().find("\"cpuUse\":0.5"), std::string::npos);
  std::this_thread::sleep_until(start + std::chrono::milliseconds(2300));
  rusage usage{};
  EXPECT_EQ(started.server.Stop(SIGTERM, &usage), 0);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
  // Half of two seconds; a loaded machine may give the spinning thread far
  // less, so the floor only shows that the workload ran.
  EXPECT_GT(cpu, 0.25);
  EXPECT_LT(cpu, 1.6);
  EXPECT_GE(usage.ru_maxrss, 64 * 1024);  // KiB: the 64 MB were touched
}

TEST(Simserver, EndsPromptlyOnASignalWhateverRuns) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Started started;
    ASSERT_EQ(SendThroughNode(started.port, R"({"cpuUse":1.0,"ramUseInMB":0,"duration":600.0})"),
              0);
    started.server.OutLine();
    const auto start = Clock::now();
    EXPECT_EQ(started.server.Stop(signal), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
}

// The threads of process `pid`, from /proc; -1 when unreadable.
int Threads(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return -1;
  int threads = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(status);
  return threads;
}

// Read after the flood only, so that standard error stays unread meanwhile
// and every refusal line must wait in the server's queue.
TEST(Simserver, ManyMessagesRunAtMostTheLimitAndTheRestAreRefused) {
  constexpr int kMessages = 2000;
  Started started;
  RawNode node(started.port);
  ASSERT_TRUE(node.joined());
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(node.Send(R"({"cpuUse":0.0,"ramUseInMB":0,"duration":600.0})")) << i;
  }
  // The workloads, the main thread and the two writers; sanitizer runtimes
  // may add a few of their own.
  EXPECT_LE(Threads(started.server.pid()), 64 + 3 + 4);
  EXPECT_GE(Threads(started.server.pid()), 64 + 1);
  for (int i = 0; i < kMessages - 64; ++i) {
    ASSERT_EQ(started.server.ErrLine(),
              "zylsimserver: server 1 refused a workload: 64 workloads are running, the most "
              "allowed at a time")
        << i;
  }
  for (int i = 0; i < kMessages; ++i) ASSERT_NE(started.server.OutLine(), "") << i;
  const auto start = Clock::now();
  EXPECT_EQ(started.server.Stop(SIGTERM), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// Each step either runs (nothing on standard error before the refusal that
// follows it) or is refused for its reason; a workload that ends gives its
// share back.
TEST(Simserver, RefusesWhatWouldPassTheSummedLimits) {
  Started started({"--max-workloads", "3", "--max-cpu", "1", "--max-memory", "100"});
  RawNode node(started.port);
  ASSERT_TRUE(node.joined());
  const struct {
    const char* workload;
    const char* refusal;  // "" when it runs
  } steps[] = {
      {R"({"cpuUse":0.6,"ramUseInMB":0,"duration":600.0})", ""},
      {R"({"cpuUse":0.6,"ramUseInMB":0,"duration":600.0})",
       "cpuUse 0.6 would bring the running workloads to 1.2 cores, more than the 1 allowed"},
      {R"({"cpuUse":0.4,"ramUseInMB":64,"duration":0.3})", ""},
      {R"({"cpuUse":0.0,"ramUseInMB":64,"duration":600.0})",
       "ramUseInMB 64 would bring the running workloads to 128 MB, more than the 100 MB allowed"},
      {R"({"cpuUse":0.0,"ramUseInMB":36,"duration":600.0})", ""},
      {R"({"cpuUse":0.0,"ramUseInMB":0,"duration":600.0})",
       "3 workloads are running, the most allowed at a time"},
      {nullptr, ""},  // the short one ends
      {R"({"cpuUse":0.4,"ramUseInMB":64,"duration":600.0})", ""},
  };
  const std::string refused = "zylsimserver: server 1 refused a workload: ";
  bool after_the_short_one = false;
  for (const auto& step : steps) {
    if (step.workload == nullptr) {
      after_the_short_one = true;
      continue;
    }
    SCOPED_TRACE(step.workload);
    // Until the short one has ended, what it holds is refused: sent again
    // until taken, within bounds.
    for (int tries = after_the_short_one ? 100 : 1; tries > 0; --tries) {
      ASSERT_TRUE(node.Send(step.workload));
      if (!after_the_short_one) break;
      ASSERT_TRUE(node.Send(R"({"cpuUse":2.0,"ramUseInMB":0,"duration":1.0})"));
      const std::string line = started.server.ErrLine();
      if (line == refused + "cpuUse 2 is outside [0, 1]") break;
      EXPECT_EQ(line.rfind(refused, 0), 0u) << line;
      EXPECT_EQ(started.server.ErrLine(), refused + "cpuUse 2 is outside [0, 1]");
      ASSERT_GT(tries, 1) << "the short workload never ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (after_the_short_one) continue;
    std::string expected = step.refusal;
    if (expected.empty()) {
      ASSERT_TRUE(node.Send(R"({"cpuUse":2.0,"ramUseInMB":0,"duration":1.0})"));
      expected = "cpuUse 2 is outside [0, 1]";
    }
    EXPECT_EQ(started.server.ErrLine(), refused + expected);
  }
  EXPECT_EQ(started.server.Stop(SIGTERM), 0);
}

// A pipe that nobody reads holds up no client: lines that do not fit are
// dropped and said, and writing resumes once the pipe is read.
TEST(Simserver, AStandardOutputNobodyReadsStallsNoClient) {
  Started started({"--dry-run"});
  RawNode node(started.port);
  ASSERT_TRUE(node.joined());
  const auto message = [](int i) {
    return R"({"i":)" + std::to_string(i) + R"(,"pad":")" + std::string(60000, 'x') + "\"}";
  };
  constexpr int kMessages = 40;  // 2.4 MB of lines: the pipe and the queue take less than half
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(node.Send(message(i))) << i;
  RawNode other(started.port);
  EXPECT_TRUE(other.joined());
  const std::string dropped = started.server.ErrLine();
  EXPECT_EQ(dropped.rfind("zylsimserver: standard output is full: the workload line of server 1 "
                          "is dropped (1 dropped so far)",
                          0),
            0u)
      << dropped;
  int written = 0;
  for (std::string line = started.server.OutLine(2.0); !line.empty();
       line = started.server.OutLine(1.0)) {
    ASSERT_EQ(line.rfind("{\"server\":1,\"workload\":{\"i\":" + std::to_string(written) + ",", 0),
              0u);
    ++written;
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kMessages);
  int said = 1;
  while (!started.server.ErrLine(0.2).empty()) ++said;
  EXPECT_EQ(written + said, kMessages);
  ASSERT_TRUE(node.Send(R"({"after":1})"));
  EXPECT_EQ(started.server.OutLine(), R"({"server":1,"workload":{"after":1}})");
  // Full again, a signal still ends it within the bounded flush.
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(node.Send(message(i))) << i;
  const auto start = Clock::now();
  EXPECT_EQ(started.server.Stop(SIGTERM), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(Simserver, RefusesABadCommandLineOrATakenPort) {
  const int port = FreeLoopbackPort();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port"},
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "12x"},
      {"--port", std::to_string(port), "--servers", "0"},
      {"--port", std::to_string(port), "--servers"},
      {"--port", std::to_string(port), "--verbose"},
      {"--port", std::to_string(port), "--max-workloads", "0"},
      {"--port", std::to_string(port), "--max-cpu", "nan"},
      {"--port", std::to_string(port), "--max-cpu", "-1"},
      {"--port", std::to_string(port), "--max-memory", "1.5"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    SimServer server(arguments);
    EXPECT_EQ(server.Wait(), 2);
    EXPECT_EQ(server.ErrLine().rfind("zylsimserver: ", 0), 0u);
  }
  Started first({"--dry-run"});
  SimServer second({"--port", std::to_string(first.port)});
  EXPECT_EQ(second.Wait(), 2);
  EXPECT_NE(second.ErrLine().find("cannot listen on 127.0.0.1:" + std::to_string(first.port)),
            std::string::npos);
}

}  // namespace
