// zylApplyForEach's opt-in settings over pools whose members serve from other
// hosts, against a real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "zylruntime/cores.h"
#include "zylruntime/network.h"

namespace {

using zylnettest::MakeRemoteHost;
using zylnettest::Record;
using zylnettest::RemoteHostOptions;
using zylruntime::Network;
using zylruntime::RemoteOptions;
using Clock = std::chrono::steady_clock;

// The element calls the caller saw answered, as intervals from the call to
// its answer: the trace hook runs before the continuation that makes the next
// call, so intervals overlap only for calls truly outstanding together.
class InFlight {
 public:
  // The end time is taken before the lock, so waiting for the mutex doesn't lengthen a span and
  // create an overlap that wasn't there.
  void Add(Clock::time_point started) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> hold(mutex_);
    spans_.emplace_back(started, now);
  }
  // Sweeps over the spans' edges, adding 1 at a start and taking 1 off at an end; the highest
  // running sum is the answer. Spans 0-5 and 3-8 run 1, 2, 1, 0 and give 2, while 0-5 and 5-9 give
  // 1. It also empties the list, so each call reports on the spans added since the last one.
  std::size_t Most() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::pair<Clock::time_point, int>> edges;
    for (const auto& [from, to] : spans_) {
      edges.emplace_back(from, 1);
      edges.emplace_back(to, -1);
    }
    std::sort(edges.begin(), edges.end());  // an end before a start at the same instant
    int now = 0;
    int most = 0;
    for (const auto& edge : edges) most = std::max(most, now += edge.second);
    spans_.clear();
    return static_cast<std::size_t>(most);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans_;
};

// Two pools with two members each, on different hosts: "w" has w-1 on hostA and w-2 on hostB,
// "tight" has t-2 on hostB and t-1 on hostT. The fan-outs run on node main of hostC, so each
// element call goes to another host.
class RemoteFanoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_a_ = MakeRemoteHost(RemoteHostOptions(server_.url(), "hostA", true), {{"w-1", "w"}});
    host_b_ = MakeRemoteHost(RemoteHostOptions(server_.url(), "hostB", true),
                             {{"w-2", "w"}, {"t-2", "tight"}});
    // A host that admits one queued call per node: past it, it answers 9.
    RemoteOptions tight = RemoteHostOptions(server_.url(), "hostT", true);
    tight.max_queued_per_node = 1;
    host_t_ = MakeRemoteHost(tight, {{"t-1", "tight"}});
    caller_ = MakeRemoteHost(RemoteHostOptions(server_.url(), "hostC", false), {{"main", "main"}});
    // Records just the calls made by main, the node that runs zylApplyForEach. The hook refers to
    // in_flight_, which is declared before the networks and so is destroyed after them.
    caller_->SetTraceHook([this](const zylruntime::CallTrace& call) {
      if (call.caller == "main") in_flight_.Add(call.started);
    });
    // Both members of each pool must be known to the caller before a fan-out starts; a retry, for
    // one, needs the other member to go to.
    for (const char* node : {"hostA/w-1", "hostB/w-2", "hostB/t-2", "hostT/t-1"})
      ASSERT_TRUE(caller_->WaitForRemoteNode(node, 10000)) << node;
  }

  // `steering` is pasted into the JSON between other properties, so it must be empty or end with a
  // comma, as in "maxInFlight":3, with its quotes. `elements` is the inside of the inputs array,
  // without brackets.
  ZYL::Parameters FanOut(const std::string& pool, const std::string& steering,
                         const std::string& function, const std::string& elements) {
    auto sink = std::make_shared<zylnettest::WaitingSink>();
    const std::string inputs = R"({"function":")" + function + R"(","pool":")" + pool +
                               R"(","timeout":2000,)" + steering + R"("inputs":[)" + elements +
                               "]}";
    EXPECT_EQ(caller_->Start("main", "zylApplyForEach", 1, Record(inputs), sink).get(), 0);
    const std::optional<zylplatform::Answer> answer = sink->Wait();
    // A helper that returns a value can't use the ASSERT macros, so it records the failure and
    // returns an empty record, which the caller's own checks can still read.
    if (!answer || answer->kind != zylplatform::AnswerKind::kSuccess) {
      ADD_FAILURE() << "no success answer";
      return Record("{}");
    }
    return answer->record;
  }

  // Declared first so that it is destroyed last, after the networks connected to it.
  zylnettest::NatsTestServer server_;
  InFlight in_flight_;
  std::unique_ptr<Network> host_a_;
  std::unique_ptr<Network> host_b_;
  std::unique_ptr<Network> host_t_;
  std::unique_ptr<Network> caller_;
};

