// Networks on one NATS server of the test's own: host A serves its nodes,
// the caller C reaches them. Answers as in one process, the network's own
// codes, incarnations, selection across hosts and remote stops.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "remote/heartbeat.h"
#include "remote/nats_connection.h"
#include "remote/remote_node_ref.h"
#include "remote/subjects.h"
#include "remote/wire.h"
#include "support/nats_test_server.h"
#include "support/network_test_support.h"

namespace {

using zylnettest::Continuations;
using zylnettest::NoOptions;
using zylnettest::Record;
using zylnettest::Within;
using zylruntime::Network;
using zylruntime::RemoteOptions;

constexpr int kHeartbeatMs = 100;  // expiry 300 ms: room for a loaded machine

// A host's own call as it ended: "success {...}", "zylError 3 text" or
// "none", then " event NAME" for each event.
std::string Ended(zylnettest::WaitingSink& sink) {
  const std::optional<zylplatform::Answer> answer = sink.Wait();
  std::string text = "none";
  if (answer) {
    switch (answer->kind) {
      case zylplatform::AnswerKind::kSuccess:
        text = "success " + answer->record.ExportToUtf8();
        break;
      case zylplatform::AnswerKind::kError:
        text = "error " + answer->record.ExportToUtf8();
        break;
      case zylplatform::AnswerKind::kZYLError:
        text = "zylError " + std::to_string(answer->code) + " " + answer->text.Utf8();
        break;
    }
  }
  for (const zyltest::RecordedEvent& event : sink.events()) text += " event " + event.name.Utf8();
  return text;
}

RemoteOptions Options(const std::string& url, const std::string& host, bool serve) {
  RemoteOptions options;
  options.urls = {url};
  options.host = host;
  options.serve = serve;
  options.heartbeat_ms = kHeartbeatMs;
  options.deadline_ms = 30000;
  return options;
}

std::unique_ptr<Network> MakeHost(const RemoteOptions& options,
                                  const std::vector<std::pair<std::string, std::string>>& nodes) {
  std::string error;
  auto network =
      Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                      zylruntime::FunctionNames(zylmodule::kFunctionTable), options, &error);
  if (!network) throw std::runtime_error(error);
  for (const auto& [name, pool] : nodes) network->AddNode(name, pool);
  return network;
}

std::string LabelOf(const OZ::NodeId& id) {
  const auto* remote = dynamic_cast<const zylruntime::remote::RemoteNodeRef*>(id.GetRef().get());
  return remote != nullptr ? remote->label() : "local";
}

class RemoteNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_a_ = MakeHost(Options(server_.url(), "hostA", true),
                       {{"main", "main"}, {"w-1", "w"}, {"w-2", "w"}});
    RemoteOptions caller = Options(server_.url(), "hostC", false);
    caller.pool_deadline_ms["slow"] = 300;
    caller.pool_deadline_ms["ghosts"] = 3000;
    caller_ = MakeHost(caller, {{"main", "main"}});
    main_ = caller_->FindNode("main");
    for (const char* node : {"hostA/main", "hostA/w-1", "hostA/w-2"})
      ASSERT_TRUE(caller_->WaitForRemoteNode(node, 10000)) << node;
  }

  std::string HostCall(Network& network, const std::string& node, const std::string& function,
                       int version, const std::string& inputs, long* status = nullptr) {
    auto sink = std::make_shared<zylnettest::WaitingSink>();
    const long called = network.Start(node, function, version, Record(inputs), sink).get();
    if (status != nullptr) *status = called;
    return Ended(*sink);
  }
  OZ::NodeId Select(const char* pool, int timeout_ms = 0) {
    OZ::NodeId id;
    main_->Select(VelUnicodeString(pool), id, OZ::Criterion::Timeout(timeout_ms));
    return id;
  }
  // The id of `label` from a selection over `pool`.
  OZ::NodeId SelectNamed(const char* pool, const std::string& label) {
    for (int i = 0; i < 16; ++i) {
      OZ::NodeId id = Select(pool);
      if (LabelOf(id) == label) return id;
    }
    return OZ::NodeId();
  }
  long CallOn(const OZ::NodeId& id, const char* function, int version, const char* inputs) {
    return main_->Call(id, VelUnicodeString(function), version, Record(inputs),
                       continuations_.Make(), NoOptions());
  }

  zylnettest::NatsTestServer server_;
  Continuations continuations_;
  std::unique_ptr<Network> host_a_;
  std::unique_ptr<Network> caller_;
  ZYL::Node* main_ = nullptr;
};

