// The kernel's client side that zylSimul stands on: who owns launched nodes,
// pools and sends, the frames of the wire protocol, the JSON writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "OZKernel.h"
#include "support/simul_fake_hypervisor.h"
#include "zylplatform/simul_frame.h"

namespace {

using zylplatform::SimulFrame;
using zylplatform::SimulFrameType;
using zyltest::FakeHypervisor;

// Counts its destructions, so that tests see when the kernel released it.
class CountedNode final : public OZ::Node {
 public:
  explicit CountedNode(int& deleted) : OZ::Node("Counted"), deleted_(deleted) {}
  ~CountedNode() override { ++deleted_; }

 private:
  // Refers to the test's own counter, which must outlive the node because the destructor writes to
  // it.
  int& deleted_;
};

OZ::Context LocalContext(int port) { return OZ::Context("localhost", port, OZ::NotSecured); }

// A node launched on a hypervisor of its own; the launcher owns it.
struct LaunchedNode {
  explicit LaunchedNode(FakeHypervisor::Mode mode)
      : hypervisor(mode),
        launcher(LocalContext(hypervisor.port())),
        node(new CountedNode(deleted)) {
    // A failed launch has already released the node, leaving the pointer dangling, so tests must
    // check this result before they use the node.
    launched = launcher.Launch(node);
  }
  // The order of the members matters. The launcher needs the hypervisor's port and the node needs
  // the counter, so both come first. Destruction runs in reverse: the launcher deletes the node
  // while the counter still exists.
  FakeHypervisor hypervisor;
  int deleted = 0;
  OZ::NodesLauncher launcher;
  CountedNode* node;
  bool launched = false;
};

const OZ::SelectOptions kSelect(OZ::Criterion(), OZ::ChannelInfos::none, OZ::TraceContext::none);
const OZ::SendOptions kSend(-1, OZ::Interruption::none, OZ::TraceContext::none);

TEST(NodesLauncher, OwnsEveryNodeItWasGiven) {
  FakeHypervisor hypervisor(FakeHypervisor::Mode::kServe);
  int deleted = 0;
  {
    // The inner scope ends the launcher's life before the final count, so both deletions can be
    // put down to its destructor.
    OZ::NodesLauncher launcher(LocalContext(hypervisor.port()));
    ASSERT_TRUE(launcher.Launch(new CountedNode(deleted)));
    ASSERT_TRUE(launcher.Launch(new CountedNode(deleted)));
    EXPECT_EQ(deleted, 0);  // launched nodes live as long as their launcher
  }
  EXPECT_EQ(deleted, 2);
}

TEST(NodesLauncher, ReleasesANodeItCannotLaunchAtOnce) {
  FakeHypervisor refusing(FakeHypervisor::Mode::kRefuseLaunch);
  // Each context fails for a different reason: the hypervisor refuses, nothing listens, port 0, a
  // port above 65535, a host other than loopback, and a security setting other than NotSecured.
  const OZ::Context contexts[] = {
      LocalContext(refusing.port()),
      LocalContext(FakeHypervisor::ClosedPort()),
      LocalContext(0),
      LocalContext(70000),
      OZ::Context("192.0.2.1", refusing.port(), OZ::NotSecured),  // not loopback
      OZ::Context("localhost", refusing.port(), static_cast<OZ::Secured>(1)),
  };
  for (const OZ::Context& context : contexts) {
    SCOPED_TRACE(context.GetHost().Utf8() + ":" + std::to_string(context.GetPort()));
    int deleted = 0;
    OZ::NodesLauncher launcher(context);
    EXPECT_FALSE(launcher.Launch(new CountedNode(deleted)));
    // Checked while the launcher is still alive, so the release must have come from the failed
    // Launch and not from the launcher's destructor.
    EXPECT_EQ(deleted, 1);
  }
  OZ::NodesLauncher launcher(LocalContext(refusing.port()));
  EXPECT_FALSE(launcher.Launch(nullptr));
}

// The first launcher still owns the node and will delete it. If the second one released it on
// refusal, as it does with a node of its own, the node would be deleted twice.
TEST(NodesLauncher, RefusesANodeOfAnotherLauncherWithoutReleasingIt) {
  LaunchedNode owned(FakeHypervisor::Mode::kServe);
  ASSERT_TRUE(owned.launched);
  OZ::NodesLauncher other(LocalContext(owned.hypervisor.port()));
  EXPECT_FALSE(other.Launch(owned.node));
  EXPECT_EQ(owned.deleted, 0);
}

TEST(KernelNode, ConnectFillsThePoolWhichSelectsInTurn) {
  LaunchedNode launched(FakeHypervisor::Mode::kServe);
  ASSERT_TRUE(launched.launched);
  CountedNode* const node = launched.node;
  OZ::NodePool pool;
  OZ::NodeId id;
  // Selecting from an empty pool fails and leaves the id unfilled.
  EXPECT_LT(pool.Select(id, kSelect), 0);
  EXPECT_FALSE(id.IsFilled());

  ASSERT_EQ(node->Connect("ef_simulserverpool", pool), 0);
  EXPECT_EQ(pool.GetSize(), 2u);
  // Three sends over a pool of two members, so the third selection has to come round to the first
  // member again, giving the targets 1, 2, 1.
  for (const char* text : {"first", "second", "third"}) {
    OZ::NodeId member;
    ASSERT_EQ(pool.Select(member, kSelect), 0);
    EXPECT_EQ(member.GetStatus(), 1);
    EXPECT_EQ(node->SendText(member, OZ::Message(text), kSend), 0);
  }
  std::vector<std::uint64_t> targets;
  for (const SimulFrame& frame : launched.hypervisor.Received()) {
    // Launching and connecting exchange frames with the hypervisor too; only text frames carry the
    // member a message was sent to.
    if (frame.type == SimulFrameType::kText) targets.push_back(frame.id);
  }
  EXPECT_EQ(targets, (std::vector<std::uint64_t>{1, 2, 1}));
  EXPECT_EQ(launched.hypervisor.Texts(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(KernelNode, RefusesWhatItCannotDo) {
  LaunchedNode serving(FakeHypervisor::Mode::kServe);
  LaunchedNode refusing(FakeHypervisor::Mode::kRefusePool);
  ASSERT_TRUE(serving.launched);
  ASSERT_TRUE(refusing.launched);
  CountedNode* const node = serving.node;
  CountedNode* const other = refusing.node;

  int deleted = 0;
  // Lives on the stack, so it must never be given to a launcher, which would delete it.
  CountedNode never_launched(deleted);
  OZ::NodePool pool;
  EXPECT_EQ(never_launched.Connect("ef_simulserverpool", pool), OZ::kNodeNotLaunched);
  EXPECT_EQ(other->Connect("ef_simulserverpool", pool), OZ::kHypervisorRefused);
  EXPECT_EQ(pool.GetSize(), 0u);

  ASSERT_EQ(node->Connect("ef_simulserverpool", pool), 0);
  OZ::NodeId member;
  ASSERT_EQ(pool.Select(member, kSelect), 0);
  // The member came from the pool of the serving node. The other node's own Connect was refused,
  // so the id means nothing to it.
  EXPECT_EQ(other->SendText(member, OZ::Message("x"), kSend), OZ::kNotAPoolMember);
  EXPECT_EQ(node->SendText(OZ::NodeId(), OZ::Message("x"), kSend), OZ::kNotAPoolMember);
  // The text alone takes up the whole payload limit, so the JSON around it pushes the frame over.
  const std::string huge(zylplatform::kMaxSimulPayloadBytes, 'x');
  EXPECT_EQ(node->SendText(member, OZ::Message(huge.c_str()), kSend), OZ::kMessageTooLarge);
  // The refusals happen before anything is sent: no text from the calls above reached the
  // hypervisor.
  EXPECT_TRUE(serving.hypervisor.Texts().empty());
}

TEST(KernelNode, ASilentHypervisorClosesTheSessionAfterTheBound) {
  FakeHypervisor silent(FakeHypervisor::Mode::kSilent);
  int deleted = 0;
  OZ::NodesLauncher launcher(LocalContext(silent.port()));
  const double start = OZ::getCurrentTime();
  EXPECT_FALSE(launcher.Launch(new CountedNode(deleted)));
  const double took = OZ::getCurrentTime() - start;
  // The lower bound shows that the launcher really waited for an answer, and the upper one that it
  // gave up. The margins around the wait leave room for timer and scheduling delays.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 2.5);
  EXPECT_EQ(deleted, 1);
}

TEST(SleepAccel, WaitsWholeSecondsAndNothingForZeroOrLess) {
  // The smallest int has no positive counterpart, so it would expose a wait that negates or scales
  // its argument before checking the sign.
  for (const int seconds : {0, -1, std::numeric_limits<int>::min()}) {
    const double start = OZ::getCurrentTime();
    OZ::sleepAccel(seconds);
    EXPECT_LT(OZ::getCurrentTime() - start, 0.1) << seconds;
  }
  const double start = OZ::getCurrentTime();
  OZ::sleepAccel(1);
  EXPECT_GE(OZ::getCurrentTime() - start, 1.0);
}

// One frame of each type goes through encoding and parsing. All fields are compared, including
// those the type does not use, which must come back at their defaults.
TEST(SimulFrame, EveryTypeReadsBackAsWritten) {
  std::vector<SimulFrame> frames(7);
  frames[0].type = SimulFrameType::kLaunch;
  frames[0].node = "ClientSimul";
  frames[1].type = SimulFrameType::kLaunched;
  // The largest id would be rounded to 2^64 if the JSON reader passed it through a double.
  frames[1].id = std::numeric_limits<std::uint64_t>::max();
  frames[2].type = SimulFrameType::kConnect;
  frames[2].pool = "ef_simulserverpool";
  frames[3].type = SimulFrameType::kPool;
  frames[3].pool = "p";
  frames[3].members = {3, 1, 2};
  frames[4].type = SimulFrameType::kText;
  frames[4].id = 2;
  // The text is itself JSON with quotes, a backslash and a two-byte UTF-8 character, so it must be
  // escaped inside the frame and restored exactly.
  frames[4].text = "{\"a\":\"\xC3\xA9\\n\"}";
  frames[5].type = SimulFrameType::kAck;
  frames[6].type = SimulFrameType::kError;
  frames[6].text = "unknown pool \"x\"";
  for (const SimulFrame& frame : frames) {
    SCOPED_TRACE(zylplatform::SimulFrameTypeName(frame.type));
    const std::string bytes = zylplatform::EncodeSimulFrame(frame);
    std::uint32_t length = 0;
    ASSERT_TRUE(zylplatform::ParseSimulFrameLength(bytes.substr(0, 4), length));
    // The four-byte prefix counts the payload only, not itself.
    ASSERT_EQ(length, bytes.size() - 4);
    SimulFrame read;
    ASSERT_TRUE(zylplatform::ParseSimulFrame(bytes.substr(4), read));
    EXPECT_EQ(read.type, frame.type);
    EXPECT_EQ(read.node, frame.node);
    EXPECT_EQ(read.pool, frame.pool);
    EXPECT_EQ(read.text, frame.text);
    EXPECT_EQ(read.id, frame.id);
    EXPECT_EQ(read.members, frame.members);
  }
}

TEST(SimulFrame, RefusesMalformedFramesLeavingTheTargetUntouched) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string cases[] = {
      "",
      "{",
      "{}",
      "[]",
      "{\"v\":1}",
      "{\"type\":\"ack\"}",
      "{\"v\":2,\"type\":\"ack\"}",
      "{\"v\":1.5,\"type\":\"ack\"}",
      "{\"v\":\"1\",\"type\":\"ack\"}",
      "{\"v\":1,\"type\":\"teleport\"}",
      "{\"v\":1,\"type\":7}",
      "{\"v\":1,\"type\":\"launch\"}",
      "{\"v\":1,\"type\":\"text\",\"to\":-1,\"text\":\"x\"}",
      "{\"v\":1,\"type\":\"text\",\"to\":1}",
      "{\"v\":1,\"type\":\"pool\",\"pool\":\"p\",\"members\":[1,\"2\"]}",
      "{\"v\":1,\"type\":\"ack\"} trailing",
      "{\"v\":1,\"type\":\"ack\",\"x\":" + deep + "}",
      std::string("{\"v\":1,\"type\":\"launch\",\"node\":\"\xFF\"}"),
      std::string(zylplatform::kMaxSimulPayloadBytes + 1, ' '),
  };
  for (const std::string& payload : cases) {
    // Cut to 60 characters because two of the payloads are far too long to print.
    SCOPED_TRACE(payload.substr(0, 60));
    SimulFrame frame;
    frame.node = "untouched";
    std::string error;
    EXPECT_FALSE(zylplatform::ParseSimulFrame(payload, frame, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(frame.node, "untouched");
  }
  // Members a receiver does not know are ignored.
  SimulFrame frame;
  EXPECT_TRUE(zylplatform::ParseSimulFrame("{\"v\":1,\"type\":\"ack\",\"later\":[1]}", frame));
}

TEST(SimulFrame, LengthPrefixesOutOfRangeAreRefused) {
  // The prefix is big-endian: 00 01 00 01 is 65537, one above the largest. Lengths below 2 are
  // refused as well. Literals with zero bytes need their size given, or the string would end at
  // the first one.
  const struct {
    std::string prefix;
    bool accepted;
  } cases[] = {
      {std::string("\0\0\0\2", 4), true},
      {std::string("\0\1\0\0", 4), true},  // 65536, the largest
      {std::string("\0\1\0\1", 4), false},
      {std::string("\0\0\0\1", 4), false},
      {std::string("\0\0\0\0", 4), false},
      {"\xFF\xFF\xFF\xFF", false},
      {std::string("\0\0\2", 3), false},
  };
  for (const auto& c : cases) {
    std::uint32_t length = 7;
    EXPECT_EQ(zylplatform::ParseSimulFrameLength(c.prefix, length), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(length, 7u);
    }
  }
}

// Integers and doubles stay distinguishable in the text: 75.0 keeps its ".0" while 42 has none.
// The refused NaN and null name leave no trace, and the second "cpuUse" takes the first one's
// place at the front.
TEST(JOStream, WritesMembersInOrderWithTheirTypes) {
  JSON::JOStream stream;
  EXPECT_EQ(stream.Add("cpuUse", 0.5), 0);
  EXPECT_EQ(stream.Add("ramUseInMB", std::int64_t{5000000000}), 0);
  EXPECT_EQ(stream.Add("duration", 75.0), 0);
  EXPECT_EQ(stream.Add("pid", 42), 0);
  EXPECT_EQ(stream.Add("max", std::numeric_limits<std::int64_t>::max()), 0);
  EXPECT_LT(stream.Add("nan", std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_LT(stream.Add(nullptr, 1), 0);
  EXPECT_EQ(stream.Add("cpuUse", 0.1 + 0.2), 0);  // replaced in place
  EXPECT_EQ(stream.Stringify().Utf8(),
            R"({"cpuUse":0.30000000000000004,"ramUseInMB":5000000000,"duration":75.0,"pid":42,)"
            R"("max":9223372036854775807})");
  EXPECT_EQ(JSON::JOStream().Stringify().Utf8(), "{}");
}

}  // namespace
