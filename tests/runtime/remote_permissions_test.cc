// The per-host permission template against a real server: each host answers
// only its own nodes' calls, once; announces only its own nodes; reads only
// its own answers. Credentials come from files named by options or by the
// environment.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "remote/heartbeat.h"
#include "remote/nats_connection.h"
#include "remote/record_parts.h"
#include "remote/subjects.h"
#include "remote/wire.h"
#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "zylruntime/service_survey.h"

namespace {

using zylruntime::Network;
using zylruntime::RemoteOptions;
using zylruntime::remote::Heartbeat;
using zylruntime::remote::InMessage;
using zylruntime::remote::NatsConnection;
using zylruntime::remote::OutMessage;

// The template of the docs, for cluster "zc" and one host: a host's own
// call may send 100 events (max_events_per_host_call) and its answer, in
// as many parts as an answer at the cap takes at the server's max_payload:
// 1 + 100 + 65 at 64 MiB and 1 MiB.
std::string HostUser(const std::string& host, std::size_t max_responses = 166) {
  return "{user: " + host + ", password: pw-" + host +
         ", permissions: {"
         "subscribe: {allow: [\"zyl.zc.node." +
         host + ".>\", \"zyl.zc.pool.*.who\", \"zyl.zc.pool.*.hb.*\", \"zyl.zc.reply." + host +
         ".>\", \"$SRV.>\"]}, "
         "publish: {allow: [\"zyl.zc.pool.*.hb." +
         host +
         "\", \"zyl.zc.node.*.*.*.call\", \"zyl.zc.pool.*.who\", \"$SRV.>\"]}, "
         "allow_responses: {max: " +
         std::to_string(max_responses) + ", expires: \"1m\"}}}";
}

class RemotePermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* host : {"hostA", "hostB", "hostC"}) {
      const std::string path = server_.dir() + "/" + host + ".user";
      std::ofstream(path) << host << ":pw-" << host << "\n";
    }
  }
  RemoteOptions Options(const std::string& host) {
    RemoteOptions options;
    options.urls = {server_.url()};
    options.host = host;
    options.user_file = server_.dir() + "/" + host + ".user";
    options.heartbeat_ms = 100;
    return options;
  }
  std::unique_ptr<NatsConnection> Connect(const std::string& host) {
    std::string error;
    auto connection = NatsConnection::Connect(Options(host), host, &error);
    if (!connection) ADD_FAILURE() << error;
    return connection;
  }
  // Counts the messages on `subject` that reach `connection`.
  static std::shared_ptr<std::atomic<int>> Count(NatsConnection& connection,
                                                 const std::string& subject) {
    auto count = std::make_shared<std::atomic<int>>(0);
    std::string error;
    EXPECT_TRUE(connection.Subscribe(
        subject, [count](const InMessage&) { ++*count; }, &error))
        << error;
    EXPECT_TRUE(connection.Flush(2000));
    return count;
  }
  static bool WaitForErrors(const NatsConnection& connection, std::uint64_t count) {
    for (int i = 0; i < 200 && connection.async_errors() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return connection.async_errors() >= count;
  }

  // A host of the runtime under the template. Its callers keep other hosts
  // for 100 beats: an announcer by hand beats once.
  std::unique_ptr<Network> Host(const std::string& host,
                                const std::vector<std::pair<std::string, std::string>>& nodes,
                                bool serve = true) {
    RemoteOptions options = Options(host);
    options.serve = serve;
    options.expiry_beats = 100;
    std::string error;
    auto network =
        Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                        zylruntime::FunctionNames(zylmodule::kFunctionTable), options, &error);
    if (!network) throw std::runtime_error(error);
    network->SetTraceHook([this](const zylruntime::CallTrace& call) {
      std::lock_guard<std::mutex> hold(mutex_);
      if (call.answer == zylruntime::AnswerKind::kSuccess) ++successes_by_callee_[call.callee];
    });
    for (const auto& [name, pool] : nodes) network->AddNode(name, pool);
    return network;
  }

  struct FanOut {
    std::size_t successes = 0;
    std::vector<long> error_codes;
    std::map<std::string, int> successes_by_callee;
  };
  // zylApplyForEach of zylIncrement over `count` elements of `pool`, from
  // `network`'s node "main".
  FanOut FanOutOver(Network& network, const std::string& pool, int count) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      successes_by_callee_.clear();
    }
    std::string elements;
    for (int i = 0; i < count; ++i) elements += std::string(i == 0 ? "" : ",") + "{}";
    auto sink = std::make_shared<zylnettest::WaitingSink>();
    network.Invoke("main", "zylApplyForEach", 1,
                   zylnettest::Record(R"({"function":"zylIncrement","version":1,"pool":")" + pool +
                                      R"(","inputs":[)" + elements + "]}"),
                   sink);
    const auto answer = sink->Wait();
    FanOut out;
    if (!answer) return out;
    std::vector<ZYL::Parameters> successes;
    std::vector<ZYL::Parameters> errors;
    answer->record.ReadParametersArray("successes", VelUnicodeString("Parameters"), successes);
    answer->record.ReadParametersArray("errors", VelUnicodeString("Parameters"), errors);
    out.successes = successes.size();
    for (const ZYL::Parameters& error : errors) {
      int code = 0;
      error.ReadInt32("errorCode", code);
      out.error_codes.push_back(code);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    out.successes_by_callee = successes_by_callee_;
    return out;
  }

  // A heartbeat as a host sends it.
  static OutMessage Announce(const std::string& host, const std::string& incarnation,
                             const std::string& pool, const std::vector<std::string>& nodes,
                             long status = 1) {
    Heartbeat heartbeat{host, incarnation, 1, {{pool, {}}}};
    for (const std::string& node : nodes) heartbeat.pools[0].nodes.push_back({node, status});
    return {zylruntime::remote::Subjects("zc").Heartbeat(host),
            {},
            {},
            zylruntime::remote::FormatHeartbeat(heartbeat)};
  }

  std::mutex mutex_;
  std::map<std::string, int> successes_by_callee_;  // guarded by mutex_
  zylnettest::NatsTestServer server_{"authorization { users = [" + HostUser("hostA") + ", " +
                                     HostUser("hostB") + ", " + HostUser("hostC") + "] }"};
  const zylruntime::remote::Subjects subjects_{"zc"};
};

