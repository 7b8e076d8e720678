// The services protocol end to end on a nats-server of the test's own: what
// serving processes (a host of nodes, a pool server) report of the calls
// they served, read back as `zylhost status` reads it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "zylruntime/remote_pool_server.h"
#include "zylruntime/service_survey.h"

namespace {

using zylnettest::Record;
using zylnettest::RemoteHostOptions;
using zylnettest::WaitingSink;
using zylruntime::ServiceHost;
using zylruntime::ServiceNode;
using zylruntime::ServiceSurvey;

class ServiceSurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One queued or running call per node: the second is refused busy.
    zylruntime::RemoteOptions tight = RemoteHostOptions(server_.url(), "hostT", true);
    tight.max_queued_per_node = 1;
    host_ = zylnettest::MakeRemoteHost(tight, {{"t-1", "tight"}});
    std::string error;
    pool_server_ = zylruntime::RemotePoolServer::Start(
        RemoteHostOptions(server_.url(), "hostS", true), {"sims", {"s-1"}, "workload", 1},
        [](const std::string&, const std::string&) {}, &error);
    ASSERT_TRUE(pool_server_) << error;
    caller_ = zylnettest::MakeRemoteHost(RemoteHostOptions(server_.url(), "hostC", false),
                                         {{"main", "main"}});
    for (const char* node : {"hostT/t-1", "hostS/s-1"})
      ASSERT_TRUE(caller_->WaitForRemoteNode(node, 10000)) << node;
  }
  void TearDown() override {
    if (host_) host_->Shutdown();  // interrupts the sleep that holds the slot
  }

  ServiceSurvey Survey(const std::string& cluster = "zc") {
    zylruntime::RemoteOptions options = RemoteHostOptions(server_.url(), "hostC", false);
    options.cluster = cluster;
    std::string error;
    std::optional<ServiceSurvey> survey = zylruntime::SurveyServices(options, 5000, &error);
    EXPECT_TRUE(survey) << error;
    return survey.value_or(ServiceSurvey{});
  }
  static const ServiceNode* Node(const ServiceSurvey& survey, const std::string& host) {
    for (const ServiceHost& each : survey.hosts)
      if (each.host == host && each.nodes.size() == 1) return &each.nodes[0];
    return nullptr;
  }
  std::optional<zylplatform::Answer> Call(const std::string& node, const std::string& function,
                                          const std::string& inputs) {
    auto sink = std::make_shared<WaitingSink>();
    caller_->Start(node, function, 1, Record(inputs), sink);
    return sink->Wait();
  }

  zylnettest::NatsTestServer server_;
  std::unique_ptr<zylruntime::Network> host_;
  std::unique_ptr<zylruntime::RemotePoolServer> pool_server_;
  std::unique_ptr<zylruntime::Network> caller_;
};

TEST_F(ServiceSurveyTest, ServingProcessesReportWhatTheirNodesServed) {
  // Before any call: both serving processes, not the caller, each with its node.
  ServiceSurvey survey = Survey();
  ASSERT_EQ(survey.hosts.size(), 2u);
  EXPECT_EQ(survey.hosts[0].host, "hostS");
  EXPECT_EQ(survey.hosts[1].host, "hostT");
  EXPECT_EQ(survey.hosts[1].pools, std::vector<std::string>{"tight"});
  EXPECT_EQ(survey.hosts[1].id, survey.hosts[1].incarnation);
  EXPECT_GT(survey.hosts[1].started_unix_ms, 0);
  ASSERT_NE(Node(survey, "hostT"), nullptr);
  EXPECT_EQ(Node(survey, "hostT")->requests, 0u);

  // A sleep holds hostT's one slot; the next call is refused busy.
  auto sleeping = std::make_shared<WaitingSink>();
  caller_->Start("hostT/t-1", "zylSleep", 1, Record(R"({"waitingTime":60000})"), sleeping);
  ASSERT_TRUE(zylnettest::Within(20000, [&] {
    const ServiceSurvey now = Survey();
    const ServiceNode* node = Node(now, "hostT");
    return node != nullptr && node->queued == 1;
  }));
  const auto busy = Call("hostT/t-1", "zylIncrement", "{}");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->code, 9);
  // The pool server: one acknowledged workload, one function it does not have.
  EXPECT_EQ(Call("hostS/s-1", "workload", R"({"cpu":1})")->kind, zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(Call("hostS/s-1", "other", "{}")->code, 1);

  survey = Survey();
  const ServiceNode* tight = Node(survey, "hostT");
  ASSERT_NE(tight, nullptr);
  EXPECT_EQ(tight->status, "running");
  EXPECT_EQ(tight->queued, 1u);
  EXPECT_EQ(tight->requests, 2u);
  EXPECT_EQ(tight->errors, 1u);
  EXPECT_EQ(tight->busy, 1u);
  EXPECT_EQ(tight->last_error.rfind("zylError 9: node \"t-1\" is busy", 0), 0u)
      << tight->last_error;
  EXPECT_EQ(tight->subject.rfind("zyl.zc.node.hostT.", 0), 0u);
  const ServiceNode* sim = Node(survey, "hostS");
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->pool, "sims");
  EXPECT_EQ(sim->requests, 2u);
  EXPECT_EQ(sim->errors, 1u);
  EXPECT_NE(sim->last_error.find("no function \"other\""), std::string::npos);

  // A host that stopped answers no more: status lists the live ones only.
  host_->Shutdown();
  ASSERT_TRUE(sleeping->Wait());
  survey = Survey();
  ASSERT_EQ(survey.hosts.size(), 1u);
  EXPECT_EQ(survey.hosts[0].host, "hostS");
}

TEST_F(ServiceSurveyTest, AnotherClustersSurveyHearsNone) {
  const ServiceSurvey survey = Survey("other");
  EXPECT_TRUE(survey.hosts.empty());
}

}  // namespace
