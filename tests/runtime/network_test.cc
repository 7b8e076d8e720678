// The in-process node network with the real module: selection, calls between
// nodes, answers the network makes on its own, node stop and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/network_test_support.h"
#include "zylruntime/cores.h"

namespace {

using zylnettest::Continuations;
using zylnettest::NoOptions;
using zylnettest::Record;
using zylnettest::WaitingSink;
using zylruntime::kCallRefused;

// Each test gets a fresh network: "main" alone in its pool, which makes the calls, and three nodes
// in pool "w", which mostly receive them. Tests reach a node in two ways: as a host through Invoke
// or Start, where a status and a sink report the result, or from main_ through Call, where a
// continuation does.
class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    network_ = zylnettest::MakeNetwork();
    ASSERT_TRUE(network_->AddNode("main", "main"));
    for (const char* name : {"w-1", "w-2", "w-3"}) ASSERT_TRUE(network_->AddNode(name, "w"));
    main_ = network_->FindNode("main");
  }

  // A host's call on `node`, waited for.
  std::optional<zylplatform::Answer> Invoke(const std::string& node, const std::string& function,
                                            int version, const std::string& inputs,
                                            long* status = nullptr) {
    auto sink = std::make_shared<WaitingSink>();
    const long called = network_->Invoke(node, function, version, Record(inputs), sink);
    // The status and the answer are reported apart because they vary independently: a refused call
    // may come with an error answer or with none, and a call that was carried out may still end
    // without an answer.
    if (status) *status = called;
    return sink->Wait();
  }
  // The node must be running: the answer is dereferenced unchecked, and a call to a stopped node
  // brings none. A result of -1 means that no value was read.
  int Counter(const std::string& node) {
    int value = -1;
    Invoke(node, "zylGetValue", 1, "{}")->record.ReadInt32("value", value);
    return value;
  }
  // `count` ten-minute sleeps on `node`, called from "main", each accepted.
  void CallLongSleeps(const char* node, std::size_t count) {
    OZ::NodeId id;
    // SelectMyself names exactly this node, so all the sleeps land in one queue instead of being
    // spread over the pool.
    network_->FindNode(node)->SelectMyself(id, OZ::SelectOptions());
    for (std::size_t i = 0; i < count; ++i) {
      // A failed ASSERT leaves only this helper, not the test, which is why callers wrap it in
      // ASSERT_NO_FATAL_FAILURE.
      ASSERT_EQ(
          main_->Call(id, VelUnicodeString("zylSleep"), 1, Record(R"({"waitingTime":600000})"),
                      continuations_.Make(), NoOptions()),
          0);
    }
  }
  // The result of Select is dropped: on failure the id stays unfilled, and a Call with such an id
  // is refused, so the caller notices there.
  OZ::NodeId SelectFrom(const char* pool, int timeout_ms = 0) {
    OZ::NodeId id;
    main_->Select(VelUnicodeString(pool), id, OZ::Criterion::Timeout(timeout_ms));
    return id;
  }

  // Declared first: continuations outlive the network that runs them.
  Continuations continuations_;
  std::unique_ptr<zylruntime::Network> network_;
  ZYL::Node* main_ = nullptr;
};

// Six calls over three running nodes make two increments on each. With w-2 stopped, four more go
// to the remaining two, which then stand at 2 + 2 = 4.
TEST_F(Network, SelectGoesRoundRobinOverTheRunningNodesOfAPool) {
  // Each node counts its own increments.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(main_->Call(SelectFrom("w"), VelUnicodeString("zylIncrement"), 1, ZYL::Parameters(),
                          continuations_.Make(), NoOptions()),
              0);
  }
  // The increments must have been answered before the counters are read, or a counter could still
  // be short.
  continuations_.WaitFor(6);
  EXPECT_EQ(Counter("w-1"), 2);
  EXPECT_EQ(Counter("w-2"), 2);
  EXPECT_EQ(Counter("w-3"), 2);

  network_->FindNode("w-2")->Stop();
  EXPECT_EQ(network_->NodeStatus("w-2"), 2);
  for (int i = 0; i < 4; ++i) {
    main_->Call(SelectFrom("w"), VelUnicodeString("zylIncrement"), 1, ZYL::Parameters(),
                continuations_.Make(), NoOptions());
  }
  // The count runs over the whole test: the first 6 continuations plus these 4.
  continuations_.WaitFor(10);
  EXPECT_EQ(Counter("w-1"), 4);
  EXPECT_EQ(Counter("w-3"), 4);
}