TEST_F(RemoteNetworkTest, EveryFunctionAnswersAsInProcess) {
  auto local = zylnettest::MakeNetwork();
  ASSERT_TRUE(local->AddNode("main", "main"));
  const std::map<std::string, std::string> inputs = {
      {"zylEchoParameters",
       R"({"a":[1,2.5,"x",{"b":null,"c":[]}],"text":"é€😀\n\"","big":9007199254740993,"neg":-1})"},
      {"zylFibonacci", R"({"nbElem":10,"nbRun":1})"},
      {"zylSleep", R"({"waitingTime":1})"},
      {"zylStringConcat", R"({"strings":["a","b"]})"},
      {"zylEmit", R"({"name":"progress","arguments":{"done":1}})"},
  };
  // Answers that depend on the moment: their kind must match, not their text.
  const std::set<std::string> volatile_answers = {"zylRandom", "zylDate", "zylTime",
                                                  "zylGetCpuUsage", "zylGetMemoryUsage"};
  for (const zylruntime::FunctionName& function :
       zylruntime::FunctionNames(zylmodule::kFunctionTable)) {
    if (function.name == "zylStop") continue;  // its own test
    SCOPED_TRACE(function.name);
    const auto found = inputs.find(function.name);
    const std::string args = found != inputs.end() ? found->second : "{}";
    long local_status = 0;
    long remote_status = 0;
    const std::string here =
        HostCall(*local, "main", function.name, function.version, args, &local_status);
    const std::string there =
        HostCall(*caller_, "hostA/main", function.name, function.version, args, &remote_status);
    EXPECT_EQ(remote_status, local_status);
    if (volatile_answers.count(function.name) != 0) {
      EXPECT_EQ(there.substr(0, there.find(' ')), here.substr(0, here.find(' ')));
    } else {
      EXPECT_EQ(there, here);
    }
  }
}

TEST_F(RemoteNetworkTest, TheCalleesOwnAnswersKeepTheirCodesAndTexts) {
  struct Case {
    const char* function;
    const char* inputs;
    const char* error;
  };
  const Case cases[] = {
      {"zylNoSuchFunction", "{}",
       R"({"errorCode":1,"error":"no function \"zylNoSuchFunction\" in version 1 on node \"w-1\""})"},
      {"zylEmit", "{}", R"({"errorCode":2,"error":"zylEmit returned without answering"})"},
  };
  const OZ::NodeId w1 = SelectNamed("w", "hostA/w-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ASSERT_EQ(CallOn(w1, c.function, 1, c.inputs), 0);
  }
  // The two run at once: their answers come in either order.
  std::set<std::string> expected;
  for (const Case& c : cases) expected.insert(c.error);
  std::set<std::string> answered;
  for (const auto& one : continuations_.WaitFor(2)) {
    EXPECT_FALSE(one.success);
    answered.insert(one.record.ExportToUtf8());
  }
  EXPECT_EQ(answered, expected);

  // Stopped on its host before the caller heard of it: the host answers.
  const OZ::NodeId w2 = SelectNamed("w", "hostA/w-2");
  host_a_->FindNode("w-2")->Stop();
  if (CallOn(w2, "zylGetValue", 1, "{}") == 0) {
    const auto stopped = continuations_.WaitFor(3);
    EXPECT_EQ(stopped[2].record.ExportToUtf8(),
              R"({"errorCode":3,"error":"node \"w-2\" stopped before running zylGetValue"})");
  }
}

TEST_F(RemoteNetworkTest, DeadlineAnswersASilentCallee) {
  auto slow = MakeHost(Options(server_.url(), "hostS", true), {{"slow-1", "slow"}});
  const OZ::NodeId id = Select("slow", 10000);
  ASSERT_EQ(LabelOf(id), "hostS/slow-1");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(CallOn(id, "zylSleep", 1, R"({"waitingTime":3000})"), 0);
  const auto received = continuations_.WaitFor(1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(
      received[0].record.ExportToUtf8(),
      R"({"errorCode":5,"error":"no answer from node \"hostS/slow-1\" to zylSleep within 300 ms"})");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
  EXPECT_EQ(caller_->GetRemoteStats().deadlines, 1u);
}