// The incarnations of the hosts whose heartbeats reach `connection`.
class Incarnations {
 public:
  explicit Incarnations(NatsConnection& connection) {
    std::string error;
    EXPECT_TRUE(connection.Subscribe(
        "zyl.zc.pool.*.hb.*",
        [this](const InMessage& message) {
          const auto heartbeat = zylruntime::remote::ParseHeartbeat(message.data);
          if (!heartbeat) return;
          std::lock_guard<std::mutex> hold(mutex_);
          of_.emplace(heartbeat->host, heartbeat->incarnation);
          changed_.notify_all();
        },
        &error))
        << error;
  }
  std::string Of(const std::string& host) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, zylnettest::kPatience, [&] { return of_.count(host) != 0; });
    return of_.count(host) != 0 ? of_.at(host) : std::string();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> of_;
};

TEST_F(RemotePermissions, AWrongPasswordIsRefused) {
  const std::string path = server_.dir() + "/wrong.user";
  std::ofstream(path) << "hostA:not-the-password\n";
  RemoteOptions options = Options("hostA");
  options.user_file = path;
  std::string error;
  EXPECT_EQ(zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                        zylruntime::FunctionNames(zylmodule::kFunctionTable),
                                        options, &error),
            nullptr);
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
  EXPECT_EQ(error.find("not-the-password"), std::string::npos) << error;
}

