// What the network looks up: the functions a host lists when it creates the
// network, and the function and version each call names (-1: the only one).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/network_test_support.h"

namespace {

using zylnettest::Continuations;
using zylnettest::NoOptions;
using zylnettest::Record;
using zylnettest::WaitingSink;
using zylplatform::AnswerKind;

TEST(NetworkCreate, RefusesAFunctionTheModuleLacks) {
  for (const zylruntime::FunctionName& missing :
       {zylruntime::FunctionName{"zylNothing", 1}, zylruntime::FunctionName{"zylStringSplit", 2}}) {
    SCOPED_TRACE(missing.name);
    std::string error;
    auto network = zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                               {{"zylStringSplit", 1}, missing}, &error);
    EXPECT_EQ(network, nullptr);
    EXPECT_NE(error.find("no function \"" + missing.name + "\" in version " +
                         std::to_string(missing.version)),
              std::string::npos)
        << error;
  }
}

// The fixture module has "once" in version 3 and "twice" in versions 1 and 2.
class VersionLookUp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    network_ = zylruntime::Network::Create(ZYL_VERSIONS_MODULE_PATH, "Versions",
                                           {{"once", 3}, {"twice", 1}, {"twice", 2}}, &error);
    ASSERT_NE(network_, nullptr) << error;
    network_->SetTraceHook([this](const zylruntime::CallTrace& call) {
      std::lock_guard<std::mutex> hold(mutex_);
      traced_.push_back(call.function + " " + std::to_string(call.version) + " " +
                        (call.answer == AnswerKind::kSuccess    ? "success"
                         : call.answer == AnswerKind::kZYLError ? "zylError"
                                                                : "other"));
    });
    ASSERT_TRUE(network_->AddNode("main", "main"));
  }

  Continuations continuations_;
  std::unique_ptr<zylruntime::Network> network_;
  std::mutex mutex_;
  std::vector<std::string> traced_;  // guarded by mutex_
};

TEST_F(VersionLookUp, MinusOneReachesTheOnlyVersionAndNothingWhenThereAreSeveral) {
  struct Case {
    const char* function;
    int version;
    int ran;  // 0: a zylError, no such function
  };
  const Case cases[] = {
      {"once", -1, 3}, {"once", 3, 3},  {"once", 1, 0},    {"twice", -1, 0},
      {"twice", 2, 2}, {"twice", 1, 1}, {"absent", -1, 0},
  };
  ZYL::Node* main = network_->FindNode("main");
  OZ::NodeId self;
  main->SelectMyself(self, OZ::SelectOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.version));
    // A host's own call.
    auto sink = std::make_shared<WaitingSink>();
    network_->Invoke("main", c.function, c.version, ZYL::Parameters(), sink);
    const auto answer = sink->Wait();
    ASSERT_TRUE(answer.has_value());
    if (c.ran != 0) {
      EXPECT_EQ(answer->record.ExportToUtf8(), "{\"version\":" + std::to_string(c.ran) + "}");
    } else {
      EXPECT_EQ(answer->kind, AnswerKind::kZYLError);
      EXPECT_EQ(answer->code, zylruntime::kNoSuchFunction);
      EXPECT_EQ(answer->text.Utf8(), "no function \"" + std::string(c.function) + "\" in version " +
                                         std::to_string(c.version) + " on node \"main\"");
    }
    // A call between nodes, which the trace hears with the version that ran.
    const std::size_t before = continuations_.count();
    ASSERT_EQ(main->Call(self, VelUnicodeString(c.function), c.version, ZYL::Parameters(),
                         continuations_.Make(), NoOptions()),
              0);
    const auto received = continuations_.WaitFor(before + 1);
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().success, c.ran != 0);
    std::lock_guard<std::mutex> hold(mutex_);
    ASSERT_FALSE(traced_.empty());
    EXPECT_EQ(traced_.back(), std::string(c.function) + " " +
                                  std::to_string(c.ran != 0 ? c.ran : c.version) + " " +
                                  (c.ran != 0 ? "success" : "zylError"));
  }
}

// What the orchestration functions send when their caller leaves "version" out.
TEST(VersionLookUpInTheModule, AFanOutWithoutAVersionReachesTheFunction) {
  std::mutex mutex;
  std::vector<std::string> traced;
  auto network = zylnettest::MakeNetwork();
  network->SetTraceHook([&](const zylruntime::CallTrace& call) {
    std::lock_guard<std::mutex> hold(mutex);
    traced.push_back(call.function + " " + std::to_string(call.version));
  });
  ASSERT_TRUE(network->AddNode("main", "main"));
  ASSERT_TRUE(network->AddNode("w-1", "w"));
  ASSERT_TRUE(network->AddNode("w-2", "w"));

  auto sink = std::make_shared<WaitingSink>();
  network->Invoke("main", "zylApplyForEach", 1,
                  Record(R"({"function":"zylIncrement","pool":"w","inputs":[{},{}]})"), sink);
  auto answer = sink->Wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->record.ExportToUtf8(), R"({"successes":[{"value":1},{"value":1}]})");

  // A name no node has reaches the trace, where it shows.
  sink = std::make_shared<WaitingSink>();
  network->Invoke("main", "zylApplyForEach", 1,
                  Record(R"({"function":"zylIncremnt","pool":"w","inputs":[{}]})"), sink);
  answer = sink->Wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->record.ExportToUtf8().find(R"(no function \"zylIncremnt\" in version -1)"),
            std::string::npos)
      << answer->record.ExportToUtf8();
  network->Shutdown();
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(traced,
            (std::vector<std::string>{"zylIncrement 1", "zylIncrement 1", "zylIncremnt -1"}));
}

}  // namespace