// Gives each element its own position as payload: Numbered(3) is {"n":0},{"n":1},{"n":2}. Echoed
// back, n tells which input an answer belongs to.
std::string Numbered(int count) {
  std::string elements;
  for (int i = 0; i < count; ++i) {
    if (i != 0) elements += ",";
    elements += R"({"n":)" + std::to_string(i) + "}";
  }
  return elements;
}

// The result of the read is not checked: when it adds nothing the list stays empty, which the
// retry test takes as no errors.
std::vector<ZYL::Parameters> List(const ZYL::Parameters& answer, const char* key) {
  std::vector<ZYL::Parameters> list;
  answer.ReadParametersArray(key, "Parameters", list);
  return list;
}

TEST_F(RemoteFanoutTest, WithIndexAndMaxInFlightWithAndWithout) {
  constexpr int kElements = 60;
  struct Case {
    std::string steering;
    bool indexed;
    std::size_t most;  // 0: no bound asked
  };
  const Case cases[] = {{"", false, 0},
                        {R"("withIndex":true,)", true, 0},
                        {R"("maxInFlight":3,)", false, 3},
                        {R"("withIndex":true,"maxInFlight":1,)", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steering);
    const ZYL::Parameters answer =
        FanOut("w", c.steering, "zylEchoParameters", Numbered(kElements));
    const std::vector<ZYL::Parameters> successes = List(answer, "successes");
    ASSERT_EQ(successes.size(), static_cast<std::size_t>(kElements)) << answer.ExportToUtf8();
    EXPECT_FALSE(answer.HasProperty("errors"));
    std::vector<std::uint64_t> indexes;
    // A result of 0 or more means the array was read, so this checks both ways: the indexes are
    // there when asked for and absent otherwise.
    EXPECT_EQ(answer.ReadUint64Array("successIndexes", indexes) >= 0, c.indexed);
    std::vector<int> order;
    for (const ZYL::Parameters& record : successes) {
      int n = -1;
      record.ReadInt32("n", n);
      order.push_back(n);
    }
    if (c.indexed) {
      ASSERT_EQ(indexes.size(), successes.size());
      // All elements succeeded, so the indexes must run 0, 1, 2 and so on without gaps, and record
      // i must echo n equal to i. Without withIndex the order of the answers is not checked.
      for (std::size_t i = 0; i < indexes.size(); ++i) {
        EXPECT_EQ(indexes[i], i);
        EXPECT_EQ(order[i], static_cast<int>(i));
      }
    }
    // Called even when the case sets no bound, because it clears the spans; otherwise those of an
    // unbounded case would count against the next bounded one.
    const std::size_t most = in_flight_.Most();
    if (c.most != 0) {
      EXPECT_LE(most, c.most);
    }
  }
}

// Sleeps sent two at a time to a host that admits one queued call: without
// retries some come back busy (9); with them every one is sent again to the
// other member until it runs.
TEST_F(RemoteFanoutTest, RetrySendsBusyElementsToTheOtherMember) {
  // Scales with the machine so that the load exceeds what the nodes can take at once: with 4
  // workers per node it is 24 sleeps of 300 ms.
  const int elements = 4 * static_cast<int>(zylruntime::WorkersPerNode()) + 8;
  std::string sleeps = R"({"waitingTime":300})";
  for (int i = 1; i < elements; ++i) sleeps += R"(,{"waitingTime":300})";
  for (const int retry : {0, 2}) {
    SCOPED_TRACE(retry);
    const ZYL::Parameters answer = FanOut(
        "tight", R"("withIndex":true,"retry":)" + std::to_string(retry) + ",", "zylSleep", sleeps);
    const std::vector<ZYL::Parameters> errors = List(answer, "errors");
    std::vector<std::uint64_t> success_indexes;
    std::vector<std::uint64_t> error_indexes;
    answer.ReadUint64Array("successIndexes", success_indexes);
    answer.ReadUint64Array("errorIndexes", error_indexes);
    // Successes and errors together must account for the full number of elements, whether or not
    // some were refused.
    EXPECT_EQ(success_indexes.size() + error_indexes.size(), static_cast<std::size_t>(elements));
    // With no retry, at least one refusal must show up, or the run with retries would prove
    // nothing. Each error must be the busy code and carry no "tries" property.
    if (retry == 0) {
      ASSERT_FALSE(errors.empty()) << answer.ExportToUtf8();
      for (const ZYL::Parameters& error : errors) {
        int code = 0;
        error.ReadInt32("errorCode", code);
        EXPECT_EQ(code, zylruntime::kCalleeBusy);
        EXPECT_FALSE(error.HasProperty("tries"));
      }
    } else {
      EXPECT_TRUE(errors.empty()) << answer.ExportToUtf8();
    }
  }
}

}  // namespace
