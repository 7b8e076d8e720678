// The caller's side of remote calls over a fake transport that answers inside
// publish, refuses, duplicates and answers late: exactly one answer per
// accepted call, never inside Call, none for a refused one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "remote/remote_calls.h"
#include "remote/subjects.h"
#include "support/network_test_support.h"

namespace {

using zylruntime::RemoteStats;
using zylruntime::remote::AnswerMessage;
using zylruntime::remote::InMessage;
using zylruntime::remote::OutMessage;
using zylruntime::remote::Receiver;
using zylruntime::remote::RemoteAnswer;
using zylruntime::remote::RemoteCalls;
using zylruntime::remote::RemoteNodeRef;

constexpr char kInbox[] = "zyl.zc.reply.me.nuid";

// Publishing does what `on_publish` says: true takes the message.
class FakeTransport final : public zylruntime::remote::Transport {
 public:
  std::function<bool(const OutMessage&)> on_publish = [](const OutMessage&) { return true; };
  std::size_t max_payload = 1 << 20;

  bool Publish(const OutMessage& message) override { return on_publish(message); }
  std::size_t MaxPayload() const override { return max_payload; }
};

// Hands `message`'s answer to `calls` as the callee would.
void Answer(RemoteCalls& calls, const OutMessage& call, const RemoteAnswer& answer) {
  const OutMessage reply = AnswerMessage(call.reply, answer);
  InMessage in{reply.subject, {}, reply.headers, reply.data};
  calls.OnReply(in);
}

RemoteAnswer Success(int value) {
  RemoteAnswer answer;
  answer.record.WriteInt32("value", value);
  return answer;
}

// Counts what each call was given, and on which thread.
class Tally {
 public:
  struct Delivered {
    RemoteAnswer answer;
    std::thread::id thread;
  };

  std::unique_ptr<Receiver> Make(int call) {
    class One final : public Receiver {
     public:
      One(Tally& tally, int call) : tally_(tally), call_(call) {}
      void Deliver(RemoteAnswer answer) override { tally_.Add(call_, std::move(answer)); }

     private:
      Tally& tally_;
      const int call_;
    };
    return std::make_unique<One>(*this, call);
  }
  void Add(int call, RemoteAnswer answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (static_cast<std::size_t>(call) >= delivered_.size()) delivered_.resize(call + 1);
    delivered_[call].push_back({std::move(answer), std::this_thread::get_id()});
    ++total_;
    changed_.notify_all();
  }
  void WaitFor(std::size_t total) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, zylnettest::kPatience, [&] { return total_ >= total; });
  }
  std::vector<std::vector<Delivered>> delivered() {
    std::lock_guard<std::mutex> hold(mutex_);
    return delivered_;
  }
  std::size_t total() {
    std::lock_guard<std::mutex> hold(mutex_);
    return total_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Delivered>> delivered_;
  std::size_t total_ = 0;
};

std::shared_ptr<RemoteNodeRef> Node(const std::string& name, int deadline_ms = 60000) {
  return std::make_shared<RemoteNodeRef>("hostA", "inc1", name, "w",
                                         "zyl.zc.node.hostA.inc1." + name + ".call", deadline_ms);
}

RemoteStats StatsOf(const RemoteCalls& calls) {
  RemoteStats stats;
  calls.AddStats(stats);
  return stats;
}

class RemoteCallsTest : public ::testing::Test {
 protected:
  long CallOn(const std::shared_ptr<RemoteNodeRef>& target, int call,
              const ZYL::Parameters& inputs = ZYL::Parameters()) {
    return calls_.Call(target, "me/main", "zylEcho", 1, inputs, tally_.Make(call), false);
  }

  FakeTransport transport_;
  Tally tally_;
  RemoteCalls calls_{transport_, kInbox};
};