// A host announced by hand: nobody listens on its subjects, or someone does
// and never answers, and its heartbeats stop.
TEST_F(RemoteNetworkTest, AGoneNodeIsAnsweredZylError6) {
  std::string error;
  auto raw = zylruntime::remote::NatsConnection::Connect(Options(server_.url(), "ghost", false),
                                                         "ghost", &error);
  ASSERT_TRUE(raw) << error;
  const zylruntime::remote::Subjects subjects("zc");
  ASSERT_TRUE(raw->Subscribe(
      subjects.Call("ghost", "g2", "g-2"), [](const zylruntime::remote::InMessage&) {}, &error));
  ASSERT_TRUE(raw->Flush(2000));
  for (const char* incarnation : {"g1", "g2"}) {
    const std::string node = std::string("g-") + incarnation[1];
    raw->Publish({subjects.Heartbeat("ghost"),
                  {},
                  {},
                  std::string(R"({"host":"ghost","incarnation":")") + incarnation +
                      R"(","seq":1,"pools":[{"pool":"ghosts","nodes":[{"node":")" + node +
                      R"(","status":1}]}]})"});
  }
  const OZ::NodeId first = Select("ghosts", 5000);
  ASSERT_TRUE(caller_->WaitForRemoteNode("ghost/g-2", 5000));
  const OZ::NodeId g1 = SelectNamed("ghosts", "ghost/g-1");
  const OZ::NodeId g2 = SelectNamed("ghosts", "ghost/g-2");
  ASSERT_TRUE(g1.IsFilled());
  ASSERT_TRUE(g2.IsFilled());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(CallOn(g1, "zylGetValue", 1, "{}"), 0);  // no responders
  ASSERT_EQ(CallOn(g2, "zylGetValue", 1, "{}"), 0);  // heard, then silent: suspect
  // Unheard past its expiry, g2 leaves Select but keeps its call: it may
  // still answer. Once nobody listens on its subjects, it is gone.
  ASSERT_TRUE(zylnettest::Within(5000, [&] { return !Select("ghosts").IsFilled(); }));
  EXPECT_EQ(continuations_.count(), 1u);
  raw.reset();
  const auto received = continuations_.WaitFor(2);
  const auto waited = std::chrono::steady_clock::now() - start;
  std::set<std::string> texts;
  for (const auto& one : received) texts.insert(one.record.ExportToUtf8());
  EXPECT_EQ(
      texts,
      (std::set<std::string>{
          R"({"errorCode":6,"error":"node \"ghost/g-1\" is gone before answering zylGetValue"})",
          R"({"errorCode":6,"error":"node \"ghost/g-2\" is gone before answering zylGetValue"})"}));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));  // before the deadline
  EXPECT_EQ(g2.GetStatus(), 2);
  EXPECT_EQ(caller_->NodeStatus("ghost/g-2"), 0);  // forgotten
  // Yet not as a typo: the caller says when the host was last heard.
  EXPECT_EQ(caller_->WhyUnknown("ghost/g-2").rfind("host ghost's last heartbeat was ", 0), 0u)
      << caller_->WhyUnknown("ghost/g-2");
  EXPECT_EQ(caller_->WhyUnknown("nobody/g-2"), "");
  EXPECT_FALSE(Select("ghosts").IsFilled());
  (void)first;
}

TEST_F(RemoteNetworkTest, ARestartedHostIsANewIncarnation) {
  const OZ::NodeId old_w1 = SelectNamed("w", "hostA/w-1");
  ASSERT_EQ(CallOn(old_w1, "zylIncrement", 1, "{}"), 0);
  continuations_.WaitFor(1);
  host_a_.reset();  // its last heartbeat shows every node stopped
  EXPECT_TRUE(Within(2000, [&] { return old_w1.GetStatus() == 2; }));
  // Accepted, and answered at once: the id names a node that is gone.
  ASSERT_EQ(CallOn(old_w1, "zylIncrement", 1, "{}"), 0);
  EXPECT_EQ(
      continuations_.WaitFor(2)[1].record.ExportToUtf8(),
      R"({"errorCode":6,"error":"node \"hostA/w-1\" is gone before answering zylIncrement"})");

  host_a_ = MakeHost(Options(server_.url(), "hostA", true), {{"w-1", "w"}});
  const OZ::NodeId new_w1 = Select("w", 10000);
  ASSERT_EQ(LabelOf(new_w1), "hostA/w-1");
  EXPECT_NE(new_w1.GetRef(), old_w1.GetRef());
  ASSERT_EQ(CallOn(new_w1, "zylGetValue", 1, "{}"), 0);
  const auto received = continuations_.WaitFor(3);
  EXPECT_EQ(received[2].record.ExportToUtf8(), R"({"value":0})");  // a fresh node
}

