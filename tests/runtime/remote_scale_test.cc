// The directory at scale: a process hears heartbeats only once it asks
// something of the pools, yet its first fan-out still reaches every live
// host; Select's snapshot follows every change; and a host seen and gone is
// remembered, within bounds, to say so.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module/function_table.h"
#include "remote/heartbeat.h"
#include "remote/remote_calls.h"
#include "remote/remote_directory.h"
#include "remote/remote_node_ref.h"
#include "remote/subjects.h"
#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "support/program_process.h"
#include "zylruntime/network.h"

namespace {

using zylnettest::MakeRemoteHost;
using zylnettest::Record;
using zylnettest::RemoteHostOptions;
using zylnettest::WaitingSink;
using zylruntime::remote::Heartbeat;
using zylruntime::remote::InMessage;
using zylruntime::remote::OutMessage;
using zylruntime::remote::RemoteDirectory;
using zylruntime::remote::RemoteNodeRef;

// `prefix` then `i`, appended: gcc 12 warns wrongly of "g" + to_string(i).
std::string Named(const char* prefix, std::size_t i) {
  return std::string(prefix).append(std::to_string(i));
}

// Keeps the subjects published on.
class Published final : public zylruntime::remote::Transport {
 public:
  bool Publish(const OutMessage& message) override {
    subjects.push_back(message.subject);
    return true;
  }
  std::size_t MaxPayload() const override { return 1 << 20; }
  std::vector<std::string> subjects;
};

class Directory : public ::testing::Test {
 protected:
  // Short periods, no grace: a silent host is judged within milliseconds.
  static zylruntime::RemoteOptions Quick() {
    zylruntime::RemoteOptions options;
    options.heartbeat_ms = 10;
    options.expiry_beats = 1;
    options.suspect_grace_ms = 0;
    return options;
  }
  // Host `host` announces `nodes` (status 1 unless given) in pool "w".
  void Hear(const std::string& host, const std::vector<std::string>& nodes, long status = 1,
            const std::string& incarnation = "inc") {
    Heartbeat heartbeat{host, incarnation, ++seq_, {{"w", {}}}};
    for (const std::string& node : nodes) heartbeat.pools[0].nodes.push_back({node, status});
    directory_.OnHeartbeat(InMessage{
        subjects_.Heartbeat(host), {}, {}, zylruntime::remote::FormatHeartbeat(heartbeat)});
  }
  std::vector<std::string> Live() {
    std::vector<std::string> labels;
    for (const auto& member : *directory_.Live("w"))
      labels.push_back(static_cast<const RemoteNodeRef&>(*member).label());
    return labels;
  }
  // Every host unheard for its expiry is dropped (no grace).
  void ExpireAll() {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    directory_.Expire();
    directory_.Expire();
  }