TEST_F(RemoteCallsTest, AnAnswerInsidePublishIsDeliveredOnAnotherThreadAfterCallReturned) {
  std::size_t delivered_inside = 1;
  transport_.on_publish = [&](const OutMessage& message) {
    Answer(calls_, message, Success(7));
    delivered_inside = tally_.total();
    return true;
  };
  ASSERT_EQ(CallOn(Node("w-1"), 0), 0);
  EXPECT_EQ(delivered_inside, 0u);
  tally_.WaitFor(1);
  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered[0].size(), 1u);
  EXPECT_NE(delivered[0][0].thread, std::this_thread::get_id());
  int value = 0;
  delivered[0][0].answer.record.ReadInt32("value", value);
  EXPECT_EQ(value, 7);
}

TEST_F(RemoteCallsTest, ARefusedCallGetsNoAnswer) {
  const auto gone = Node("w-2");
  gone->SetGone();
  EXPECT_EQ(CallOn(gone, 0), zylruntime::kCallRefused);
  EXPECT_EQ(CallOn(nullptr, 1), zylruntime::kCallRefused);

  transport_.on_publish = [](const OutMessage&) { return false; };
  EXPECT_EQ(CallOn(Node("w-1"), 2), zylruntime::kCallRefused);
  calls_.Shutdown();  // settles whatever still waits: a refused call must not be there
  EXPECT_EQ(tally_.total(), 0u);
  EXPECT_EQ(StatsOf(calls_).calls_refused, 1u);
  EXPECT_EQ(CallOn(Node("w-1"), 3), zylruntime::kCallRefused);
}

TEST_F(RemoteCallsTest, DuplicateAndLateAnswersAreDroppedAndCounted) {
  std::vector<OutMessage> sent;
  transport_.on_publish = [&](const OutMessage& message) {
    sent.push_back(message);
    return true;
  };
  ASSERT_EQ(CallOn(Node("w-1"), 0), 0);
  ASSERT_EQ(CallOn(Node("w-1", 30), 1), 0);
  Answer(calls_, sent[0], Success(1));
  Answer(calls_, sent[0], Success(2));  // duplicate
  tally_.WaitFor(2);                    // the second call's deadline
  Answer(calls_, sent[1], Success(3));  // late
  InMessage stray{"zyl.zc.reply.me.nuid.notanumber", {}, {}, "{}"};
  calls_.OnReply(stray);

  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered[0].size(), 1u);
  ASSERT_EQ(delivered[1].size(), 1u);
  EXPECT_EQ(delivered[0][0].answer.kind, zylruntime::AnswerKind::kSuccess);
  EXPECT_EQ(delivered[1][0].answer.code, zylruntime::kDeadlinePassed);
  EXPECT_EQ(delivered[1][0].answer.text,
            "no answer from node \"hostA/w-1\" to zylEcho within 30 ms");
  const RemoteStats stats = StatsOf(calls_);
  EXPECT_EQ(stats.late_answers, 3u);
  EXPECT_EQ(stats.deadlines, 1u);
  EXPECT_EQ(stats.pending, 0u);
}

// An answer on this inbox with a call's number but not its token comes
// from someone who learned the inbox, not from the callee.
TEST_F(RemoteCallsTest, AnAnswerWithoutItsCallsTokenIsForged) {
  std::vector<OutMessage> sent;
  transport_.on_publish = [&](const OutMessage& message) {
    sent.push_back(message);
    return true;
  };
  ASSERT_EQ(CallOn(Node("w-1"), 0), 0);
  ASSERT_EQ(CallOn(Node("w-1"), 1), 0);
  // INBOX.CALL-TOKEN: the second call's number with the first one's token,
  // and with none.
  const std::string& first = sent[0].reply;
  const std::string& second = sent[1].reply;
  OutMessage forged = sent[1];
  for (const std::string& reply :
       {second.substr(0, second.find('-')) + first.substr(first.find('-')),
        second.substr(0, second.find('-'))}) {
    forged.reply = reply;
    Answer(calls_, forged, Success(9));
  }
  EXPECT_EQ(tally_.total(), 0u);
  EXPECT_EQ(StatsOf(calls_).forged_answers, 2u);

  Answer(calls_, sent[1], Success(1));
  tally_.WaitFor(1);
  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1][0].answer.record.ExportToUtf8(), R"({"value":1})");
  EXPECT_EQ(StatsOf(calls_).pending, 1u);
}