TEST_F(RemotePermissions, EachRefusalOfTheTemplateHolds) {
  auto a = Connect("hostA");
  auto b = Connect("hostB");
  auto c = Connect("hostC");
  ASSERT_TRUE(a && b && c);
  const auto a_calls = Count(*a, "zyl.zc.node.hostA.>");
  const auto c_answers = Count(*c, "zyl.zc.reply.hostC.>");
  const auto heartbeats = Count(*c, "zyl.zc.pool.*.hb.*");

  // B may not listen to A's calls.
  std::string error;
  b->Subscribe(
      "zyl.zc.node.hostA.>", [](const InMessage&) {}, &error);
  ASSERT_TRUE(WaitForErrors(*b, 1)) << "subscription allowed";
  EXPECT_NE(b->last_async_error().find("Permissions Violation"), std::string::npos)
      << b->last_async_error();

  // B may not announce in A's name, nor answer a call it never received.
  b->Publish({subjects_.Heartbeat("hostA"), {}, {}, "{}"});
  ASSERT_TRUE(WaitForErrors(*b, 2)) << "heartbeat in another's name allowed";
  b->Publish({"zyl.zc.reply.hostC.nuid.1", {}, {}, "{}"});
  ASSERT_TRUE(WaitForErrors(*b, 3)) << "unrequested answer allowed";

  // B may call A's node; A sends that call 166 responses (100 events and
  // the answer's parts), and no more.
  b->Publish({subjects_.Call("hostA", "i1", "w-1"), {}, {}, "{}"});
  std::atomic<int> answered{0};
  ASSERT_TRUE(a->Subscribe(
      "zyl.zc.node.hostA.i2.*.call",
      [&](const InMessage& message) {
        for (int n = 1; n <= 167; ++n)
          a->Publish({std::string(message.reply), {}, {}, "{\"n\":" + std::to_string(n) + "}"});
        ++answered;
      },
      &error));
  ASSERT_TRUE(a->Flush(2000));
  c->Publish({subjects_.Call("hostA", "i2", "w-1"), "zyl.zc.reply.hostC.nuid.7", {}, "{}"});
  ASSERT_TRUE(WaitForErrors(*a, 1)) << "a 167th response allowed";
  ASSERT_TRUE(c->Flush(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(c_answers->load(), 166);
  EXPECT_EQ(heartbeats->load(), 0);
  EXPECT_EQ(a_calls->load(), 2);  // B's call and C's
  EXPECT_EQ(c->async_errors(), 0u);
}

TEST_F(RemotePermissions, HostsWorkUnderTheTemplateWithCredentialsFromTheEnvironment) {
  std::string error;
  auto a = zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                       zylruntime::FunctionNames(zylmodule::kFunctionTable),
                                       Options("hostA"), &error);
  ASSERT_TRUE(a) << error;
  ASSERT_TRUE(a->AddNode("main", "main"));
  RemoteOptions caller;
  caller.urls = {server_.url()};
  caller.host = "hostC";
  caller.serve = false;
  ASSERT_EQ(setenv("ZYL_NATS_USER_FILE", (server_.dir() + "/hostC.user").c_str(), 1), 0);
  zylruntime::FillRemoteOptionsFromEnvironment(caller);
  unsetenv("ZYL_NATS_USER_FILE");
  auto c = zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                       zylruntime::FunctionNames(zylmodule::kFunctionTable), caller,
                                       &error);
  ASSERT_TRUE(c) << error;
  ASSERT_TRUE(c->WaitForRemoteNode("hostA/main", 10000));
  auto sink = std::make_shared<zylnettest::WaitingSink>();
  EXPECT_EQ(c->Invoke("hostA/main", "zylFibonacci", 1, zylnettest::Record(R"({"nbElem":3})"), sink),
            0);
  const auto answer = sink->Wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->record.ExportToUtf8(), R"({"result":[0,1,1]})");
  EXPECT_EQ(c->GetRemoteStats().async_errors, 0u);
  EXPECT_EQ(a->GetRemoteStats().async_errors, 0u);
}

// The services protocol under the template: a host answers $SRV.STATS and
// another host's survey hears it, with no refusal on either side.
TEST_F(RemotePermissions, TheServicesProtocolPassesTheTemplate) {
  auto a = Host("hostA", {{"main", "main"}});
  std::string error;
  const std::optional<zylruntime::ServiceSurvey> survey =
      zylruntime::SurveyServices(Options("hostC"), 5000, &error);
  ASSERT_TRUE(survey) << error;
  ASSERT_EQ(survey->hosts.size(), 1u);
  EXPECT_EQ(survey->hosts[0].host, "hostA");
  EXPECT_EQ(a->GetRemoteStats().async_errors, 0u);
}