TEST_F(Network, SelectWithoutARunningNodeFailsAndLeavesTheIdUnfilled) {
  // main_ is the very node being stopped, and Select is called on it afterwards: the failure must
  // come back as a result even then.
  network_->FindNode("main")->Stop();
  for (const char* pool : {"nobody", "main"}) {
    // Pool "nobody" has no node and pool "main" only a stopped one. All three timeouts must end in
    // failure, so -1 must not wait for a node that never comes.
    for (int timeout : {-1, 0, 20}) {
      SCOPED_TRACE(std::string(pool) + " " + std::to_string(timeout));
      OZ::NodeId id;
      EXPECT_LT(main_->Select(VelUnicodeString(pool), id, OZ::Criterion::Timeout(timeout)), 0);
      EXPECT_FALSE(id.IsFilled());
      EXPECT_EQ(id.GetStatus(), 0);
    }
  }
}

TEST_F(Network, SelectWaitsForANodeAddedMeanwhile) {
  std::thread adder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    network_->AddNode("late-1", "late");
  });
  // The node appears after about 50 ms, far inside the minute allowed. With the default timeout of
  // 0 the id would most likely come back unfilled.
  const OZ::NodeId id = SelectFrom("late", 60000);
  // The thread uses the fixture's network, so it has to end before the test does.
  adder.join();
  EXPECT_EQ(id.GetStatus(), 1);
}

TEST_F(Network, CallRefusesAnUnfilledIdAndAStoppedNode) {
  OZ::NodeId stopped;
  // The id is taken while the node still runs. Its status follows the node: after the stop the
  // same id reads 2.
  network_->FindNode("w-1")->SelectMyself(stopped, OZ::SelectOptions());
  network_->FindNode("w-1")->Stop();
  EXPECT_EQ(stopped.GetStatus(), 2);
  // One id was never filled, the other names a node that has stopped; both calls must return
  // kCallRefused and leave their continuations unused.
  for (const OZ::NodeId& id : {OZ::NodeId(), stopped}) {
    EXPECT_EQ(main_->Call(id, VelUnicodeString("zylGetValue"), 1, ZYL::Parameters(),
                          continuations_.Make(), NoOptions()),
              kCallRefused);
  }
  // A call carried out afterwards is the only one to get a continuation.
  main_->Call(SelectFrom("w"), VelUnicodeString("zylGetValue"), 1, ZYL::Parameters(),
              continuations_.Make(), NoOptions());
  continuations_.WaitFor(1);
  // A short grace period: a continuation run by mistake for one of the refused calls would raise
  // the count above 1 in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(continuations_.count(), 1u);
}

TEST_F(Network, AnswersTheCallerWhenTheCalleeCannotOrDoesNot) {
  struct Case {
    const char* function;
    int version;
    const char* inputs;
    const char* error;
  };
  // Functions are looked up by name and version together: zylEchoParameters answers in version 2
  // elsewhere in these tests, yet version 1 is reported as missing.
  const Case cases[] = {
      {"zylNoSuchFunction", 1, "{}",
       R"({"errorCode":1,"error":"no function \"zylNoSuchFunction\" in version 1 on node \"w-1\""})"},
      {"zylEchoParameters", 1, "{}",
       R"({"errorCode":1,"error":"no function \"zylEchoParameters\" in version 1 on node \"w-1\""})"},
      // zylEmit without "arguments" returns without answering.
      {"zylEmit", 1, "{}", R"({"errorCode":2,"error":"zylEmit returned without answering"})"},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    OZ::NodeId id;
    network_->FindNode("w-1")->SelectMyself(id, OZ::SelectOptions());
    // Between nodes the call itself is accepted with 0 even when the function does not exist; the
    // error reaches the caller only through the continuation. A host's Invoke differs and returns
    // kCallRefused for the same mistake.
    ASSERT_EQ(main_->Call(id, VelUnicodeString(c.function), c.version, Record(c.inputs),
                          continuations_.Make(), NoOptions()),
              0);
    // One call is made and waited for at a time, so the last answer received belongs to the case
    // at hand.
    const auto received = continuations_.WaitFor(++expected);
    ASSERT_EQ(received.size(), expected);
    EXPECT_FALSE(received.back().success);
    EXPECT_EQ(received.back().record.ExportToUtf8(), c.error);
  }
}