// Names come from other hosts' heartbeats: a subject longer than the
// servers take would close the caller's connection.
TEST_F(RemoteCallsTest, ATargetWhoseSubjectIsTooLongIsRefused) {
  std::size_t published = 0;
  transport_.on_publish = [&](const OutMessage&) {
    ++published;
    return true;
  };
  EXPECT_EQ(CallOn(Node(std::string(5000, 'n')), 0), zylruntime::kCallRefused);
  EXPECT_EQ(published, 0u);
  calls_.Shutdown();
  EXPECT_EQ(tally_.total(), 0u);
}

TEST_F(RemoteCallsTest, TheNetworksOwnAnswers) {
  std::vector<OutMessage> sent;
  transport_.on_publish = [&](const OutMessage& message) {
    sent.push_back(message);
    return true;
  };
  transport_.max_payload = 200;
  const auto w1 = Node("w-1");
  const auto w2 = Node("w-2");
  ZYL::Parameters large;
  large.WriteString("text", std::string(300, 'x'));

  ASSERT_EQ(CallOn(w1, 0, large), 0);  // too large: accepted, never published
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(CallOn(w1, 1), 0);
  ASSERT_EQ(CallOn(w1, 2), 0);
  ASSERT_EQ(CallOn(w2, 3), 0);
  ASSERT_EQ(CallOn(w2, 4), 0);
  InMessage no_responders{sent[0].reply, {}, {}, {}, true};
  calls_.OnReply(no_responders);
  calls_.FailCallsTo(*w2);
  InMessage not_a_record{sent[1].reply, {}, {{"Zyl-Answer", "success"}}, "[1,2]"};
  calls_.OnReply(not_a_record);
  tally_.WaitFor(5);

  const auto delivered = tally_.delivered();
  struct Row {
    int call;
    long code;
  };
  for (const Row row : {Row{0, zylruntime::kRecordTooLarge}, Row{1, zylruntime::kNodeGone},
                        Row{2, zylruntime::kNotARecord}, Row{3, zylruntime::kNodeGone},
                        Row{4, zylruntime::kNodeGone}}) {
    SCOPED_TRACE(row.call);
    ASSERT_EQ(delivered[row.call].size(), 1u);
    EXPECT_EQ(delivered[row.call][0].answer.code, row.code);
  }
  // Answering inside Call would break "never before Call returns".
  EXPECT_NE(delivered[0][0].thread, std::this_thread::get_id());
  EXPECT_EQ(delivered[1][0].answer.text, "node \"hostA/w-1\" is gone before answering zylEcho");
}

TEST_F(RemoteCallsTest, ShutdownSettlesEveryWaitingCallOnce) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(CallOn(Node("w-1"), i), 0);
  calls_.Shutdown();
  calls_.Shutdown();
  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered.size(), 20u);
  for (const auto& one : delivered) {
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].answer.code, zylruntime::kDeadlinePassed);
  }
}

TEST_F(RemoteCallsTest, ContinuationsAreLetGoOnceOneRan) {
  auto held = std::make_shared<int>(0);
  std::vector<OutMessage> sent;
  transport_.on_publish = [&](const OutMessage& message) {
    sent.push_back(message);
    return true;
  };
  const auto target = Node("w-1");
  std::atomic<int> ran{0};
  const ZYL::Callbacks callbacks(ZYL::OnSuccess([held, &ran](const ZYL::Parameters&) {
                                   ++ran;
                                   return 0L;
                                 }),
                                 ZYL::OnError([held](const ZYL::Parameters&) { return 0L; }));
  static const std::string caller = "me/main";
  const long before = held.use_count();
  ASSERT_EQ(calls_.Call(target, caller, "zylEcho", 1, ZYL::Parameters(),
                        std::make_unique<zylruntime::remote::ContinuationReceiver>(
                            callbacks, caller, target, "zylEcho", 1, nullptr),
                        false),
            0);
  EXPECT_GT(held.use_count(), before);  // the pending call's copy
  Answer(calls_, sent[0], Success(1));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(held.use_count(), before);
}

