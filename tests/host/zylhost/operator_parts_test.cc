// The parts of zylhost serve's operator side on their own: the readiness
// datagram's addressing, the metrics' counting and text, the log lines'
// JSON, and the options that turn them on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host/zylhost/command_line.h"
#include "host/zylhost/log_events.h"
#include "host/zylhost/log_writer.h"
#include "host/zylhost/metrics_registry.h"
#include "host/zylhost/notify.h"
#include "zyl/parameters.h"

namespace {

using zylhost::LogFormat;
using zylhost::LogLevel;
using zylhost::MetricsRegistry;

// A datagram socket bound to `name` ("@…" abstract, or a path).
int BindDatagram(const std::string& name) {
  // SOCK_CLOEXEC keeps the listener out of any program started meanwhile. The caller owns the
  // returned descriptor and closes it.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path);
  // The length is counted by hand, not taken as sizeof address: every byte within it belongs to an
  // abstract name, so the zeros left in sun_path would make this a different name from the one the
  // notifier sends to.
  socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
  if (name[0] == '@') {
    // Linux marks an abstract name by a leading zero byte. It replaces the '@', which name.size()
    // has already counted, so "@ab" needs the offset plus 3 and no more.
    address.sun_path[0] = '\0';
  } else {
    // A path's length also takes in its closing zero byte, which the zeroed address already holds.
    ++length;
  }
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << name;
  return fd;
}

// Takes one waiting datagram without blocking. A local datagram is queued at the receiver before
// its send returns, so one that was sent is already there, and a missing one fails the comparison
// instead of hanging the test.
std::string ReceiveNow(int fd) {
  char buffer[256];
  const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

TEST(Notifier, SendsToAnAbstractNameOrAPathAndNothingWithoutOne) {
  // The process id keeps test runs going on at the same time from binding each other's names.
  const std::string abstract = "@zyl-parts-" + std::to_string(getpid());
  const std::string path = "/tmp/zyl-parts-" + std::to_string(getpid()) + ".sock";
  // A socket file left behind by an earlier run with the same process id would make bind fail.
  unlink(path.c_str());
  for (const std::string& name : {abstract, path}) {
    SCOPED_TRACE(name);
    const int listener = BindDatagram(name);
    zylhost::Notifier notifier(name);
    std::string error;
    EXPECT_TRUE(notifier.Send("READY=1\nSTATUS=x", &error)) << error;
    EXPECT_EQ(ReceiveNow(listener), "READY=1\nSTATUS=x");
    close(listener);
  }
  // Closing a socket frees an abstract name but leaves a path's file in place.
  unlink(path.c_str());

  zylhost::Notifier none("");
  std::string error;
  // With no name there is nobody to tell: the notifier is inactive, and Send still reports
  // success, so a caller need not ask first.
  EXPECT_FALSE(none.active());
  EXPECT_TRUE(none.Send("READY=1", &error));
  // Three names that cannot be addressed: one starting with neither '/' nor '@', an '@' with
  // nothing after it, and a path of 201 bytes, longer than sun_path holds. The reason must name
  // the variable the operator has to correct.
  for (const std::string& bad :
       {std::string("relative.sock"), std::string("@"), "/" + std::string(200, 'x')}) {
    zylhost::Notifier notifier(bad);
    EXPECT_FALSE(notifier.Send("READY=1", &error)) << bad;
    EXPECT_NE(error.find("NOTIFY_SOCKET"), std::string::npos) << error;
  }
  // Nobody listening there: an error to report, not a crash.
  zylhost::Notifier absent("@zyl-parts-nobody-" + std::to_string(getpid()));
  EXPECT_FALSE(absent.Send("READY=1", &error));
}

zylruntime::ServedCall Call(const std::string& node, zylplatform::AnswerKind answer, long code,
                            std::chrono::microseconds processing, int queued = 0) {
  // Static, because the record returned below may still refer to these strings after this function
  // has ended.
  static const std::string caller = "hostB/main";
  static const std::string pool = "w";
  static const std::string function = "zylIncrement";
  static const std::string text;
  // The node name must outlive the call: the tests keep theirs in literals.
  return zylruntime::ServedCall{caller, node, pool, function,   1,
                                answer, code, text, processing, std::chrono::steady_clock::now(),
                                queued};
}

TEST(MetricsRegistry, CountsPerNodeWithCumulativeBucketsAndErrorsByCode) {
  // The registry learns its {node, pool} pairs up front. That is why "main" shows a 0 without a
  // single call, and why the call on "x-9" has no row to go to.
  MetricsRegistry metrics({{"main", "main"}, {"w-1", "w"}});
  const std::string w1 = "w-1";
  const std::string stranger = "x-9";
  using zylplatform::AnswerKind;
  // 50 us is 0.00005 s, within the first bound. 3000 us is 0.003 s, so it first counts at 0.005,
  // where the cumulative bucket reaches 2.
  metrics.Served(Call(w1, AnswerKind::kSuccess, 0, std::chrono::microseconds(50)));     // 1e-4
  metrics.Served(Call(w1, AnswerKind::kSuccess, 0, std::chrono::microseconds(3000)));   // 5e-3
  // The 7 queued here must not linger: the next call on this node reports 0, and the queue depth
  // is expected to be 0.
  metrics.Served(Call(w1, AnswerKind::kZYLError, 9, std::chrono::microseconds(0), 7));  // busy
  metrics.Served(Call(w1, AnswerKind::kError, 42, std::chrono::seconds(120)));  // past every bound
  metrics.Served(Call(stranger, AnswerKind::kSuccess, 0, std::chrono::microseconds(1)));
  metrics.HeartbeatSent("w");
  metrics.HeartbeatSent("w");

  const std::string text = zylhost::MetricsText(metrics.Collect());
  for (const char* line : {
           R"(zyl_calls_total{node="w-1",pool="w"} 4)",
           R"(zyl_calls_total{node="main",pool="main"} 0)",
           R"(zyl_busy_refusals_total{node="w-1",pool="w"} 1)",
           R"(zyl_queue_depth{node="w-1",pool="w"} 0)",
           R"(zyl_call_errors_total{node="w-1",pool="w",answer="zylError",code="9"} 1)",
           R"(zyl_call_errors_total{node="w-1",pool="w",answer="error",code="42"} 1)",
           // The busy call never ran: three samples, cumulative, the last past 60 s.
           R"(zyl_call_processing_seconds_count{node="w-1",pool="w"} 3)",
           R"(zyl_call_processing_seconds_bucket{node="w-1",pool="w",le="0.0001"} 1)",
           R"(zyl_call_processing_seconds_bucket{node="w-1",pool="w",le="0.001"} 1)",
           R"(zyl_call_processing_seconds_bucket{node="w-1",pool="w",le="0.005"} 2)",
           R"(zyl_call_processing_seconds_bucket{node="w-1",pool="w",le="60"} 2)",
           R"(zyl_call_processing_seconds_bucket{node="w-1",pool="w",le="+Inf"} 3)",
           R"(zyl_heartbeats_sent_total{pool="w"} 2)",
           R"(zyl_heartbeats_sent_total{pool="main"} 0)",
       }) {
    // The newline pins the end of the value: without it, a wanted 4 would also be found in 42.
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("x-9"), std::string::npos) << "a node not served is not counted";
  // Four calls: two successes, the busy refusal and code 42. The refusal counts both as an error
  // and as busy, and the unknown node's call is in no total.
  const MetricsRegistry::Totals totals = metrics.GetTotals();
  EXPECT_EQ(totals.calls, 4u);
  EXPECT_EQ(totals.errors, 2u);
  EXPECT_EQ(totals.busy, 1u);
}

TEST(MetricsRegistry, ErrorCodesPastTheBoundCountAsOther) {
  MetricsRegistry metrics(std::vector<std::pair<std::string, std::string>>{{"w-1", "w"}});
  const std::string w1 = "w-1";
  const long kinds = static_cast<long>(MetricsRegistry::kMaxErrorKinds);
  // The first kMaxErrorKinds codes each take a label of their own, and the last five share
  // "other". The total still counts every one, so the bound merges labels but loses no errors.
  for (long code = 1; code <= kinds + 5; ++code)
    metrics.Served(Call(w1, zylplatform::AnswerKind::kError, code, std::chrono::microseconds(1)));
  const std::string text = zylhost::MetricsText(metrics.Collect());
  EXPECT_NE(text.find(R"(code="other"} 5)"), std::string::npos) << text;
  EXPECT_EQ(metrics.GetTotals().errors, static_cast<std::uint64_t>(kinds + 5));
}

TEST(LogLines, JsonLinesAreOneObjectEachWhateverTheirText) {
  ZYL::Parameters fields;
  fields.WriteString("server", "nats://127.0.0.1:4222");
  fields.WriteInt64("reconnects", 2);
  // A quote, a newline, a tab and a backslash each need escaping in JSON; a raw newline would also
  // split the entry in two for a reader that goes line by line.
  const std::string message = "a \"quoted\"\nline\twith\\ all";
  const std::string json =
      zylhost::FormatLogLine(LogFormat::kJson, "2026-01-31T12:00:00.000Z", LogLevel::kWarning,
                             "reconnected", message, fields);
  ASSERT_EQ(json.back(), '\n');
  EXPECT_EQ(json.find('\n'), json.size() - 1) << json;
  ZYL::Parameters read;
  // Reading the line back shows that the escaping can be undone and that the fields stay a nested
  // record with their types.
  ASSERT_TRUE(read.ImportFromUtf8(json)) << json;
  std::string text;
  EXPECT_GE(read.ReadString("message", text), 0);
  EXPECT_EQ(text, message);
  EXPECT_GE(read.ReadString("level", text), 0);
  EXPECT_EQ(text, "warning");
  ZYL::Parameters back;
  EXPECT_GE(read.ReadParameters("fields", back), 0);
  EXPECT_EQ(back, fields);
  // rfind from position 0 matches only at the start, so this also fixes the order of the leading
  // keys.
  EXPECT_EQ(
      json.rfind(R"({"time":"2026-01-31T12:00:00.000Z","level":"warning","event":"reconnected",)",
                 0),
      0u)
      << json;

  // In the text form, the level and the fields given here leave no trace.
  EXPECT_EQ(
      zylhost::FormatLogLine(LogFormat::kText, "", LogLevel::kInfo, "stopped", "stopped", fields),
      "zylhost: stopped\n");
  // Each control byte turns into one '?'. Of the terminal sequence only the escape byte goes; its
  // printable rest stays, harmless without it.
  EXPECT_EQ(zylhost::Bounded("a\nb\x1b[2Jc"), "a?b?[2Jc");
  EXPECT_EQ(zylhost::Bounded(std::string(400, 'x')).size(), 303u);
}

TEST(ServeEvents, WaitsForAHeartbeatNamingEveryNodeOfEachPool) {
  zylhost::LogWriter log(LogFormat::kText, -1);  // nowhere: this test reads no lines
  MetricsRegistry metrics({{"main", "main"}, {"w-1", "w"}, {"w-2", "w"}});
  zylhost::ServeEvents events(log, metrics, false);
  const std::map<std::string, std::size_t> members = {{"main", 1}, {"w", 2}};
  events.OnHeartbeat("main", 1);
  events.OnHeartbeat("w", 1);  // a beat from before the second node was added
  // A wait of zero answers from the beats heard so far: "main" has its one node, but "w" was last
  // heard with 1 of 2.
  EXPECT_FALSE(events.WaitAnnounced(members, std::chrono::milliseconds(0)));
  events.OnHeartbeat("w", 2);
  EXPECT_TRUE(events.WaitAnnounced(members, std::chrono::milliseconds(0)));
}

TEST(ServeCommandLine, LogFormatAndMetricsAreServeOptionsWithCheckedValues) {
  std::string error;
  const auto line =
      zylhost::ParseCommandLine({"--nats", "nats://127.0.0.1:4222", "serve", "--log-format", "json",
                                 "--metrics", "127.0.0.1:9464"},
                                &error);
  ASSERT_TRUE(line) << error;
  EXPECT_TRUE(line->log_json);
  EXPECT_EQ(line->metrics_address, "127.0.0.1:9464");
  // In turn: an unknown format, a port without a host, a port above 65535, an IPv6 host whose
  // colons run into the port's without brackets, an empty host, and an option given to a command
  // that does not take it.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"serve", "--log-format", "xml"}, "--log-format needs text or json"},
      {{"serve", "--metrics", "9464"}, "give HOST:PORT"},
      {{"serve", "--metrics", "127.0.0.1:70000"}, "give HOST:PORT"},
      {{"serve", "--metrics", "::1:9464"}, "give HOST:PORT"},
      {{"serve", "--metrics", ":9464"}, "give HOST:PORT"},
      {{"call", "zylGetValue", "--metrics", "127.0.0.1:9464"}, "call takes no --metrics"},
  };
  for (const auto& [arguments, reason] : refused) {
    SCOPED_TRACE(arguments.back());
    // The server is given each time, so that a refusal comes from the option under test and not
    // from a missing --nats.
    std::vector<std::string> with_nats = {"--nats", "nats://127.0.0.1:4222"};
    with_nats.insert(with_nats.end(), arguments.begin(), arguments.end());
    EXPECT_FALSE(zylhost::ParseCommandLine(with_nats, &error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  // Brackets set the IPv6 host apart from its port, and port 0 is accepted, by convention a
  // request for any free port.
  EXPECT_TRUE(zylhost::ParseCommandLine(
      {"--nats", "nats://127.0.0.1:4222", "serve", "--metrics", "[::1]:0"}, &error))
      << error;
}

}  // namespace