// A host that received one call knows the caller's inbox. Reflecting calls
// at another host with reply subjects of that inbox, it has that host answer
// the caller's other calls: the caller must take none of those answers.
TEST_F(RemotePermissions, AnswersReflectedAtTheCallersInboxAreRefused) {
  auto a = Host("hostA", {{"main", "main"}, {"w-1", "w"}, {"w-2", "w"}});
  auto c = Host("hostC", {{"main", "main"}}, false);
  auto b = Connect("hostB");
  ASSERT_TRUE(a && c && b);
  Incarnations incarnations(*b);
  const std::string a_incarnation = incarnations.Of("hostA");

  std::mutex mutex;
  std::string learned;  // the reply subject of the one call B received
  std::string error;
  ASSERT_TRUE(b->Subscribe(
      subjects_.Call("hostB", "ib", "b-1"),
      [&](const InMessage& message) {
        // The caller's waiting words and probes come here too: only a call counts.
        if (!message.Header(zylruntime::remote::kFunctionHeader)) return;
        {
          std::lock_guard<std::mutex> hold(mutex);
          learned = std::string(message.reply);
        }
        b->Publish(zylruntime::remote::AnswerMessage(std::string(message.reply), {}));
      },
      &error));
  ASSERT_TRUE(b->Flush(2000));
  b->Publish(Announce("hostB", "ib", "bad", {"b-1"}));
  ASSERT_TRUE(c->WaitForRemoteNode("hostB/b-1", 10000));
  auto b_sink = std::make_shared<zylnettest::WaitingSink>();
  c->Invoke("hostB/b-1", "zylGetValue", 1, zylnettest::Record("{}"), b_sink);
  ASSERT_TRUE(b_sink->Wait());
  std::string reply;
  {
    std::lock_guard<std::mutex> hold(mutex);
    reply = learned;
  }
  ASSERT_FALSE(reply.empty());

  // C's next calls take a while on A's pool "w".
  constexpr int kCalls = 8;
  ZYL::Node* main = c->FindNode("main");
  zylnettest::Continuations continuations;
  for (int i = 0; i < kCalls; ++i) {
    OZ::NodeId id;
    ASSERT_EQ(main->Select(VelUnicodeString("w"), id, OZ::Criterion::Timeout(5000)), 0);
    ASSERT_EQ(main->Call(id, VelUnicodeString("zylSleep"), 1,
                         zylnettest::Record(R"({"waitingTime":1000})"), continuations.Make(),
                         zylnettest::NoOptions()),
              0);
  }
  // B guesses their call numbers, the next ones, and keeps the rest of its
  // own reply subject: it reflects at A's main an echo of its own record.
  const std::size_t last_dot = reply.rfind('.');
  const std::string inbox = reply.substr(0, last_dot);
  const std::string last = reply.substr(last_dot + 1);
  const std::size_t digits = last.find_first_not_of("0123456789");
  const std::string rest = digits == std::string::npos ? "" : last.substr(digits);
  const std::uint64_t first = std::stoull(last.substr(0, digits));
  for (int i = 1; i <= kCalls; ++i) {
    b->Publish(zylruntime::remote::CallMessage(subjects_.Call("hostA", a_incarnation, "main"),
                                               inbox + "." + std::to_string(first + i) + rest,
                                               {"zylEchoParameters", 2, 60000, "hostB/main", false},
                                               R"({"forged":true})"));
  }

  const auto received = continuations.WaitFor(kCalls);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kCalls));
  for (const auto& one : received) {
    EXPECT_TRUE(one.success);
    EXPECT_EQ(one.record.ExportToUtf8(), "{}");
  }
  EXPECT_TRUE(zylnettest::Within(20000, [&] {
    return c->GetRemoteStats().forged_answers == kCalls;
  })) << c->GetRemoteStats().forged_answers;
  EXPECT_EQ(c->GetRemoteStats().answers, static_cast<std::uint64_t>(kCalls + 1));
  EXPECT_EQ(a->GetRemoteStats().async_errors, 0u);
  EXPECT_EQ(c->GetRemoteStats().async_errors, 0u);
}