// Answers, duplicates, deadlines, expiry and shutdown race for 8 threads'
// calls; every accepted call is settled exactly once.
TEST_F(RemoteCallsTest, RacingSettlersSettleEachCallExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 10000;
  std::mutex queue_mutex;
  std::condition_variable queue_changed;
  std::deque<OutMessage> queue;
  bool done = false;
  std::atomic<int> published{0};
  transport_.on_publish = [&](const OutMessage& message) {
    const int n = published.fetch_add(1);
    if (n % 97 == 0) return false;                         // refused now and then
    if (n % 13 == 0) return true;                          // lost: deadline or expiry settles it
    if (n % 89 == 0) Answer(calls_, message, Success(n));  // inside publish
    std::lock_guard<std::mutex> hold(queue_mutex);
    queue.push_back(message);
    queue_changed.notify_one();
    return true;
  };
  std::vector<std::thread> answerers;
  for (int i = 0; i < 2; ++i) {
    answerers.emplace_back([&] {
      std::unique_lock<std::mutex> hold(queue_mutex);
      while (true) {
        queue_changed.wait(hold, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        const OutMessage message = std::move(queue.front());
        queue.pop_front();
        hold.unlock();
        Answer(calls_, message, Success(1));
        if (message.reply.back() == '7') Answer(calls_, message, Success(2));  // duplicate
        hold.lock();
      }
    });
  }
  std::vector<std::shared_ptr<RemoteNodeRef>> targets = {Node("w-1", 5), Node("w-2"), Node("w-3")};
  std::atomic<int> accepted{0};
  std::vector<std::vector<char>> accepted_calls(kThreads, std::vector<char>(kCallsEach));
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const int call = t * kCallsEach + i;
        const long status = CallOn(targets[i % targets.size()], call);
        accepted_calls[t][i] = status == 0;
        if (status == 0) ++accepted;
        if (t == 0 && i == kCallsEach / 2) calls_.FailCallsTo(*targets[2]);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  calls_.Shutdown();
  {
    std::lock_guard<std::mutex> hold(queue_mutex);
    done = true;
  }
  queue_changed.notify_all();
  for (auto& answerer : answerers) answerer.join();

  const auto delivered = tally_.delivered();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCallsEach; ++i) {
      const int call = t * kCallsEach + i;
      const std::size_t times =
          static_cast<std::size_t>(call) < delivered.size() ? delivered[call].size() : 0;
      ASSERT_EQ(times, accepted_calls[t][i] ? 1u : 0u) << "call " << call;
    }
  }
  EXPECT_EQ(tally_.total(), static_cast<std::size_t>(accepted.load()));
  const RemoteStats stats = StatsOf(calls_);
  EXPECT_EQ(stats.calls_accepted, static_cast<std::uint64_t>(accepted.load()));
  EXPECT_GT(stats.late_answers, 0u);
  EXPECT_EQ(stats.pending, 0u);
}

TEST(Subjects, TokensAreEncodedSoThatNoNameWidensASubject) {
  using zylruntime::remote::DecodeToken;
  using zylruntime::remote::EncodeToken;
  struct Row {
    const char* name;
    const char* token;
  };
  for (const Row row :
       {Row{"workers-1", "workers-1"}, Row{"a.b", "a%2Eb"}, Row{"*", "%2A"}, Row{">", "%3E"},
        Row{"50%", "50%25"}, Row{"two words", "two%20words"}, Row{"", "%00"}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(EncodeToken(row.name), row.token);
    EXPECT_EQ(DecodeToken(EncodeToken(row.name)), row.name);
  }
  const zylruntime::remote::Subjects subjects("zc");
  const std::string call = subjects.Call("host.a", "i1", "w.1");
  EXPECT_EQ(call, "zyl.zc.node.host%2Ea.i1.w%2E1.call");
  EXPECT_EQ(zylruntime::remote::Subjects::NodeOfCall(call), "w.1");
  EXPECT_EQ(zylruntime::remote::Subjects::PoolOf(subjects.Heartbeat("p*", "h")), "p*");
}

}  // namespace
