// What other hosts send is outside input: answers must carry their call's
// token, callees answer only callers' inboxes, heartbeats out of bounds or
// sent as answers are ignored, and discovery is answered once a period.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "remote/heartbeat.h"
#include "remote/remote_calls.h"
#include "remote/remote_directory.h"
#include "remote/subjects.h"
#include "remote/who_limit.h"
#include "remote/wire.h"

namespace {

using zylruntime::RemoteOptions;
using zylruntime::RemoteStats;
using zylruntime::remote::Heartbeat;
using zylruntime::remote::InMessage;
using zylruntime::remote::OutMessage;
using zylruntime::remote::ReplySubjects;
using zylruntime::remote::Subjects;

constexpr char kInbox[] = "zyl.zc.reply.me.nuid";

// A reply subject is the inbox, a dot, the call's number, a dash and a token. One that names a
// call under this inbox but carries the wrong token reads as forged; one outside that form or
// under another inbox is a stray.
TEST(ReplySubjects, OnlyACallsOwnSubjectReadsAsItsAnswer) {
  const ReplySubjects replies(kInbox);
  const std::string seven = replies.For(7);
  std::uint64_t call = 0;
  ASSERT_EQ(replies.Read(seven, &call), ReplySubjects::Kind::kAnswer);
  EXPECT_EQ(call, 7u);

  // Another process's tokens, or another call's, are not this call's.
  const std::string other_process = ReplySubjects(kInbox).For(7);
  // The inbox has no dash, so the cut starts at the one behind the call number and yields the
  // token of call 8, dash included. Put behind a 7 below, it must not pass for call 7.
  const std::string token_of_eight = replies.For(8).substr(replies.For(8).find('-'));
  struct Case {
    std::string subject;
    ReplySubjects::Kind kind;
  };
  // The token must match in full: none at all, one character too many or one too few are as wrong
  // as another call's.
  const Case cases[] = {
      {other_process, ReplySubjects::Kind::kForged},
      {std::string(kInbox) + ".7" + token_of_eight, ReplySubjects::Kind::kForged},
      {std::string(kInbox) + ".7", ReplySubjects::Kind::kForged},
      {seven + "0", ReplySubjects::Kind::kForged},
      {seven.substr(0, seven.size() - 1), ReplySubjects::Kind::kForged},
      {std::string(kInbox) + ".notanumber", ReplySubjects::Kind::kStray},
      {"zyl.zc.reply.me.other.7" + seven.substr(seven.find('-')), ReplySubjects::Kind::kStray},
      {kInbox, ReplySubjects::Kind::kStray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(replies.Read(c.subject, &call), c.kind);
  }
  // Same inbox and same call number, yet different subjects: the token depends on the
  // ReplySubjects object that made it.
  EXPECT_NE(other_process, seven);
}

TEST(Subjects, ACalleeAnswersOnlyUnderItsClustersReplyPrefix) {
  const Subjects subjects("zc");
  const std::set<std::string> answered = {
      "zyl.zc.reply.hostC.nuid.7-0123456789abcdef",
      "zyl.zc.reply.x",
  };
  // The prefix includes its final dot, so "replyX" does not match, and something must follow it.
  // Empty tokens and the wildcards * and > are refused too. The last entry is over the length
  // limit by the length of its prefix.
  const std::vector<std::string> refused = {
      "zyl.zc.pool.w.hb.hostA",  // a heartbeat in another's name
      "zyl.zc.node.hostA.i.w-1.call",
      "zyl.zc.pool.w.who",
      "zyl.other.reply.hostC.nuid.7",
      "zyl.zc.replyX.hostC",
      "zyl.zc.reply.",
      "zyl.zc.reply.hostC..7",
      "zyl.zc.reply.hostC.>",
      "zyl.zc.reply.*.nuid.7",
      "_INBOX.abc",
      "zyl.zc.reply." + std::string(zylruntime::remote::kMaxSubjectBytes, 'x'),
  };
  for (const std::string& reply : answered) EXPECT_TRUE(subjects.IsReply(reply)) << reply;
  for (const std::string& reply : refused) EXPECT_FALSE(subjects.IsReply(reply)) << reply;
}

TEST(Subjects, NamesAreBoundedAndTheRefusalIsOneShortLine) {
  const std::size_t limit = zylruntime::kMaxRemoteNameBytes;
  // The limit itself is allowed, one byte more is not, and neither is an empty name.
  EXPECT_TRUE(zylruntime::remote::IsBoundedName(std::string(limit, 'n')));
  EXPECT_FALSE(zylruntime::remote::IsBoundedName(std::string(limit + 1, 'n')));
  EXPECT_FALSE(zylruntime::remote::IsBoundedName(""));
  const auto error = zylruntime::remote::NameError("host name", std::string(5000, 'h'));
  ASSERT_TRUE(error);
  // Only the first 32 bytes of the name are quoted, so a name of 5000 bytes cannot flood a log.
  EXPECT_EQ(*error, "the host name \"" + std::string(32, 'h') + "…\" is longer than 128 bytes");
  EXPECT_EQ(zylruntime::remote::NameError("pool name", ""), "the pool name is empty");
  // The longest call subject of the longest names, every byte escaped.
  const std::string longest(limit, '.');
  // The worst case for the subject limit: four names of full length in which every byte grows by
  // escaping. Raising the name limit or lengthening the escapes has to keep this true.
  EXPECT_LE(Subjects(longest).Call(longest, longest, longest).size(),
            zylruntime::remote::kMaxSubjectBytes);
}

// Times are passed in, so nothing sleeps. With a period of 100 ms, "w" is refused at 99 and
// answered again at exactly 100. That answer opens a new period, so 150 is refused. The refusal at
// 99 did not push the period back, and "v" keeps a period of its own.
TEST(WhoLimit, OneAnswerAPeriodPerPool) {
  using Clock = zylruntime::remote::WhoLimit::Clock;
  zylruntime::remote::WhoLimit limit(std::chrono::milliseconds(100));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(limit.Allow("w", start));  // the first question: at once
  EXPECT_FALSE(limit.Allow("w", start + std::chrono::milliseconds(99)));
  EXPECT_TRUE(limit.Allow("v", start + std::chrono::milliseconds(99)));
  EXPECT_TRUE(limit.Allow("w", start + std::chrono::milliseconds(100)));
  EXPECT_FALSE(limit.Allow("w", start + std::chrono::milliseconds(150)));
}

class NoTransport final : public zylruntime::remote::Transport {
 public:
  // Reports success and discards the message: these tests look only at what the directory makes of
  // incoming heartbeats.
  bool Publish(const OutMessage&) override { return true; }
  std::size_t MaxPayload() const override { return 1 << 20; }
};

// Feeds heartbeats straight into a directory, as if they had arrived from the transport, and
// observes the effect in two ways: which nodes Find knows, and how many heartbeats were counted as
// bad.
class HeartbeatsHeard : public ::testing::Test {
 protected:
  // `heartbeat` as it arrives on `host`'s heartbeat subject.
  void Hear(const Heartbeat& heartbeat, const std::string& host, std::string text = {},
            zylruntime::remote::Headers headers = {}) {
    // A given text is sent as it stands and `heartbeat` is ignored; an empty text means that the
    // heartbeat is formatted in the usual way.
    if (text.empty()) text = zylruntime::remote::FormatHeartbeat(heartbeat);
    const std::string subject = subjects_.Heartbeat(host);
    directory_.OnHeartbeat(InMessage{subject, {}, std::move(headers), text});
  }
  static Heartbeat Of(const std::string& host, std::vector<std::string> nodes) {
    Heartbeat heartbeat{host, "inc", 1, {{"w", {}}}};
    // All nodes go into the single pool "w"; tests that need more pools add them to the result.
    for (std::string& node : nodes) heartbeat.pools[0].nodes.push_back({std::move(node), 1});
    return heartbeat;
  }
  std::uint64_t Bad() const {
    // AddStats is given fresh stats, so the number read is this directory's own total since the
    // test began.
    RemoteStats stats;
    directory_.AddStats(stats);
    return stats.bad_heartbeats;
  }

  // Members are built in the order they are declared, and calls_ and directory_ take the ones
  // above them as arguments, so they have to stay below.
  NoTransport transport_;
  const Subjects subjects_{"zc"};
  RemoteOptions options_;
  zylruntime::remote::RemoteCalls calls_{transport_, kInbox};
  zylruntime::remote::RemoteDirectory directory_{transport_, subjects_, "own",
                                                 calls_,     options_,  [] {}};
};

TEST_F(HeartbeatsHeard, OutOfBoundsOrAnAnswerIsIgnoredAndCounted) {
  const std::string longest(zylruntime::kMaxRemoteNameBytes, 'n');
  const std::string overlong = longest + "n";
  // First the good case: a name of exactly the longest length is accepted and nothing is counted
  // as bad. Without it, the refusals below could come from a directory that accepts nothing.
  Hear(Of("hostA", {"w-1", longest}), "hostA");
  EXPECT_TRUE(directory_.Find("hostA/w-1"));
  EXPECT_TRUE(directory_.Find("hostA/" + longest));
  EXPECT_EQ(Bad(), 0u);

  std::vector<std::string> too_many;
  // The loop includes the bound itself and so makes one node more than a heartbeat may hold.
  for (std::size_t i = 0; i <= zylruntime::remote::kMaxHeartbeatNodes; ++i)
    too_many.push_back("m-" + std::to_string(i));
  Heartbeat long_pool = Of("hostB", {"x-1"});
  long_pool.pools[0].name = overlong;
  // Each pool within the bound, not all of them together.
  Heartbeat too_many_in_all = Of("hostB", {"x-1"});
  too_many_in_all.pools.push_back(Of("hostB", too_many).pools[0]);
  // The second pool drops to exactly the bound. Together with the one node of pool "w" the
  // heartbeat is again one over, though neither pool is by itself.
  too_many_in_all.pools.back().nodes.pop_back();
  too_many_in_all.pools.back().name = "v";
  Heartbeat empty_pool = Of("hostB", {"x-1"});
  empty_pool.pools.push_back({"v", {}});
  Heartbeat long_incarnation = Of("hostB", {"x-1"});
  long_incarnation.incarnation = overlong;
  const auto timed = [](int period_ms, int beats) {
    Heartbeat heartbeat = Of("hostB", {"x-1"});
    heartbeat.period_ms = period_ms;
    heartbeat.expiry_beats = beats;
    return heartbeat;
  };
  ZYL::Parameters half_timed;
  ASSERT_TRUE(half_timed.ImportFromUtf8(zylruntime::remote::FormatHeartbeat(Of("hostB", {"x-1"}))));
  // Only one of the two timing fields is written; a period has to come with its number of beats.
  half_timed.WriteInt32("periodMs", 250);
  ZYL::Parameters negative;
  ASSERT_TRUE(negative.ImportFromUtf8(zylruntime::remote::FormatHeartbeat(Of("hostB", {"x-1"}))));
  negative.WriteInt32("periodMs", -250);
  // The beats are valid here, so the negative period is the only thing wrong.
  negative.WriteInt32("expiryBeats", 3);
  ZYL::Parameters padded;
  ASSERT_TRUE(padded.ImportFromUtf8(zylruntime::remote::FormatHeartbeat(Of("hostB", {"x-1"}))));
  // The padding alone is as long as the largest body allowed, so the record around it pushes the
  // text over the limit.
  padded.WriteString("pad", std::string(zylruntime::remote::kMaxHeartbeatBytes, 'p'));
  struct Case {
    const char* what;
    Heartbeat heartbeat;
    std::string host;  // of the subject
    std::string text;
    zylruntime::remote::Headers headers;
  };
  // Each case differs from an acceptable heartbeat in one respect. 60001 ms is one over a minute
  // and 101 beats one over a hundred. Where a text is given, the heartbeat beside it is unused.
  const std::vector<Case> cases = {
      {"an overlong node name", Of("hostB", {"x-1", overlong}), "hostB", {}, {}},
      {"an empty node name", Of("hostB", {"x-1", ""}), "hostB", {}, {}},
      {"an overlong pool name", long_pool, "hostB", {}, {}},
      {"an overlong incarnation", long_incarnation, "hostB", {}, {}},
      {"an overlong host name", Of(overlong, {"x-1"}), overlong, {}, {}},
      {"too many nodes", Of("hostB", too_many), "hostB", {}, {}},
      {"too many nodes over its pools", too_many_in_all, "hostB", {}, {}},
      {"a pool without nodes", empty_pool, "hostB", {}, {}},
      {"an oversize body", {}, "hostB", padded.ExportToUtf8(), {}},
      {"an answer", Of("hostB", {"x-1"}), "hostB", {}, {{"Zyl-Answer", "success"}}},
      {"another host's name", Of("hostA", {"x-1"}), "hostB", {}, {}},
      {"no record", {}, "hostB", "[1]", {}},
      {"a period over a minute", timed(60001, 3), "hostB", {}, {}},
      {"a negative period", {}, "hostB", negative.ExportToUtf8(), {}},
      {"no expiry beats", timed(250, -1), "hostB", {}, {}},
      {"beats over a hundred", timed(250, 101), "hostB", {}, {}},
      {"a period without its beats", {}, "hostB", half_timed.ExportToUtf8(), {}},
  };
  std::uint64_t bad = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hear(c.heartbeat, c.host, c.text, c.headers);
    // Each case must add exactly one to the total, so one that is ignored silently or counted
    // twice fails here.
    EXPECT_EQ(Bad(), ++bad);
    // Several cases name a valid x-1 next to the faulty entry. A bad heartbeat is refused as a
    // whole, so not even that node may become known. The second name covers the case where hostA
    // is claimed on hostB's subject.
    EXPECT_FALSE(directory_.Find("hostB/x-1"));
    EXPECT_FALSE(directory_.Find("hostA/x-1"));
  }
}

TEST(Heartbeats, AHostWithMoreNodesThanOneHeartbeatHoldsSendsSeveral) {
  // Three pools, the middle one split across texts: every node arrives once,
  // in its own pool.
  const std::size_t limit = zylruntime::remote::kMaxHeartbeatNodes;
  Heartbeat heartbeat{"hostA", "inc", 9, {{"a", {}}, {"b", {}}, {"c", {}}}};
  // The sizes add up to 2 * limit + 2 nodes, so three texts are the fewest that can hold them.
  // Filled in order, the first takes all of "a" and one of "b", the second a full load of "b", the
  // third the last of "b" and the one of "c".
  const std::size_t sizes[] = {limit - 1, limit + 2, 1};
  std::size_t all = 0;
  for (std::size_t p = 0; p < 3; ++p) {
    // A node is named after its pool and its index, such as "b0", so its first letter shows below
    // whether it arrived in the right pool.
    for (std::size_t i = 0; i < sizes[p]; ++i)
      heartbeat.pools[p].nodes.push_back({heartbeat.pools[p].name + std::to_string(i), 1});
    all += sizes[p];
  }
  const std::vector<std::string> texts = zylruntime::remote::FormatHeartbeats(heartbeat);
  ASSERT_EQ(texts.size(), 3u);
  std::map<std::string, std::set<std::string>> heard;
  std::size_t nodes = 0;
  for (const std::string& text : texts) {
    const auto chunk = zylruntime::remote::ParseHeartbeat(text);
    ASSERT_TRUE(chunk);
    // Every text repeats the sequence number of the heartbeat it was cut from.
    EXPECT_EQ(chunk->seq, 9u);
    EXPECT_LE(chunk->NodeCount(), limit);
    for (const Heartbeat::Pool& pool : chunk->pools)
      for (const Heartbeat::Member& member : pool.nodes) {
        EXPECT_EQ(member.node.substr(0, 1), pool.name);
        heard[pool.name].insert(member.node);
        ++nodes;
      }
  }
  // The counter sees every arrival and the sets only distinct names. With both equal to what was
  // sent, no node was lost and none came twice.
  EXPECT_EQ(nodes, all);
  for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(heard[heartbeat.pools[p].name].size(), sizes[p]);
}

}  // namespace