// A call to host C whose reply subject is host A's heartbeat subject would
// have C announce A's nodes stopped, in A's name, to every caller.
TEST_F(RemotePermissions, AHeartbeatReflectedThroughACallIsRefused) {
  auto a = Host("hostA", {{"main", "main"}, {"w-1", "w"}, {"w-2", "w"}});
  auto c = Host("hostC", {{"main", "main"}});
  auto b = Connect("hostB");
  ASSERT_TRUE(a && c && b);
  Incarnations incarnations(*b);
  const std::string a_incarnation = incarnations.Of("hostA");
  const std::string c_incarnation = incarnations.Of("hostC");
  ASSERT_TRUE(c->WaitForRemoteNode("hostA/w-2", 10000));

  const OutMessage stopped = Announce("hostA", a_incarnation, "w", {"w-1", "w-2"}, 2);
  b->Publish(zylruntime::remote::CallMessage(
      subjects_.Call("hostC", c_incarnation, "main"), stopped.subject,
      {"zylEchoParameters", 2, 60000, "hostB/main", false}, stopped.data));
  ASSERT_TRUE(zylnettest::Within(20000, [&] { return c->GetRemoteStats().foreign_replies == 1; }));

  const FanOut fan_out = FanOutOver(*c, "w", 10);
  EXPECT_EQ(fan_out.successes, 10u);
  EXPECT_TRUE(fan_out.error_codes.empty());
  EXPECT_EQ(fan_out.successes_by_callee,
            (std::map<std::string, int>{{"hostA/w-1", 5}, {"hostA/w-2", 5}}));
  EXPECT_EQ(c->NodeStatus("hostA/w-1"), 1);
}

// A node name within the announcer's rights, but longer than a subject may
// be: calling it would have the server close the caller's connection.
TEST_F(RemotePermissions, AnOverlongNodeNameClosesNoConnection) {
  auto a = Host("hostA", {{"main", "main"}, {"w-1", "w"}, {"w-2", "w"}});
  auto c = Host("hostC", {{"main", "main"}}, false);
  auto b = Connect("hostB");
  ASSERT_TRUE(a && c && b);
  ASSERT_TRUE(c->WaitForRemoteNode("hostA/w-2", 10000));
  b->Publish(Announce("hostB", "ib", "w", {std::string(5000, 'n')}));
  b->Publish(Announce("hostB", "ib", "probe", {"p-1"}));  // heard after the other
  ASSERT_TRUE(c->WaitForRemoteNode("hostB/p-1", 10000));

  const FanOut fan_out = FanOutOver(*c, "w", 30);
  EXPECT_EQ(fan_out.successes, 30u);
  EXPECT_TRUE(fan_out.error_codes.empty());
  EXPECT_EQ(fan_out.successes_by_callee,
            (std::map<std::string, int>{{"hostA/w-1", 15}, {"hostA/w-2", 15}}));
  const zylruntime::RemoteStats stats = c->GetRemoteStats();
  EXPECT_EQ(stats.reconnects, 0u);
  EXPECT_EQ(stats.async_errors, 0u);
  EXPECT_EQ(stats.bad_heartbeats, 1u);
}

// A host's own call of a function that emits: the event and the answer both
// pass the template; past the callee's cap the events go, the answer never.
TEST_F(RemotePermissions, AHostCallsEventsAndAnswerPassTheTemplate) {
  struct Case {
    int max_events;
    const char* ended;
    std::uint64_t dropped;
  };
  const Case cases[] = {{100, "success {} event ZYLUtilitiesEvent", 0}, {0, "success {}", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_events);
    std::string error;
    RemoteOptions callee = Options("hostA");
    callee.max_events_per_host_call = c.max_events;
    auto a = zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                         zylruntime::FunctionNames(zylmodule::kFunctionTable),
                                         callee, &error);
    ASSERT_TRUE(a) << error;
    ASSERT_TRUE(a->AddNode("main", "main"));
    RemoteOptions caller = Options("hostC");
    caller.serve = false;
    caller.deadline_ms = 5000;  // a refused answer shows as 5, not a minute
    auto c_net = zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                             zylruntime::FunctionNames(zylmodule::kFunctionTable),
                                             caller, &error);
    ASSERT_TRUE(c_net) << error;
    ASSERT_TRUE(c_net->WaitForRemoteNode("hostA/main", 10000));
    auto sink = std::make_shared<zylnettest::WaitingSink>();
    EXPECT_EQ(c_net
                  ->Start("hostA/main", "zylEmit", 1,
                          zylnettest::Record(R"({"arguments":{"x":1}})"), sink)
                  .get(),
              0);
    const auto answer = sink->Wait();
    std::string ended = answer ? "success " + answer->record.ExportToUtf8() : "none";
    if (answer && answer->kind != zylplatform::AnswerKind::kSuccess)
      ended = "code " + std::to_string(answer->code) + " " + answer->text.Utf8();
    for (const auto& event : sink->events()) ended += " event " + event.name.Utf8();
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(a->GetRemoteStats().events_dropped, c.dropped);
    EXPECT_EQ(a->GetRemoteStats().async_errors, 0u);
  }
}