TEST_F(Network, AHostsCallSeesWhatOnCallReturnedAndAnUnansweredRelease) {
  long status = 0;
  EXPECT_EQ(Invoke("main", "zylEchoParameters", 2, R"({"a":1})", &status)->record.ExportToUtf8(),
            R"({"a":1})");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Invoke("main", "zylEmit", 1, "{}", &status).has_value());
  EXPECT_EQ(status, -2147467259);  // E_FAIL, from OnCall
  // An unknown node and an unknown function are both refused, but only the second, where the node
  // exists, also brings an answer that says why.
  EXPECT_FALSE(Invoke("nowhere", "zylGetValue", 1, "{}", &status).has_value());
  EXPECT_EQ(status, kCallRefused);
  const auto unknown = Invoke("main", "zylNoSuchFunction", 1, "{}", &status);
  EXPECT_EQ(status, kCallRefused);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->kind, zylplatform::AnswerKind::kZYLError);
  EXPECT_EQ(unknown->code, zylruntime::kNoSuchFunction);
}

TEST_F(Network, ANodeRunsSeveralCallsAtOnceAndStopInterruptsThem) {
  auto sleeping = std::make_shared<WaitingSink>();
  long status = 0;
  // The sleep is called from a thread of its own, so that the test can go on to call the same node
  // while the sleep lasts.
  std::thread sleeper([&] {
    status = network_->Invoke("main", "zylSleep", 1, Record(R"({"waitingTime":600000})"), sleeping);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the sleep begin
  EXPECT_EQ(Counter("main"), 0);                               // answered while the sleep goes on
  network_->Shutdown();  // ends the sleep long before its ten minutes
  // `status` is a plain long written by the other thread; only the join makes it safe to read.
  sleeper.join();
  if (status == kCallRefused) return;  // the sleep had not begun: nothing to interrupt
  EXPECT_EQ(status, 0);
  // An interrupted sleep still answers: the stop cuts the call short without leaving its sink
  // empty.
  EXPECT_TRUE(sleeping->Wait().has_value());
}

TEST_F(Network, CallsQueuedBehindLongCallsStartWithoutWaitingForThem) {
  // Sleeps on all workers but one, then a call behind them in the same queue:
  // it runs only once every sleep has started, which it can only do beside
  // the others.
  const std::size_t kSleeps = zylruntime::WorkersPerNode() - 1;
  ASSERT_NO_FATAL_FAILURE(CallLongSleeps("w-1", kSleeps));
  auto sink = std::make_shared<WaitingSink>();
  // Start hands back a future, so the test is not held up if the call stays queued. The status is
  // collected after the answer has come.
  std::future<long> status = network_->Start("w-1", "zylGetValue", 1, ZYL::Parameters(), sink);
  // The sleeps last ten minutes, so an answer here means that the call got a worker beside them
  // and did not wait for one to finish.
  ASSERT_TRUE(sink->Wait().has_value());
  EXPECT_EQ(status.get(), 0);
  // Once the sleeps have run a while, the watcher no longer looks by itself:
  // the next call must wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sink = std::make_shared<WaitingSink>();
  status = network_->Start("w-1", "zylGetValue", 1, ZYL::Parameters(), sink);
  ASSERT_TRUE(sink->Wait().has_value());
  network_->FindNode("w-1")->Stop();
  const auto received = continuations_.WaitFor(kSleeps);
  ASSERT_EQ(received.size(), kSleeps);
  for (const auto& answer : received) EXPECT_TRUE(answer.success);  // interrupted, not dropped
  EXPECT_EQ(status.get(), 0);
}

TEST_F(Network, ZylStopAnswersThenTheNodeStopsAndDeletesWhatTheModuleMade) {
  // Starting from -1 shows that the 0 expected below was really written by the call.
  long status = -1;
  const auto answer = Invoke("w-1", "zylStop", 1, R"({"x":1})", &status);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(status, 0);
  // Checked without waiting: when the answer to zylStop and its status are in, the node already
  // counts as stopped.
  EXPECT_EQ(network_->NodeStatus("w-1"), 2);
  EXPECT_TRUE(network_->WaitUntilStopped("w-1", -1));
  EXPECT_FALSE(Invoke("w-1", "zylGetValue", 1, "{}", &status).has_value());
  EXPECT_EQ(status, kCallRefused);
  EXPECT_EQ(Counter("w-2"), 0);  // the other nodes run on
}

TEST_F(Network, EveryAcceptedCallGetsOneContinuationWhenItsNodeStops) {
  // More sleeps than the node has workers: those running see the stop as an
  // interruption and answer, those still queued get a zylError.
  constexpr std::size_t kCalls = 100;
  ASSERT_NO_FATAL_FAILURE(CallLongSleeps("w-1", kCalls));
  // The stop comes right after the last call was accepted, which leaves running and queued sleeps
  // behind it. Both kinds must produce a continuation, as all 100 calls returned 0.
  network_->FindNode("w-1")->Stop();
  const auto received = continuations_.WaitFor(kCalls);
  ASSERT_EQ(received.size(), kCalls);
  for (const auto& answer : received) {
    if (answer.success) continue;
    long code = 0;
    answer.record.ReadInt64("errorCode", code);
    EXPECT_EQ(code, zylruntime::kStoppedBeforeRun);
  }
  EXPECT_TRUE(network_->WaitUntilStopped("w-1", -1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The count is taken again after a pause, so a call that was both interrupted and reported as
  // never run would show up as a 101st continuation.
  EXPECT_EQ(continuations_.count(), kCalls);
}

TEST_F(Network, ShutdownIsPromptWithCronJobsRegistered) {
  // Each of the two nodes gets one job with a delay of an hour and one with none, so the shutdown
  // meets both a job far from due and one that keeps coming due.
  for (const char* node : {"main", "w-1"}) {
    Invoke(
        node, "zylStartCron", 1,
        R"({"cronJobName":"hourly","function":"zylIncrement","version":1,"delayInSeconds":3600})");
    Invoke(node, "zylStartCron", 1,
           R"({"cronJobName":"often","function":"zylSleep","version":1,"delayInSeconds":0})");
  }
  const auto start = std::chrono::steady_clock::now();
  network_->Shutdown();
  // The scheduler sleeps two minutes between passes: only a woken one ends soon.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(network_->NodeStatus("main"), 2);
  // After the shutdown the network takes no new nodes.
  EXPECT_FALSE(network_->AddNode("w-4", "w"));
}

// The hook hears of two calls: one that the function answers, and one that returns without
// answering. In the second the caller still gets a continuation, made by the network, but the
// trace holds no answer kind, which tells the two apart.
TEST(NetworkTrace, HearsEveryCallBetweenNodesWithItsAnswerKind) {
  struct Heard {
    std::string caller, callee, function;
    int version;
    std::optional<zylplatform::AnswerKind> answer;
  };
  std::mutex mutex;
  std::vector<Heard> heard;
  // Declared before the network and so destroyed after it, because the network runs the
  // continuations.
  Continuations continuations;
  auto network = zylnettest::MakeNetwork();
  network->SetTraceHook([&](const zylruntime::CallTrace& call) {
    // The hook may run on a thread other than the test's, so the list is guarded here and again
    // where the test reads it.
    std::lock_guard<std::mutex> hold(mutex);
    heard.push_back({call.caller, call.callee, call.function, call.version, call.answer});
  });
  network->AddNode("main", "main");
  network->AddNode("w-1", "w");
  ZYL::Node* main = network->FindNode("main");
  OZ::NodeId id;
  main->Select(VelUnicodeString("w"), id, OZ::Criterion());
  main->Call(id, VelUnicodeString("zylEchoParameters"), 2, ZYL::Parameters(), continuations.Make(),
             NoOptions());
  // Waiting for the first call before making the second keeps the two entries of `heard` in a
  // known order.
  continuations.WaitFor(1);
  main->Call(id, VelUnicodeString("zylEmit"), 1, ZYL::Parameters(), continuations.Make(),
             NoOptions());
  continuations.WaitFor(2);
  network->Shutdown();
  std::lock_guard<std::mutex> hold(mutex);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].caller, "main");
  EXPECT_EQ(heard[0].callee, "w-1");
  EXPECT_EQ(heard[0].function, "zylEchoParameters");
  EXPECT_EQ(heard[0].version, 2);
  EXPECT_EQ(heard[0].answer, zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(heard[1].function, "zylEmit");
  EXPECT_EQ(heard[1].answer, std::nullopt);
}

}  // namespace
