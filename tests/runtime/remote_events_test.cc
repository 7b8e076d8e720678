// What the network across hosts tells its listener (RemoteOptions::events):
// the join, each call served with its answer and queue, the busy refusal,
// heartbeats, and the link lost and back; its own stop is no lost link.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "zylruntime/remote_events.h"

namespace {

using zylnettest::Record;
using zylnettest::Within;
using zylruntime::LinkEvent;

// Keeps what it hears, from whatever thread.
class Recorder final : public zylruntime::RemoteEvents {
 public:
  // Holds the parts of a ServedCall that the tests compare. The processing time varies from run to
  // run, so it is reduced to `ran`: whether it was above zero.
  struct Served {
    std::string caller, node, pool, function;
    int version;
    zylplatform::AnswerKind answer;
    long code;
    bool ran;
    int queued;
  };

  void OnJoined(const zylruntime::JoinedEvent& joined) override {
    std::lock_guard<std::mutex> hold(mutex_);
    joined_.push_back(joined);
  }
  void OnLink(const LinkEvent& event) override {
    std::lock_guard<std::mutex> hold(mutex_);
    links_.push_back(event);
  }
  // The braces fill Served in the order of its fields, so a field added or moved there must be
  // moved here too. A call that was refused without running is expected to report zero processing
  // time, which makes `ran` false.
  void OnServed(const zylruntime::ServedCall& call) override {
    std::lock_guard<std::mutex> hold(mutex_);
    served_.push_back({call.caller, call.node, call.pool, call.function, call.version, call.answer,
                       call.code, call.processing.count() > 0, call.queued});
  }
  // Joins node and count into one string, such as "w-1 1", so a test can compare the whole
  // sequence with a plain list of strings.
  void OnQueued(const std::string& node, int queued) override {
    std::lock_guard<std::mutex> hold(mutex_);
    queued_.push_back(node + " " + std::to_string(queued));
  }
  // Keeps just the latest member count of each pool, since heartbeats repeat and their number
  // depends on timing.
  void OnHeartbeat(const std::string& pool, std::size_t members) override {
    std::lock_guard<std::mutex> hold(mutex_);
    beats_[pool] = members;
  }

  // The getters return copies made under the lock, so a test can walk the result while further
  // events arrive. Two calls may therefore see different states.
  std::vector<zylruntime::JoinedEvent> joined() {
    std::lock_guard<std::mutex> hold(mutex_);
    return joined_;
  }
  std::vector<LinkEvent> links() {
    std::lock_guard<std::mutex> hold(mutex_);
    return links_;
  }
  std::vector<Served> served() {
    std::lock_guard<std::mutex> hold(mutex_);
    return served_;
  }
  std::vector<std::string> queued() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queued_;
  }
  // Looks the pool up before indexing, because operator[] would insert an entry. A pool not heard
  // of yet gives 0, which lets a Within loop poll from the start.
  std::size_t beat_members(const std::string& pool) {
    std::lock_guard<std::mutex> hold(mutex_);
    return beats_.count(pool) != 0 ? beats_[pool] : 0;
  }

 private:
  // Guards the five containers below, which the callbacks write while the test thread reads.
  std::mutex mutex_;
  std::vector<zylruntime::JoinedEvent> joined_;
  std::vector<LinkEvent> links_;
  std::vector<Served> served_;
  std::vector<std::string> queued_;
  std::map<std::string, std::size_t> beats_;
};

// Starts the call and blocks until its answer is in. The result is empty when the wait ends
// without an answer, so callers assert on it before they read a code.
std::optional<zylplatform::Answer> HostCall(zylruntime::Network& caller, const std::string& node,
                                            const std::string& function, const char* inputs) {
  auto sink = std::make_shared<zylnettest::WaitingSink>();
  caller.Start(node, function, 1, Record(inputs), sink);
  return sink->Wait();
}