  Published transport_;
  const zylruntime::remote::Subjects subjects_{"zc"};
  const zylruntime::RemoteOptions options_ = Quick();
  zylruntime::remote::RemoteCalls calls_{transport_, "zyl.zc.reply.me.nuid"};
  int listened_ = 0;
  std::uint64_t seq_ = 0;
  RemoteDirectory directory_{
      transport_, subjects_, "own", calls_, options_, [] {}, [this] { ++listened_; }};
};

TEST_F(Directory, ListensOnceFromTheFirstQuestionAndAsksEachPoolOnce) {
  EXPECT_EQ(listened_, 0);
  EXPECT_FALSE(directory_.Listening());
  EXPECT_TRUE(directory_.Live("w")->empty());
  directory_.Live("w");
  directory_.Live("v");
  directory_.Find("hostA/w-1");
  EXPECT_EQ(listened_, 1);
  EXPECT_TRUE(directory_.Listening());
  EXPECT_EQ(transport_.subjects,
            (std::vector<std::string>{subjects_.Who("w"), subjects_.Who("v")}));
}

TEST_F(Directory, TheSnapshotFollowsEveryChangeAndStaysAsItWasTaken) {
  Hear("hostB", {"w-1", "w-2"});
  Hear("hostA", {"w-1"});
  const auto taken = directory_.Live("w");
  EXPECT_EQ(Live(), (std::vector<std::string>{"hostA/w-1", "hostB/w-1", "hostB/w-2"}));
  EXPECT_EQ(directory_.Live("w"), taken);  // nothing changed: the same one

  Hear("hostB", {"w-2"}, 2);  // stopped
  EXPECT_EQ(Live(), (std::vector<std::string>{"hostA/w-1", "hostB/w-1"}));
  EXPECT_EQ(taken->size(), 3u);  // what a Select holds is never changed under it

  // Both unheard: suspect (dropped only at the next judgement), out of
  // Select; A heard again, back in.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  directory_.Expire();
  EXPECT_TRUE(Live().empty());
  EXPECT_TRUE(directory_.Find("hostB/w-1"));
  Hear("hostA", {"w-1"});
  EXPECT_EQ(Live(), (std::vector<std::string>{"hostA/w-1"}));
}

TEST_F(Directory, AHostSeenAndGoneIsRememberedWithinBounds) {
  Hear("hostB", {"x-1"});
  ExpireAll();
  EXPECT_FALSE(directory_.Find("hostB/x-1"));
  const std::string why = directory_.WhyUnknown("hostB/x-1");
  EXPECT_EQ(why.rfind("host hostB's last heartbeat was 0.", 0), 0u) << why;
  EXPECT_EQ(why.substr(why.size() - 6), " s ago");
  EXPECT_EQ(directory_.WhyUnknown("hostC/x-1"), "");  // never seen

  // Back (another incarnation), without that node: no longer gone.
  Hear("hostB", {"x-2"}, 1, "inc2");
  EXPECT_FALSE(directory_.Find("hostB/x-1"));
  EXPECT_EQ(directory_.WhyUnknown("hostB/x-1"), "");

  // More gone hosts than it keeps: the first dropped are forgotten, so
  // some of them are, and nearly all that fit are kept.
  const std::size_t many = RemoteDirectory::kMaxGoneHosts + 10;
  for (std::size_t i = 0; i < many; ++i) Hear(Named("g", i), {"x"});
  ExpireAll();
  std::size_t remembered = 0;
  for (std::size_t i = 0; i < many; ++i)
    remembered += directory_.WhyUnknown(Named("g", i) + "/x").empty() ? 0 : 1;
  EXPECT_LE(remembered, RemoteDirectory::kMaxGoneHosts);
  EXPECT_GE(remembered, RemoteDirectory::kMaxGoneHosts - 2);
}

TEST_F(Directory, AHostAnnouncingMoreNodesThanItMayIsCappedAndCounted) {
  const std::size_t limit = RemoteDirectory::kMaxNodesPerHost;
  const std::size_t per_text = zylruntime::remote::kMaxHeartbeatNodes;
  for (std::size_t first = 0; first <= limit; first += per_text) {
    std::vector<std::string> nodes;
    for (std::size_t i = first; i < first + per_text; ++i) nodes.push_back(Named("n", i));
    Hear("hostA", nodes);
  }
  EXPECT_EQ(directory_.Live("w")->size(), limit);
  zylruntime::RemoteStats stats;
  directory_.AddStats(stats);
  EXPECT_GE(stats.bad_heartbeats, 1u);
}

// Serving hosts that never select hear no heartbeats; one of them that
// starts a fan-out late, with Select's default of no wait, still reaches
// every live member from its first element.
TEST(RemoteScale, AServingHostsFirstFanOutReachesEveryLiveHost) {
  zylnettest::NatsTestServer server;
  std::vector<std::unique_ptr<zylruntime::Network>> hosts;
  for (const char* name : {"hostA", "hostB", "hostC"})
    hosts.push_back(MakeRemoteHost(RemoteHostOptions(server.url(), name, true), {{"w-1", "w"}}));
  const auto late =
      MakeRemoteHost(RemoteHostOptions(server.url(), "hostS", true), {{"main", "main"}});
  // Several beats pass unheard.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::string inputs;
  constexpr int kElements = 60;
  for (int i = 0; i < kElements; ++i) inputs += std::string(i ? "," : "") + R"({"waitingTime":20})";
  auto sink = std::make_shared<WaitingSink>();
  late->Start("main", "zylApplyForEach", 1,
              Record(R"({"pool":"w","function":"zylSleep","version":1,"inputs":[)" + inputs + "]}"),
              sink);
  const auto answer = sink->Wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(zyltest::Count(answer->record.ExportToUtf8(), "errorCode"), 0u)
      << answer->record.ExportToUtf8();
  std::uint64_t served = 0;
  for (const auto& host : hosts) {
    const std::uint64_t by_host = host->GetRemoteStats().served;
    EXPECT_GT(by_host, 0u) << "a host left out of the first fan-out";
    served += by_host;
  }
  EXPECT_EQ(served, static_cast<std::uint64_t>(kElements));
}

}  // namespace