TEST_F(RemoteNetworkTest, SelectWaitsForAMemberOnAnotherHost) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Select("nobody", 200).IsFilled());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  std::unique_ptr<Network> late;
  std::thread starter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    late = MakeHost(Options(server_.url(), "hostB", true), {{"late-1", "late"}});
  });
  const OZ::NodeId id = Select("late", 10000);
  starter.join();
  EXPECT_EQ(LabelOf(id), "hostB/late-1");
  EXPECT_EQ(id.GetStatus(), 1);
}

TEST_F(RemoteNetworkTest, ARemoteStopLeavesSelectionAtOnce) {
  const OZ::NodeId w2 = SelectNamed("w", "hostA/w-2");
  ASSERT_EQ(CallOn(w2, "zylStop", 1, "{}"), 0);
  const auto received = continuations_.WaitFor(1);
  EXPECT_TRUE(received[0].success);
  EXPECT_TRUE(Within(1000, [&] { return caller_->NodeStatus("hostA/w-2") == 2; }));
  EXPECT_EQ(w2.GetStatus(), 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(LabelOf(Select("w")), "hostA/w-1");
  EXPECT_EQ(host_a_->NodeStatus("w-2"), 2);
}

TEST_F(RemoteNetworkTest, AFanOutSpansLocalAndRemoteMembersInOneRoundRobin) {
  std::mutex mutex;
  std::map<std::string, int> callees;
  caller_.reset();
  RemoteOptions options = Options(server_.url(), "hostC", false);
  std::string error;
  caller_ = Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                            zylruntime::FunctionNames(zylmodule::kFunctionTable), options, &error);
  ASSERT_TRUE(caller_) << error;
  caller_->SetTraceHook([&](const zylruntime::CallTrace& call) {
    std::lock_guard<std::mutex> hold(mutex);
    ++callees[call.callee];
  });
  ASSERT_TRUE(caller_->AddNode("main", "main"));
  ASSERT_TRUE(caller_->AddNode("w-local", "w"));
  ASSERT_TRUE(caller_->WaitForRemoteNode("hostA/w-2", 10000));

  std::string elements;
  for (int i = 0; i < 30; ++i) elements += std::string(i == 0 ? "" : ",") + "{}";
  const std::string answer =
      HostCall(*caller_, "main", "zylApplyForEach", 1,
               R"({"function":"zylIncrement","version":1,"pool":"w","inputs":[)" + elements + "]}");
  EXPECT_EQ(answer.find("errors"), std::string::npos) << answer;
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(callees,
            (std::map<std::string, int>{{"hostA/w-1", 10}, {"hostA/w-2", 10}, {"w-local", 10}}));
}

// Names travel in subjects, which the servers bound.
TEST_F(RemoteNetworkTest, NamesLongerThanASubjectTakesAreRefused) {
  const std::string longest(zylruntime::kMaxRemoteNameBytes, 'n');
  const std::string overlong = longest + "n";
  EXPECT_FALSE(host_a_->AddNode(overlong, "w"));
  EXPECT_FALSE(host_a_->AddNode("w-9", overlong));
  EXPECT_FALSE(host_a_->AddNode("w-9", ""));
  EXPECT_TRUE(host_a_->AddNode(longest, "w"));
  EXPECT_TRUE(caller_->WaitForRemoteNode("hostA/" + longest, 10000));

  for (const bool host : {true, false}) {
    RemoteOptions options = Options(server_.url(), "hostB", true);
    (host ? options.host : options.cluster) = overlong;
    std::string error;
    EXPECT_EQ(
        Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                        zylruntime::FunctionNames(zylmodule::kFunctionTable), options, &error),
        nullptr);
    EXPECT_EQ(error, std::string("the ") + (host ? "host" : "cluster") + " name \"" +
                         std::string(32, 'n') + "…\" is longer than 128 bytes");
  }
}

