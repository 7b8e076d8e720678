// The kernel's client side with a simulation remote installed: launches need
// no hypervisor, pools are the remote's live members, sends go to it, and
// removing it brings the loopback hypervisor back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "OZKernel.h"
#include "zylplatform/simul_remote.h"

namespace {

class FakeRemote final : public zylplatform::SimulRemote {
 public:
  std::vector<std::string> LiveMembers(const std::string& pool) override {
    pools.push_back(pool);
    return members;
  }
  long Send(const std::string& label, const std::string& text,
            std::chrono::milliseconds timeout) override {
    sent.push_back(label + " " + text + " " + std::to_string(timeout.count()));
    return status;
  }
  std::vector<std::string> members;
  long status = 0;
  std::vector<std::string> pools;
  std::vector<std::string> sent;
};

// Installed for the test's length only.
struct Installed {
  Installed() : remote(std::make_shared<FakeRemote>()) { zylplatform::SetSimulRemote(remote); }
  ~Installed() { zylplatform::RemoveSimulRemote(remote.get()); }
  std::shared_ptr<FakeRemote> remote;
};

const OZ::SelectOptions kSelect(OZ::Criterion(), OZ::ChannelInfos::none, OZ::TraceContext::none);

// A port nothing listens on: a launch reaches no hypervisor there.
const OZ::Context kNoHypervisor("localhost", 1, OZ::NotSecured);

TEST(SimulRemote, SendsGoToTheLiveMembersTheRemoteLists) {
  Installed installed;
  installed.remote->members = {"hostA/server-1", "hostB/server-1"};
  OZ::NodesLauncher launcher(kNoHypervisor);
  auto* node = new OZ::Node("client");
  ASSERT_TRUE(launcher.Launch(node));
  OZ::NodePool pool;
  ASSERT_EQ(node->Connect("ef_simulserverpool", pool), 0);
  EXPECT_EQ(installed.remote->pools, std::vector<std::string>{"ef_simulserverpool"});

  OZ::NodeId first;
  OZ::NodeId second;
  ASSERT_EQ(pool.Select(first, kSelect), 0);
  ASSERT_EQ(pool.Select(second, kSelect), 0);
  EXPECT_EQ(first.GetStatus(), 1);
  EXPECT_EQ(node->SendText(first, OZ::Message("{\"a\":1}"),
                           OZ::SendOptions(-1, OZ::Interruption::none, OZ::TraceContext::none)),
            0);
  installed.remote->status = -4;
  EXPECT_EQ(node->SendText(second, OZ::Message("{}"),
                           OZ::SendOptions(300, OZ::Interruption::none, OZ::TraceContext::none)),
            -4);
  EXPECT_EQ(installed.remote->sent,
            (std::vector<std::string>{"hostA/server-1 {\"a\":1} 2000", "hostB/server-1 {} 300"}));
}

TEST(SimulRemote, NoLiveMemberLeavesNothingToSelectOrSendTo) {
  Installed installed;
  OZ::NodesLauncher launcher(kNoHypervisor);
  auto* node = new OZ::Node("client");
  ASSERT_TRUE(launcher.Launch(node));
  OZ::NodePool pool;
  EXPECT_EQ(node->Connect("ef_simulserverpool", pool), 0);
  OZ::NodeId none;
  EXPECT_LT(pool.Select(none, kSelect), 0);
  EXPECT_EQ(node->SendText(none, OZ::Message("{}"),
                           OZ::SendOptions(-1, OZ::Interruption::none, OZ::TraceContext::none)),
            OZ::kNotAPoolMember);
  EXPECT_TRUE(installed.remote->sent.empty());
}

TEST(SimulRemote, RemovingItBringsBackTheLoopbackHypervisor) {
  auto other = std::make_shared<FakeRemote>();
  {
    Installed installed;
    zylplatform::RemoveSimulRemote(other.get());  // not the one installed: stays
    OZ::NodesLauncher launcher(kNoHypervisor);
    EXPECT_TRUE(launcher.Launch(new OZ::Node("client")));
  }
  OZ::NodesLauncher launcher(kNoHypervisor);
  EXPECT_FALSE(launcher.Launch(new OZ::Node("client")));
}

}  // namespace
