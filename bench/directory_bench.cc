// The caller's view of remote pools at scale, without a server: Select over
// 16, 200 and 1,600 remote members (heartbeats fed straight in), a fan-out's
// caller side per element (Select, the call, its answer handed back), the
// old way of Select (every live member copied per element) as the baseline
// that grows with the pool, a listener's cost of one heartbeat, and the
// memory of one known node.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "network/directory.h"
#include "network/remote_hooks.h"
#include "ratio_report.h"
#include "remote/heartbeat.h"
#include "remote/receivers.h"
#include "remote/remote_calls.h"
#include "remote/remote_directory.h"
#include "remote/subjects.h"
#include "remote/wire.h"

namespace {

using zylruntime::remote::InMessage;
using zylruntime::remote::OutMessage;

constexpr char kInbox[] = "zyl.zc.reply.me.nuid";
constexpr int kNodesPerHost = 8;

// Keeps the last call sent, to answer it as its callee would.
class LastCall final : public zylruntime::remote::Transport {
 public:
  bool Publish(const OutMessage& message) override {
    if (!message.reply.empty()) last = message;
    return true;
  }
  std::size_t MaxPayload() const override { return 1 << 20; }
  OutMessage last;
};

class Dropped final : public zylruntime::remote::Receiver {
 public:
  void Deliver(zylruntime::remote::RemoteAnswer answer) override {
    benchmark::DoNotOptimize(answer);
  }
};

// A caller that knows `members` remote members of pool "w": members / 8
// hosts of 8 nodes each.
struct Caller {
  explicit Caller(int members) {
    for (int h = 0; h < members / kNodesPerHost; ++h) {
      std::string host = "h";  // appended: gcc 12 warns wrongly of "h" + …
      host += std::to_string(h);
      zylruntime::remote::Heartbeat heartbeat{host, "inc", 1, {{"w", {}}}, 250, 3};
      for (int n = 0; n < kNodesPerHost; ++n)
        heartbeat.pools[0].nodes.push_back({std::string("w-").append(std::to_string(n)), 1});
      const std::string text = zylruntime::remote::FormatHeartbeat(heartbeat);
      pools.OnHeartbeat(InMessage{subjects.Heartbeat(host), {}, {}, text});
    }
  }
  LastCall transport;
  const zylruntime::remote::Subjects subjects{"zc"};
  zylruntime::RemoteOptions options;
  zylruntime::remote::RemoteCalls calls{transport, kInbox};
  zylruntime::remote::RemoteDirectory pools{transport, subjects, "own", calls, options, [] {}};
};

class Hooks final : public zylruntime::RemoteHooks {
 public:
  explicit Hooks(zylruntime::remote::RemoteDirectory& pools) : pools_(pools) {}
  std::shared_ptr<const zylruntime::LiveMembers> Live(const std::string& pool) override {
    return pools_.Live(pool);
  }
  void Discover() override {}
  long Call(const std::string&, std::weak_ptr<const zylplatform::ChannelSink>, const OZ::NodeId&,
            const VelUnicodeString&, int, const ZYL::Parameters&, const ZYL::Callbacks&) override {
    return zylruntime::kCallRefused;
  }

 private:
  zylruntime::remote::RemoteDirectory& pools_;
};

void BM_Select(benchmark::State& state) {
  Caller caller(static_cast<int>(state.range(0)));
  Hooks hooks(caller.pools);
  zylruntime::Directory directory;
  directory.SetRemote(&hooks);
  OZ::NodeId id;
  for (auto _ : state) {
    if (directory.Select("w", id, 0) != 0) state.SkipWithError("nothing selected");
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_Select)->Arg(16)->Arg(200)->Arg(1600);

// What Select did before: every live member copied out for each element.
void BM_SelectByCopy(benchmark::State& state) {
  Caller caller(static_cast<int>(state.range(0)));
  std::vector<std::shared_ptr<const OZ::NodeRef>> members;
  std::size_t next = 0;
  OZ::NodeId id;
  for (auto _ : state) {
    members.clear();
    caller.pools.AppendLive("w", members);
    id.Fill(members[next++ % members.size()]);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_SelectByCopy)->Arg(16)->Arg(200)->Arg(1600);

// One element of a fan-out at the caller: Select, the call sent, its answer.
void BM_FanOutElement(benchmark::State& state) {
  Caller caller(static_cast<int>(state.range(0)));
  Hooks hooks(caller.pools);
  zylruntime::Directory directory;
  directory.SetRemote(&hooks);
  OZ::NodeId id;
  ZYL::Parameters inputs;
  inputs.WriteInt32("waitingTime", 0);
  const zylruntime::remote::RemoteAnswer success;
  for (auto _ : state) {
    directory.Select("w", id, 0);
    const auto target =
        std::dynamic_pointer_cast<const zylruntime::remote::RemoteNodeRef>(id.GetRef());
    caller.calls.Call(target, "me/main", "zylSleep", 1, inputs, std::make_unique<Dropped>(), false);
    const OutMessage answer =
        zylruntime::remote::AnswerMessage(caller.transport.last.reply, success);
    caller.calls.OnReply(InMessage{answer.subject, {}, answer.headers, answer.data});
  }
}
BENCHMARK(BM_FanOutElement)->Arg(16)->Arg(200)->Arg(1600);

// A listening caller's cost of one heartbeat of an idle host it knows
// (16 nodes in one pool): what every listener pays per host and period.
void BM_HearHeartbeat(benchmark::State& state) {
  Caller caller(1600);
  zylruntime::remote::Heartbeat heartbeat{"h0", "inc", 2, {{"w", {}}}, 250, 3};
  for (int n = 0; n < 16; ++n)
    heartbeat.pools[0].nodes.push_back({std::string("w-").append(std::to_string(n)), 1});
  const std::string text = zylruntime::remote::FormatHeartbeat(heartbeat);
  const std::string subject = caller.subjects.Heartbeat("h0");
  for (auto _ : state) caller.pools.OnHeartbeat(InMessage{subject, {}, {}, text});
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_HearHeartbeat);

// Heap bytes per remote node the caller knows (8 to a host), as a counter.
void BM_MemoryPerNode(benchmark::State& state) {
  constexpr int kMembers = 1600;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto caller = std::make_unique<Caller>(kMembers);
    caller->pools.Live("w");  // with the snapshot Select uses
    const std::size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_node"] =
        static_cast<double>(after - before) / static_cast<double>(kMembers);
  }
}
BENCHMARK(BM_MemoryPerNode)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return zylbench::RunAndReport(
      argc, argv,
      {{"Select, 1,600 members / 16", "BM_Select/1600", {"BM_Select/16"}},
       {"fan-out element, 1,600 members / 16 (aim <= 1.2)",
        "BM_FanOutElement/1600",
        {"BM_FanOutElement/16"}},
       {"Select by copy, 1,600 members / 16 (before)",
        "BM_SelectByCopy/1600",
        {"BM_SelectByCopy/16"}},
       {"Select by copy / Select, 1,600 members", "BM_SelectByCopy/1600", {"BM_Select/1600"}}});
}