// Discovery costs a host one heartbeat per pool and period, however often
// it is asked.
TEST_F(RemoteNetworkTest, ABurstOfWhoGetsOneHeartbeatAPeriod) {
  std::string error;
  auto asker = zylruntime::remote::NatsConnection::Connect(Options(server_.url(), "asker", false),
                                                           "asker", &error);
  ASSERT_TRUE(asker) << error;
  const zylruntime::remote::Subjects subjects("zc");
  std::mutex mutex;
  std::condition_variable changed;
  int live = 0;          // heartbeats of pool "w" that show its nodes running
  bool stopped = false;  // the last one, when host A stopped
  ASSERT_TRUE(asker->Subscribe(
      subjects.Heartbeat("hostA"),
      [&](const zylruntime::remote::InMessage& message) {
        const auto heartbeat = zylruntime::remote::ParseHeartbeat(message.data);
        if (!heartbeat) return;
        const auto w = std::find_if(heartbeat->pools.begin(), heartbeat->pools.end(),
                                    [](const auto& pool) { return pool.name == "w"; });
        if (w == heartbeat->pools.end()) return;
        std::lock_guard<std::mutex> hold(mutex);
        if (w->nodes[0].status == 1) {
          ++live;
        } else {
          stopped = true;
        }
        changed.notify_all();
      },
      &error));
  ASSERT_TRUE(asker->Flush(2000));
  const std::uint64_t asked_before = host_a_->GetRemoteStats().who_asks;
  int live_before = 0;
  {
    std::lock_guard<std::mutex> hold(mutex);
    live_before = live;
  }
  const auto start = std::chrono::steady_clock::now();
  constexpr int kAsks = 20000;
  for (int i = 0; i < kAsks; ++i) asker->Publish({subjects.Who("w"), {}, {}, {}});
  ASSERT_TRUE(asker->Flush(10000));
  EXPECT_TRUE(
      Within(60000, [&] { return host_a_->GetRemoteStats().who_asks >= asked_before + kAsks; }));
  host_a_.reset();  // its last heartbeat comes after every answer
  std::unique_lock<std::mutex> hold(mutex);
  ASSERT_TRUE(changed.wait_for(hold, zylnettest::kPatience, [&] { return stopped; }));
  const auto periods =
      (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(kHeartbeatMs);
  // One beat a period, and one answer a period at most.
  EXPECT_LE(live - live_before, 2 * periods + 3) << "in " << periods << " periods";
}

// Errors by code, from the records continuations received.
std::map<long, int> CodesOf(const std::vector<Continuations::Received>& received) {
  std::map<long, int> codes;
  for (const auto& one : received) {
    int code = 0;
    if (!one.success) one.record.ReadInt32("errorCode", code);
    ++codes[code];
  }
  return codes;
}

// Calls beyond the first 16 waiting go out on the batching connection; the
// server's no-responders word for them comes back there, at once.
TEST_F(RemoteNetworkTest, NoRespondersReachCallsSentOnTheBatchingConnection) {
  std::string error;
  auto raw = zylruntime::remote::NatsConnection::Connect(Options(server_.url(), "ghost", false),
                                                         "ghost", &error);
  ASSERT_TRUE(raw) << error;
  const zylruntime::remote::Subjects subjects("zc");
  // g-2 listens and never answers: its calls keep the caller's burst going.
  ASSERT_TRUE(raw->Subscribe(
      subjects.Call("ghost", "g", "g-2"), [](const zylruntime::remote::InMessage&) {}, &error));
  ASSERT_TRUE(raw->Flush(2000));
  std::atomic<bool> done{false};
  std::thread beats([&] {
    // Heard all along: only the server's word can answer g-1's calls 6.
    for (int i = 0; i < 6000 && !done.load(); ++i) {
      raw->Publish({subjects.Heartbeat("ghost"),
                    {},
                    {},
                    R"({"host":"ghost","incarnation":"g","seq":)" + std::to_string(i + 1) +
                        R"(,"pools":[{"pool":"ghosts","nodes":[{"node":"g-1","status":1},)"
                        R"({"node":"g-2","status":1}]}]})"});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(caller_->WaitForRemoteNode("ghost/g-2", 5000));
  const OZ::NodeId g1 = SelectNamed("ghosts", "ghost/g-1");
  const OZ::NodeId g2 = SelectNamed("ghosts", "ghost/g-2");
  ASSERT_TRUE(g1.IsFilled());
  ASSERT_TRUE(g2.IsFilled());
  constexpr int kWaiting = 20;
  constexpr int kGone = 40;
  for (int i = 0; i < kWaiting; ++i) ASSERT_EQ(CallOn(g2, "zylGetValue", 1, "{}"), 0);
  for (int i = 0; i < kGone; ++i) ASSERT_EQ(CallOn(g1, "zylGetValue", 1, "{}"), 0);
  const auto received = continuations_.WaitFor(kGone);
  done.store(true);
  beats.join();
  EXPECT_EQ(CodesOf(received), (std::map<long, int>{{zylruntime::kNodeGone, kGone}}));
  EXPECT_EQ(caller_->GetRemoteStats().deadlines, 0u);
}

// With the server gone, calls fill the reconnect buffer and are then
// refused by the client: a fan-out still hears of every element, 10 for
// those that could not go out, none lost or answered twice.
TEST_F(RemoteNetworkTest, AFanOutWhileTheServerIsAwayHearsOfEveryElement) {
  RemoteOptions options = Options(server_.url(), "hostD", false);
  options.reconnect_buffer_bytes = 16 * 1024;
  options.heartbeat_ms = 1000;  // no expiry while the fan-out goes out
  options.pool_deadline_ms["w"] = 1000;
  options.drain_ms = 100;
  auto caller = MakeHost(options, {{"main", "main"}});
  ASSERT_TRUE(caller->WaitForRemoteNode("hostA/w-2", 10000));
  caller_.reset();  // not needed here: spares it a drain without a server
  server_.Stop();

  constexpr int kElements = 3000;
  std::string elements;
  for (int i = 0; i < kElements; ++i)
    elements += std::string(i == 0 ? "" : ",") + R"({"text":")" + std::string(100, 'x') + R"("})";
  const std::string answer =
      HostCall(*caller, "main", "zylApplyForEach", 1,
               R"({"function":"zylEcho","version":1,"pool":"w","inputs":[)" + elements + "]}");
  const auto count = [&](const std::string& what) {
    int found = 0;
    for (std::size_t at = answer.find(what); at != std::string::npos;
         at = answer.find(what, at + 1))
      ++found;
    return found;
  };
  const int not_sent = count(R"("errorCode":10,)");
  const int lost = count(R"("errorCode":5,)");  // taken by the dead socket or the buffer
  EXPECT_GT(not_sent, 0);
  EXPECT_EQ(not_sent + lost, kElements);
  EXPECT_EQ(count(R"("errorCode":)"), kElements);
  const zylruntime::RemoteStats stats = caller->GetRemoteStats();
  EXPECT_EQ(stats.calls_accepted, static_cast<std::uint64_t>(kElements));
  EXPECT_EQ(stats.not_sent, static_cast<std::uint64_t>(not_sent));
  // The delivery thread counts its last delivery until it has returned.
  EXPECT_TRUE(Within(10000, [&] { return caller->GetRemoteStats().pending == 0; }));
}

// Closing while messages are being delivered: no handler runs once Close
// has returned, and nothing it used is freed under a delivery thread.
TEST(NatsConnectionClose, NoHandlerRunsOnceCloseReturned) {
  zylnettest::NatsTestServer server;
  std::string error;
  RemoteOptions options = Options(server.url(), "flood", false);
  auto sender = zylruntime::remote::NatsConnection::Connect(options, "sender", &error);
  ASSERT_TRUE(sender) << error;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto receiver = zylruntime::remote::NatsConnection::Connect(options, "receiver", &error);
    ASSERT_TRUE(receiver) << error;
    std::atomic<bool> closed{false};
    std::atomic<int> heard{0};
    std::atomic<int> after_close{0};
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(receiver->Subscribe(
          "flood." + std::to_string(i),
          [&](const zylruntime::remote::InMessage&) {
            if (closed.load()) ++after_close;
            ++heard;
          },
          &error));
    }
    ASSERT_TRUE(receiver->Flush(2000));
    for (int i = 0; i < 2000; ++i) sender->Publish({"flood." + std::to_string(i % 4), {}, {}, "x"});
    sender->Flush(2000);
    for (int i = 0; i < 1000 && heard.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    receiver->Close();
    closed.store(true);
    receiver.reset();
    EXPECT_EQ(after_close.load(), 0);
  }
}

// A function the module lacks is refused before any server is asked, with
// remote options or without.
TEST(RemoteNetworkCreate, RefusesAFunctionTheModuleLacksEitherWay) {
  const std::vector<zylruntime::FunctionName> functions = {{"zylNoSuchThing", 1}};
  const std::string expected =
      std::string("module ") + ZYL_MODULE_PATH + " has no function \"zylNoSuchThing\" in version 1";
  std::string error;
  EXPECT_EQ(Network::Create(ZYL_MODULE_PATH, "ZYLUtilities", functions, &error), nullptr);
  EXPECT_EQ(error, expected);
  error.clear();
  RemoteOptions options = Options("nats://127.0.0.1:1", "nobody", false);
  EXPECT_EQ(Network::Create(ZYL_MODULE_PATH, "ZYLUtilities", functions, options, &error), nullptr);
  EXPECT_EQ(error, expected);
}

// A server whose messages hold 64 KiB: records of several messages travel in
// parts both ways; past either side's cap they are zylError 7 naming it.
class RemoteRecords : public ::testing::Test {
 protected:
  std::string Echo(Network& caller, const std::string& node, const ZYL::Parameters& record) {
    auto sink = std::make_shared<zylnettest::WaitingSink>();
    caller.Start(node, "zylEchoParameters", 2, record, sink).get();
    return Ended(*sink);
  }
  static ZYL::Parameters Text(std::size_t bytes) {
    ZYL::Parameters record;
    std::string text(bytes, 'x');
    for (std::size_t i = 0; i < bytes; i += 7) text[i] = static_cast<char>('a' + i % 26);
    record.WriteString("text", text);
    return record;
  }

  zylnettest::NatsTestServer server_{"max_payload: 65536"};
};

TEST_F(RemoteRecords, RoundTripUnchangedWholeAndInParts) {
  auto host = MakeHost(Options(server_.url(), "hostA", true), {{"main", "main"}});
  auto caller = MakeHost(Options(server_.url(), "hostC", false), {{"main", "main"}});
  ASSERT_TRUE(caller->WaitForRemoteNode("hostA/main", 10000));
  const std::string nested =
      R"({"d":0.1,"e":1e300,"i":-9223372036854775808,"u":18446744073709551615,)"
      R"("s":"\u0000tab\t\u2028","n":null,"deep":[[[[{"x":[true,false]}]]]]})";
  EXPECT_EQ(Echo(*caller, "hostA/main", Record(nested)),
            "success " + Record(nested).ExportToUtf8());
  // Around one message, and several: multi-byte characters cut between parts too.
  for (const std::size_t bytes : {std::size_t{65400}, std::size_t{65536}, std::size_t{300000}}) {
    SCOPED_TRACE(bytes);
    ZYL::Parameters record = Text(bytes);
    record.WriteString("wide", std::string(bytes / 3, 'x') + "\u00e9\u20ac" + "é€😀é€😀");
    EXPECT_EQ(Echo(*caller, "hostA/main", record), "success " + record.ExportToUtf8());
  }
  // A side counts a part once it is out: the other may have it first.
  EXPECT_TRUE(zylnettest::Within(10000, [&] {
    const zylruntime::RemoteStats sent = caller->GetRemoteStats();
    const zylruntime::RemoteStats served = host->GetRemoteStats();
    return served.parts_received == sent.parts_sent && sent.parts_received == served.parts_sent;
  }));
  const zylruntime::RemoteStats sent = caller->GetRemoteStats();
  const zylruntime::RemoteStats served = host->GetRemoteStats();
  EXPECT_GE(sent.parts_sent, 10u);  // 300 KB and more at 64 KiB a part
  EXPECT_EQ(sent.assemblies_dropped + served.assemblies_dropped, 0u);
}

TEST_F(RemoteRecords, PastEitherCapIsZylError7NamingIt) {
  RemoteOptions callee = Options(server_.url(), "hostA", true);
  callee.max_record_bytes = 200000;
  auto host = MakeHost(callee, {{"main", "main"}});
  RemoteOptions small = Options(server_.url(), "hostC", false);
  small.max_record_bytes = 100000;
  auto caller = MakeHost(small, {{"main", "main"}});
  auto wide = MakeHost(Options(server_.url(), "hostW", false), {{"main", "main"}});
  ASSERT_TRUE(caller->WaitForRemoteNode("hostA/main", 10000));
  ASSERT_TRUE(wide->WaitForRemoteNode("hostA/main", 10000));

  // Inputs over the caller's own cap: refused before anything goes out.
  EXPECT_EQ(Echo(*caller, "hostA/main", Text(150000)).substr(0, 11), "zylError 7 ");
  const std::string over = Echo(*caller, "hostA/main", Text(150000));
  EXPECT_NE(over.find("a record of 150011 bytes is larger than the cap of 100000 bytes"),
            std::string::npos)
      << over;
  EXPECT_NE(over.find("--max-record"), std::string::npos) << over;
  EXPECT_EQ(caller->GetRemoteStats().parts_sent, 0u);
  EXPECT_EQ(caller->GetRemoteStats().too_large, 2u);

  // Inputs over the callee's cap, then an answer over it from small inputs.
  const std::string inputs = Echo(*wide, "hostA/main", Text(250000));
  EXPECT_NE(inputs.find("zylError 7 zylEchoParameters: a record of 250011 bytes is larger than "
                        "the cap of 200000 bytes"),
            std::string::npos)
      << inputs;
  auto sink = std::make_shared<zylnettest::WaitingSink>();
  wide->Start("hostA/main", "zylFibonacci", 1, Record(R"({"nbElem":20000,"nbRun":1})"), sink).get();
  const std::string answer = Ended(*sink);
  EXPECT_EQ(answer.substr(0, 32), "zylError 7 zylFibonacci: a recor") << answer;
  EXPECT_NE(answer.find("larger than the cap of 200000 bytes"), std::string::npos) << answer;
  EXPECT_EQ(host->GetRemoteStats().assemblies_dropped, 1u);  // the inputs over its cap
  // Both refused at the first part: nothing is left waiting for the rest.
  EXPECT_TRUE(Within(5000, [&] { return wide->GetRemoteStats().pending == 0; }));
}

// A fan-out on another host whose answer is many messages long: each
// element's answer crosses from a third host in parts, and the whole answer
// back to the caller; in one process it works, so it must across hosts.
TEST_F(RemoteRecords, AFanOutWhoseAnswerIsManyMessagesLong) {
  auto host_a = MakeHost(Options(server_.url(), "hostA", true), {{"main", "main"}, {"w-1", "w"}});
  auto host_b = MakeHost(Options(server_.url(), "hostB", true), {{"w-2", "w"}});
  auto caller = MakeHost(Options(server_.url(), "hostC", false), {{"main", "main"}});
  ASSERT_TRUE(caller->WaitForRemoteNode("hostA/main", 10000));
  ASSERT_TRUE(host_a->WaitForRemoteNode("hostB/w-2", 10000));
  std::string elements;
  for (int i = 0; i < 64; ++i)
    elements += std::string(i == 0 ? "" : ",") + R"({"nbElem":4000,"nbRun":1})";
  auto sink = std::make_shared<zylnettest::WaitingSink>();
  caller
      ->Start("hostA/main", "zylApplyForEach", 1,
              Record(R"({"function":"zylFibonacci","version":1,"pool":"w","inputs":[)" + elements +
                     "]}"),
              sink)
      .get();
  const auto answer = sink->Wait();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, zylplatform::AnswerKind::kSuccess) << answer->text.Utf8();
  std::vector<ZYL::Parameters> successes;
  answer->record.ReadParametersArray("successes", VelUnicodeString("Parameters"), successes);
  EXPECT_EQ(successes.size(), 64u);
  std::vector<ZYL::Parameters> errors;
  answer->record.ReadParametersArray("errors", VelUnicodeString("Parameters"), errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_GT(answer->record.ExportToUtf8().size(), std::size_t{40} * 65536);
  EXPECT_GT(host_b->GetRemoteStats().parts_sent, 0u);  // the elements' answers, too
}

}  // namespace