TEST(RemoteEvents, TheServingHostHearsItsJoinCallsServedBusyRefusalsAndHeartbeats) {
  zylnettest::NatsTestServer server;
  auto heard = std::make_shared<Recorder>();
  zylruntime::RemoteOptions serving = zylnettest::RemoteHostOptions(server.url(), "hostA", true);
  serving.events = heard;
  serving.max_queued_per_node = 1;  // a second call while one runs is busy
  auto host = zylnettest::MakeRemoteHost(serving, {{"w-1", "w"}});
  auto caller =
      zylnettest::MakeRemoteHost(zylnettest::RemoteHostOptions(server.url(), "hostC", false), {});

  // The join is checked without waiting, so it must have been told by the time MakeRemoteHost
  // returns. The size is asserted first because front() on an empty vector is undefined.
  ASSERT_EQ(heard->joined().size(), 1u);
  const zylruntime::JoinedEvent joined = heard->joined().front();
  EXPECT_EQ(joined.server, server.url());
  EXPECT_EQ(joined.host, "hostA");
  EXPECT_EQ(joined.cluster, "zc");
  EXPECT_FALSE(joined.incarnation.empty());
  EXPECT_FALSE(joined.server_id.empty());
  ASSERT_TRUE(Within(20000, [&] { return heard->beat_members("w") == 1; }));
  ASSERT_TRUE(caller->WaitForRemoteNode("hostA/w-1", 20000));

  // This asserts just that an answer came; its success is checked below through served[0]. Waiting
  // for it also keeps the increment from overlapping the sleep, which needs the node's single
  // place.
  ASSERT_TRUE(HostCall(*caller, "hostA/w-1", "zylIncrement", "{}"));
  // A sleep holds the node's one place; a call meanwhile is refused busy.
  auto sleeping = std::make_shared<zylnettest::WaitingSink>();
  caller->Start("hostA/w-1", "zylSleep", 1, Record(R"({"waitingTime":500})"), sleeping);
  // The increment gave the first queued event and the sleep gives the second. Once both are heard
  // the sleep holds the place, so the next call meets a full node as long as it arrives within the
  // 500 ms.
  ASSERT_TRUE(Within(20000, [&] { return heard->queued().size() == 2; }));
  const auto busy = HostCall(*caller, "hostA/w-1", "zylIncrement", "{}");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->code, zylruntime::kCalleeBusy);
  ASSERT_TRUE(sleeping->Wait());
  // The caller can have its answer before the listener on the serving side has been told, so the
  // count is polled. Asserting exactly 3 also makes the indexing in the loop below valid.
  ASSERT_TRUE(Within(20000, [&] { return heard->served().size() == 3; }));

  const std::vector<Recorder::Served> served = heard->served();
  using zylplatform::AnswerKind;
  // In order: the increment, the busy refusal (the sleep still queued), the sleep.
  const struct {
    const char* function;
    AnswerKind answer;
    long code;
    bool ran;
    int queued;
  } expected[] = {{"zylIncrement", AnswerKind::kSuccess, 0, true, 0},
                  {"zylIncrement", AnswerKind::kZYLError, zylruntime::kCalleeBusy, false, 1},
                  {"zylSleep", AnswerKind::kSuccess, 0, true, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The caller runs no nodes, so its calls carry the name of the host's own caller,
    // "hostC/host", while the callee's node is named without its host.
    EXPECT_EQ(served[i].caller, "hostC/host");
    EXPECT_EQ(served[i].node, "w-1");
    EXPECT_EQ(served[i].pool, "w");
    EXPECT_EQ(served[i].function, expected[i].function);
    EXPECT_EQ(served[i].version, 1);
    EXPECT_EQ(served[i].answer, expected[i].answer);
    EXPECT_EQ(served[i].code, expected[i].code);
    EXPECT_EQ(served[i].ran, expected[i].ran);
    EXPECT_EQ(served[i].queued, expected[i].queued);
  }
  // Two entries for three calls: the refused one was never queued and adds none. Each of the
  // others was alone in the queue when it was told, hence the count of 1 both times.
  EXPECT_EQ(heard->queued(), (std::vector<std::string>{"w-1 1", "w-1 1"}));

  caller->Shutdown();
  host->Shutdown();
  // Its own stop closes the connection: no lost link to tell.
  EXPECT_TRUE(heard->links().empty());
}

TEST(RemoteEvents, ALostServerIsToldWhenItGoesAndWhenItIsBack) {
  zylnettest::NatsTestServer server;
  auto heard = std::make_shared<Recorder>();
  zylruntime::RemoteOptions serving = zylnettest::RemoteHostOptions(server.url(), "hostA", true);
  serving.events = heard;
  auto host = zylnettest::MakeRemoteHost(serving, {{"w-1", "w"}});
  server.Restart(std::chrono::milliseconds(300));
  // Polls for at least two events, then the list is read again after Shutdown and must hold
  // exactly two. An extra event, from the restart or from the stop itself, would thus fail the
  // test.
  ASSERT_TRUE(Within(30000, [&] { return heard->links().size() >= 2; }));
  host->Shutdown();
  const std::vector<LinkEvent> links = heard->links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].kind, LinkEvent::Kind::kDisconnected);
  EXPECT_EQ(links[1].kind, LinkEvent::Kind::kReconnected);
  for (const LinkEvent& link : links) EXPECT_EQ(link.server, server.url());
}

}  // namespace
