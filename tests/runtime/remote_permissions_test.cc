// The per-host permission template against a real server: each host answers
// only its own nodes' calls, once; announces only its own nodes; reads only
// its own answers. Credentials come from files named by options or by the
// environment.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "remote/nats_connection.h"
#include "remote/subjects.h"
#include "support/nats_test_server.h"
#include "support/network_test_support.h"

namespace {

using zylruntime::RemoteOptions;
using zylruntime::remote::InMessage;
using zylruntime::remote::NatsConnection;
using zylruntime::remote::OutMessage;

// The template of the docs, for cluster "zc" and one host: a host's own
// call may send 100 events (max_events_per_host_call) and its answer.
std::string HostUser(const std::string& host) {
  return "{user: " + host + ", password: pw-" + host +
         ", permissions: {"
         "subscribe: {allow: [\"zyl.zc.node." +
         host + ".>\", \"zyl.zc.pool.*.who\", \"zyl.zc.pool.*.hb.*\", \"zyl.zc.reply." + host +
         ".>\"]}, "
         "publish: {allow: [\"zyl.zc.pool.*.hb." +
         host +
         "\", \"zyl.zc.node.*.*.*.call\", \"zyl.zc.pool.*.who\"]}, "
         "allow_responses: {max: 101, expires: \"1m\"}}}";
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

  zylnettest::NatsTestServer server_{"authorization { users = [" + HostUser("hostA") + ", " +
                                     HostUser("hostB") + ", " + HostUser("hostC") + "] }"};
  const zylruntime::remote::Subjects subjects_{"zc"};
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
  b->Publish({subjects_.Heartbeat("w", "hostA"), {}, {}, "{}"});
  ASSERT_TRUE(WaitForErrors(*b, 2)) << "heartbeat in another's name allowed";
  b->Publish({"zyl.zc.reply.hostC.nuid.1", {}, {}, "{}"});
  ASSERT_TRUE(WaitForErrors(*b, 3)) << "unrequested answer allowed";

  // B may call A's node; A sends that call 101 responses (100 events and
  // the answer), and no more.
  b->Publish({subjects_.Call("hostA", "i1", "w-1"), {}, {}, "{}"});
  std::atomic<int> answered{0};
  ASSERT_TRUE(a->Subscribe(
      "zyl.zc.node.hostA.i2.*.call",
      [&](const InMessage& message) {
        for (int n = 1; n <= 102; ++n)
          a->Publish({std::string(message.reply), {}, {}, "{\"n\":" + std::to_string(n) + "}"});
        ++answered;
      },
      &error));
  ASSERT_TRUE(a->Flush(2000));
  c->Publish({subjects_.Call("hostA", "i2", "w-1"), "zyl.zc.reply.hostC.nuid.7", {}, "{}"});
  ASSERT_TRUE(WaitForErrors(*a, 1)) << "a 102nd response allowed";
  ASSERT_TRUE(c->Flush(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(c_answers->load(), 101);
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

}  // namespace