// A NATS user that may not use the host's subjects stops at the start, with
// the host and the refused subject named, as a caller and as a host.
TEST_F(RemotePermissions, AUserThatMayNotActAsItsHostStopsAtStart) {
  for (const bool serve : {false, true}) {
    SCOPED_TRACE(serve);
    RemoteOptions options = Options("hostB");
    options.user_file = server_.dir() + "/hostA.user";
    options.serve = serve;
    std::string error;
    EXPECT_EQ(zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                          zylruntime::FunctionNames(zylmodule::kFunctionTable),
                                          options, &error),
              nullptr);
    EXPECT_NE(error.find("may not act as host \"hostB\""), std::string::npos) << error;
    EXPECT_NE(error.find("Permissions Violation for Subscription to \"zyl.zc."), std::string::npos)
        << error;
  }
}

// An answer at the cap in parts passes the template with the figure of its
// formula, far past the 101 of whole answers alone: 32 KiB messages and a
// 4 MiB cap take 133 parts.
TEST(RemotePermissionsParts, AnAnswerAtTheCapPassesTheTemplatesFigure) {
  constexpr std::size_t kCap = std::size_t{4} << 20U;
  constexpr std::size_t kMaxPayload = 32768;
  const std::size_t figure = 1 + 100 + zylruntime::remote::MostParts(kCap, kMaxPayload);
  ASSERT_GT(figure, 101u + 100);
  for (const std::size_t max : {figure}) {
    SCOPED_TRACE(max);
    zylnettest::NatsTestServer server("max_payload: " + std::to_string(kMaxPayload) +
                                      "\nauthorization { users = [" + HostUser("hostA", max) +
                                      ", " + HostUser("hostC", max) + "] }");
    const auto options = [&](const std::string& host) {
      const std::string path = server.dir() + "/" + host + ".user";
      std::ofstream(path) << host << ":pw-" << host << "\n";
      RemoteOptions options;
      options.urls = {server.url()};
      options.host = host;
      options.user_file = path;
      options.heartbeat_ms = 100;
      options.max_record_bytes = kCap;
      options.serve = host == "hostA";
      return options;
    };
    std::string error;
    auto a = Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                             zylruntime::FunctionNames(zylmodule::kFunctionTable), options("hostA"),
                             &error);
    ASSERT_TRUE(a) << error;
    ASSERT_TRUE(a->AddNode("main", "main"));
    auto c = Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                             zylruntime::FunctionNames(zylmodule::kFunctionTable), options("hostC"),
                             &error);
    ASSERT_TRUE(c) << error;
    ASSERT_TRUE(c->WaitForRemoteNode("hostA/main", 10000));
    ZYL::Parameters record;
    record.WriteString("text", std::string(kCap - 100, 't'));
    auto sink = std::make_shared<zylnettest::WaitingSink>();
    const long status = c->Invoke("hostA/main", "zylEchoParameters", 2, record, sink);
    const auto answer = sink->Wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(answer->kind, zylplatform::AnswerKind::kSuccess) << answer->text.Utf8();
    EXPECT_TRUE(answer->record == record);
    EXPECT_EQ(a->GetRemoteStats().async_errors, 0u);
  }
}

}  // namespace
