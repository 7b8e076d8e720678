// The caller's side of remote calls over a fake transport that answers inside
// publish, refuses, duplicates and answers late: exactly one answer per
// accepted call, on the delivery thread, never inside Call; none for a call
// without a target.
#include <gtest/gtest.h>

#include <cctype>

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
using zylruntime::remote::EventMessage;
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

// What the fake transport was given, from any thread: the calls, and the
// cancels that the delivery thread sends at a deadline.
class Sent {
 public:
  std::function<bool(const OutMessage&)> Recorder() {
    return [this](const OutMessage& message) {
      std::lock_guard<std::mutex> hold(mutex_);
      messages_.push_back(message);
      return true;
    };
  }
  std::vector<OutMessage> all() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }
  OutMessage operator[](std::size_t i) const { return all().at(i); }

 private:
  mutable std::mutex mutex_;
  std::vector<OutMessage> messages_;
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

  // `wanted`, when given, is what the receiver says of being still wanted.
  std::unique_ptr<Receiver> Make(int call, const std::atomic<bool>* wanted = nullptr) {
    class One final : public Receiver {
     public:
      One(Tally& tally, int call, const std::atomic<bool>* wanted)
          : tally_(tally), call_(call), wanted_(wanted) {}
      void Deliver(RemoteAnswer answer) override { tally_.Add(call_, std::move(answer)); }
      bool Wanted() const override { return wanted_ == nullptr || wanted_->load(); }

     private:
      Tally& tally_;
      const int call_;
      const std::atomic<bool>* const wanted_;
    };
    return std::make_unique<One>(*this, call, wanted);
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
  // The calls' end cancels what still waits: not into a test's locals.
  void TearDown() override {
    transport_.on_publish = [](const OutMessage&) { return true; };
  }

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

// Only a call without a target is refused; one that cannot go out is still
// answered, so that a fan-out hears of every element.
TEST_F(RemoteCallsTest, ACallThatCannotGoOutIsAnsweredAndOnlyNoTargetIsRefused) {
  EXPECT_EQ(CallOn(nullptr, 0), zylruntime::kCallRefused);
  const auto gone = Node("w-2");
  gone->SetGone();  // between Select and Call
  EXPECT_EQ(CallOn(gone, 1), 0);
  transport_.on_publish = [](const OutMessage&) { return false; };  // reconnect buffer full
  EXPECT_EQ(CallOn(Node("w-1"), 2), 0);
  calls_.Shutdown();
  EXPECT_EQ(CallOn(Node("w-1"), 3), 0);  // after the network shut down
  tally_.WaitFor(3);

  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_TRUE(delivered[0].empty());
  struct Row {
    int call;
    long code;
    const char* text;
  };
  for (const Row row :
       {Row{1, zylruntime::kNodeGone, "node \"hostA/w-2\" is gone before answering zylEcho"},
        Row{2, zylruntime::kNotSent,
            "zylEcho could not be sent to node \"hostA/w-1\": the connection did "
            "not take it"},
        Row{3, zylruntime::kNotSent,
            "zylEcho could not be sent to node \"hostA/w-1\": the network shut "
            "down"}}) {
    SCOPED_TRACE(row.call);
    ASSERT_EQ(delivered[row.call].size(), 1u);
    EXPECT_EQ(delivered[row.call][0].answer.code, row.code);
    EXPECT_EQ(delivered[row.call][0].answer.text, row.text);
    EXPECT_EQ(delivered[row.call][0].thread, calls_.delivery_thread());
  }
  const RemoteStats stats = StatsOf(calls_);
  EXPECT_EQ(stats.calls_refused, 1u);
  EXPECT_EQ(stats.not_sent, 2u);
  EXPECT_EQ(stats.calls_accepted, 3u);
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
  // A call counts as pending until its delivery has returned.
  EXPECT_TRUE(zylnettest::Within(10000, [&] { return StatsOf(calls_).pending == 0; }));
}

// After delivering, the delivery thread sleeps about the latest call's
// deadline unless woken: a later call whose deadline is shorter still
// passes at its own deadline, not at the end of that sleep.
TEST_F(RemoteCallsTest, AShorterDeadlineAfterALongOnePassesOnTime) {
  Sent sent;
  transport_.on_publish = sent.Recorder();
  ASSERT_EQ(CallOn(Node("w-1"), 0), 0);  // 60 s
  Answer(calls_, sent[0], Success(1));
  tally_.WaitFor(1);
  ASSERT_TRUE(zylnettest::Within(10000, [&] { return calls_.delivery_idle(); }));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(CallOn(Node("w-1", 30), 1), 0);
  tally_.WaitFor(2);
  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered.size(), 2u);
  ASSERT_EQ(delivered[1].size(), 1u);
  EXPECT_EQ(delivered[1][0].answer.code, zylruntime::kDeadlinePassed);
  // A backstop far under the first call's 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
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
  // with none, and its own token written otherwise: upper case, a digit
  // short or over, the number with a leading zero.
  const std::string& first = sent[0].reply;
  const std::string& second = sent[1].reply;
  const std::size_t dash = second.find('-');
  const std::size_t dot = second.rfind('.');
  std::string upper = second;
  for (std::size_t i = dash; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  const std::vector<std::string> replies = {
      second.substr(0, dash) + first.substr(first.find('-')),
      second.substr(0, dash),
      upper,
      second.substr(0, second.size() - 1),
      second + "0",
      second.substr(0, dot + 1) + "0" + second.substr(dot + 1),
  };
  ASSERT_NE(upper, second);  // the token holds a letter
  OutMessage forged = sent[1];
  for (const std::string& reply : replies) {
    forged.reply = reply;
    Answer(calls_, forged, Success(9));
  }
  EXPECT_EQ(tally_.total(), 0u);
  EXPECT_EQ(StatsOf(calls_).forged_answers, replies.size());

  Answer(calls_, sent[1], Success(1));
  tally_.WaitFor(1);
  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1][0].answer.record.ExportToUtf8(), R"({"value":1})");
  EXPECT_TRUE(zylnettest::Within(10000, [&] { return StatsOf(calls_).pending == 1; }));
}

// A call nobody waits for any more is cancelled on its callee once, to its
// subject with its own reply subject: once its receiver is no longer wanted
// (seen by the sweep), at its deadline, or at shutdown. The sweep also says
// once per callee incarnation that the caller still waits.
TEST_F(RemoteCallsTest, CallsGivenUpAreCancelledOnTheirCalleeOnce) {
  Sent sent;
  transport_.on_publish = sent.Recorder();
  const auto cancels_of = [&](const std::string& reply) {
    std::size_t cancels = 0;
    for (const OutMessage& message : sent.all())
      for (const auto& [name, value] : message.headers)
        cancels += name == zylruntime::remote::kCancelHeader && message.reply == reply;
    return cancels;
  };
  std::atomic<bool> wanted{true};
  const auto w1 = Node("w-1");
  const auto w2 = Node("w-2");
  ASSERT_EQ(calls_.Call(w1, "me/main", "zylEcho", 1, {}, tally_.Make(0, &wanted), false), 0);
  ASSERT_EQ(CallOn(w2, 1), 0);
  ASSERT_EQ(CallOn(Node("w-3", 50), 2), 0);  // its deadline passes
  const std::string given_up = sent[0].reply, kept = sent[1].reply, late = sent[2].reply;
  tally_.WaitFor(1);
  EXPECT_EQ(cancels_of(late), 1u);
  EXPECT_EQ(sent.all().back().subject, "zyl.zc.node.hostA.inc1.w-3.call");

  const std::size_t before = sent.all().size();
  calls_.Sweep(250);
  // One incarnation: one waiting word, naming both inboxes.
  ASSERT_EQ(sent.all().size(), before + 1);
  EXPECT_EQ(sent.all().back().data, std::string(kInbox) + "\n" + kInbox + "\n");
  wanted = false;
  calls_.Sweep(250);
  calls_.Sweep(250);
  EXPECT_EQ(cancels_of(given_up), 1u);
  EXPECT_EQ(cancels_of(kept), 0u);

  calls_.Shutdown();
  EXPECT_EQ(cancels_of(given_up), 1u);
  EXPECT_EQ(cancels_of(kept), 1u);
  EXPECT_EQ(sent.all().back().subject, w2->call_subject());
  EXPECT_EQ(StatsOf(calls_).cancels_sent, 3u);
}

// A waiting word is outside input: its period and inboxes are bounded.
TEST(WaitingMessage, OnlyABoundedWholeWordIsRead) {
  struct Case {
    const char* period;
    std::string data;
    bool read;
  };
  const Case cases[] = {
      {"250", "zyl.zc.reply.h.a\nzyl.zc.reply.h.ab\n", true},
      {"60000", "i\n", true},
      {"60001", "i\n", false},
      {"0", "i\n", false},
      {"-5", "i\n", false},
      {"25x", "i\n", false},
      {"250", "", false},
      {"250", "no newline", false},
      {"250", "a\nb\nc\nd\n", true},
      {"250", "a\nb\nc\nd\ne\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.period) + " " + c.data);
    const zylruntime::remote::Headers headers{{zylruntime::remote::kWaitingHeader, c.period}};
    const InMessage message{"s", {}, headers, c.data};
    int period = 0;
    std::vector<std::string_view> inboxes;
    EXPECT_EQ(zylruntime::remote::ReadWaiting(message, &period, &inboxes), c.read);
  }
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
                            callbacks, caller, std::weak_ptr<const zylplatform::ChannelSink>(),
                            target, "zylEcho", 1, nullptr),
                        false),
            0);
  EXPECT_GT(held.use_count(), before);  // the pending call's copy
  Answer(calls_, sent[0], Success(1));
  calls_.Shutdown();  // returns once what was settled is delivered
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
  EXPECT_EQ(stats.forged_answers, 0u);  // calls that went out batched included
  EXPECT_EQ(stats.pending, 0u);
}

// Every settler delivers on the one delivery thread: never on the thread
// that settles (the inbox's, the heartbeat thread's expiry, Shutdown's).
TEST_F(RemoteCallsTest, EverySettlementIsDeliveredOnTheDeliveryThread) {
  Sent sent;
  transport_.on_publish = sent.Recorder();
  const auto w1 = Node("w-1");
  const auto w2 = Node("w-2");
  const auto slow = Node("w-3", 1);
  for (int call = 0; call < 4; ++call)
    ASSERT_EQ(CallOn(call == 1 ? w2 : call == 2 ? slow : w1, call), 0);
  std::thread inbox([&] { Answer(calls_, sent[0], Success(1)); });
  std::thread heartbeat([&] { calls_.FailCallsTo(*w2); });
  inbox.join();
  heartbeat.join();
  tally_.WaitFor(3);  // the answer, the expiry and the deadline
  std::thread shutdown([&] { calls_.Shutdown(); });
  shutdown.join();

  const auto delivered = tally_.delivered();
  ASSERT_EQ(delivered.size(), 4u);
  for (const auto& one : delivered) {
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].thread, calls_.delivery_thread());
  }
  EXPECT_NE(calls_.delivery_thread(), std::this_thread::get_id());
}

// A Call inside Publish when Shutdown comes still gets its one answer: the
// delivery thread outlives every Call under way.
TEST(RemoteCallsShutdown, ShutdownMeetingACallInsidePublishStillAnswersIt) {
  constexpr int kRounds = 200;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    FakeTransport transport;
    Tally tally;
    RemoteCalls calls(transport, kInbox);
    std::atomic<bool> publishing{false};
    std::atomic<bool> shut{false};
    transport.on_publish = [&](const OutMessage&) {
      publishing.store(true);
      // Until Shutdown has settled the waiting calls: this one among them.
      const auto until = std::chrono::steady_clock::now() + zylnettest::kPatience;
      while (!shut.load() && StatsOf(calls).pending != 0 &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      return true;
    };
    std::thread caller([&] {
      EXPECT_EQ(
          calls.Call(Node("w-1"), "me/main", "zylEcho", 1, ZYL::Parameters(), tally.Make(0), false),
          0);
    });
    while (!publishing.load()) std::this_thread::yield();
    std::thread shutdown([&] {
      calls.Shutdown();
      shut.store(true);
    });
    caller.join();
    shutdown.join();
    calls.Shutdown();
    if (tally.total() != 1) ++lost;
    const auto delivered = tally.delivered();
    if (!delivered.empty() && !delivered[0].empty()) {
      EXPECT_EQ(delivered[0][0].answer.code, zylruntime::kDeadlinePassed);
    }
  }
  EXPECT_EQ(lost, 0) << "of " << kRounds;
}

// Every order of accept, answer, release, event, deadline, expiry and
// shutdown on two threads: one delivery, on the delivery thread, after
// Publish returned; events only between accept and settlement, and a
// settlement waits for an event under way before the receiver goes.
enum class Step { kNone, kAnswer, kRelease, kEvent, kHeldEvent, kDeadline, kExpiry, kShutdown };

const char* NameOf(Step step) {
  switch (step) {
    case Step::kNone:
      return "none";
    case Step::kAnswer:
      return "answer";
    case Step::kRelease:
      return "release";
    case Step::kEvent:
      return "event";
    case Step::kHeldEvent:
      return "held event";
    case Step::kDeadline:
      return "deadline";
    case Step::kExpiry:
      return "expiry";
    case Step::kShutdown:
      return "shutdown";
  }
  return "?";
}

bool Settles(Step step) {
  return step != Step::kNone && step != Step::kEvent && step != Step::kHeldEvent;
}

struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RemoteAnswer> answers;
  std::vector<std::thread::id> threads;
  int events = 0;
  int events_after_delivery = 0;
  bool in_event = false;
  bool delivered_in_event = false;
  bool destroyed = false;
  bool destroyed_in_event = false;
  bool publish_returned = false;
  bool delivered_before_publish_returned = false;
};

class Watched final : public Receiver {
 public:
  Watched(Observed& seen, std::function<void()> hold) : seen_(seen), hold_(std::move(hold)) {}
  ~Watched() override {
    std::lock_guard<std::mutex> hold(seen_.mutex);
    seen_.destroyed = true;
    if (seen_.in_event) seen_.destroyed_in_event = true;
    seen_.changed.notify_all();
  }
  void Deliver(RemoteAnswer answer) override {
    std::lock_guard<std::mutex> hold(seen_.mutex);
    if (seen_.in_event) seen_.delivered_in_event = true;
    if (!seen_.publish_returned) seen_.delivered_before_publish_returned = true;
    seen_.answers.push_back(std::move(answer));
    seen_.threads.push_back(std::this_thread::get_id());
    seen_.changed.notify_all();
  }
  void OnEvent(const std::string&, const ZYL::Parameters&) override {
    {
      std::lock_guard<std::mutex> hold(seen_.mutex);
      ++seen_.events;
      if (!seen_.answers.empty()) ++seen_.events_after_delivery;
      seen_.in_event = true;
    }
    if (hold_) hold_();
    std::lock_guard<std::mutex> hold(seen_.mutex);
    seen_.in_event = false;
  }

 private:
  Observed& seen_;
  const std::function<void()> hold_;
};

struct Order {
  Step first;
  bool before_accept;  // on a second thread while Call is inside Publish
  Step second;         // after Call returned, on a third thread
};

TEST(RemoteCallOrders, EveryOrderSettlesOnceAfterCallAndExcludesEvents) {
  const Step kSteps[] = {Step::kAnswer,   Step::kRelease, Step::kEvent,   Step::kHeldEvent,
                         Step::kDeadline, Step::kExpiry,  Step::kShutdown};
  std::vector<Order> orders;
  for (const Step first : kSteps) {
    for (const bool before_accept : {true, false}) {
      if (before_accept && first == Step::kHeldEvent) continue;  // not accepted: not run
      for (const Step second : {Step::kNone, Step::kAnswer, Step::kEvent, Step::kDeadline,
                                Step::kExpiry, Step::kShutdown})
        orders.push_back({first, before_accept, second});
    }
  }
  for (const Order& order : orders) {
    SCOPED_TRACE(std::string(NameOf(order.first)) + (order.before_accept ? " inside Publish" : "") +
                 " then " + NameOf(order.second));
    FakeTransport transport;
    RemoteCalls calls(transport, kInbox);
    Observed seen;
    // A deadline that comes first passes at once; one that comes second
    // waits for what comes first.
    const bool deadline_first = order.first == Step::kDeadline;
    const auto target = Node("w-1", deadline_first ? 1 : 60000);
    const auto second_target =
        order.second == Step::kDeadline ? Node("w-1", 500) : std::shared_ptr<RemoteNodeRef>();
    const std::shared_ptr<RemoteNodeRef>& callee = second_target ? second_target : target;
    OutMessage sent;

    const auto pending = [&] { return StatsOf(calls).pending; };
    const auto wait_until = [&](const std::function<bool()>& done, std::chrono::milliseconds most) {
      const auto until = std::chrono::steady_clock::now() + most;
      while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // A held event lasts until a settler has taken the call, then a while
    // longer: a delivery then would be one during the event.
    bool held_saw_delivery = false;
    const auto hold = [&] {
      wait_until([&] { return pending() == 0; }, zylnettest::kPatience);
      std::unique_lock<std::mutex> lock(seen.mutex);
      held_saw_delivery = seen.changed.wait_for(lock, std::chrono::milliseconds(50),
                                                [&] { return !seen.answers.empty(); });
    };
    const auto run = [&](Step step) {
      switch (step) {
        case Step::kNone:
          return;
        case Step::kAnswer:
          return Answer(calls, sent, Success(1));
        case Step::kRelease: {
          RemoteAnswer none = RemoteAnswer::ZYLError(zylruntime::kNoAnswer, "released");
          none.none = true;
          return Answer(calls, sent, none);
        }
        case Step::kEvent:
        case Step::kHeldEvent: {
          const OutMessage event = EventMessage(sent.reply, "tick", ZYL::Parameters());
          calls.OnReply(InMessage{event.subject, {}, event.headers, event.data});
          return;
        }
        case Step::kDeadline:
          // Passes unless something else settled the call before.
          return wait_until(
              [&] {
                std::lock_guard<std::mutex> lock(seen.mutex);
                return !seen.answers.empty() || StatsOf(calls).deadlines != 0;
              },
              zylnettest::kPatience);
        case Step::kExpiry:
          return calls.FailCallsTo(*callee);
        case Step::kShutdown:
          return calls.Shutdown();
      }
    };

    std::thread inside;
    transport.on_publish = [&](const OutMessage& message) {
      for (const auto& header : message.headers)
        if (header.first == zylruntime::remote::kCancelHeader) return true;  // not the call
      sent = message;
      if (order.before_accept) {
        inside = std::thread([&] { run(order.first); });
        if (order.first == Step::kShutdown) {
          // Shutdown waits for this Call: it is enough that it took the call.
          wait_until([&] { return pending() == 0; }, zylnettest::kPatience);
        } else if (order.first == Step::kEvent) {
          // The event waits for Call: it is enough that it has begun.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
          inside.join();
        }
      }
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.publish_returned = true;
      return true;
    };
    std::function<void()> event_hold;
    if (order.first == Step::kHeldEvent && Settles(order.second)) event_hold = hold;
    ASSERT_EQ(calls.Call(callee, "me/main", "zylEcho", 1, ZYL::Parameters(),
                         std::make_unique<Watched>(seen, event_hold), true),
              0);
    if (inside.joinable()) inside.join();
    std::thread first;
    if (!order.before_accept) first = std::thread([&] { run(order.first); });
    if (order.first == Step::kHeldEvent) {
      // The second step comes while the event is under way.
      wait_until(
          [&] {
            std::lock_guard<std::mutex> lock(seen.mutex);
            return seen.events != 0;
          },
          zylnettest::kPatience);
    } else if (first.joinable()) {
      first.join();
    }
    std::thread second([&] { run(order.second); });
    second.join();
    if (first.joinable()) first.join();
    calls.Shutdown();  // settles the call when neither step did
    {
      std::unique_lock<std::mutex> lock(seen.mutex);
      seen.changed.wait_for(lock, zylnettest::kPatience, [&] { return seen.destroyed; });
    }

    const Step settler = Settles(order.first)    ? order.first
                         : Settles(order.second) ? order.second
                                                 : Step::kShutdown;
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.answers.size(), 1u);
    EXPECT_EQ(seen.threads[0], calls.delivery_thread());
    EXPECT_FALSE(seen.delivered_before_publish_returned);
    EXPECT_FALSE(seen.delivered_in_event);
    EXPECT_FALSE(seen.destroyed_in_event);
    EXPECT_FALSE(held_saw_delivery);
    EXPECT_EQ(seen.events_after_delivery, 0);
    const RemoteAnswer& answer = seen.answers[0];
    switch (settler) {
      case Step::kAnswer:
        EXPECT_EQ(answer.kind, zylruntime::AnswerKind::kSuccess);
        break;
      case Step::kRelease:
        EXPECT_TRUE(answer.none);
        break;
      case Step::kExpiry:
        EXPECT_EQ(answer.code, zylruntime::kNodeGone);
        break;
      default:
        EXPECT_EQ(answer.code, zylruntime::kDeadlinePassed);
        break;
    }
    // An event runs only while the call is accepted and unsettled; one that
    // comes on another thread before Call has decided waits for it.
    const bool event_runs = order.first == Step::kEvent || order.first == Step::kHeldEvent;
    const bool second_event_runs = order.second == Step::kEvent && !Settles(order.first);
    EXPECT_EQ(seen.events, (event_runs ? 1 : 0) + (second_event_runs ? 1 : 0));
  }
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
  EXPECT_EQ(zylruntime::remote::Subjects::PoolOf(subjects.Who("p*")), "p*");
  EXPECT_EQ(subjects.Heartbeat("h.1"), "zyl.zc.pool.%2A.hb.h%2E1");
}

// Records in parts on the caller's side: inputs go out in parts, an answer
// in parts is delivered whole; over the cap and out of order settle the call
// 7 and 8; whatever settles a call lets go of its parts.
TEST(RemoteCallsParts, InputsAndAnswersInPartsUnderTheCap) {
  FakeTransport transport;
  transport.max_payload = 2048;
  std::vector<OutMessage> sent;
  transport.on_publish = [&](const OutMessage& message) {
    sent.push_back(message);
    return true;
  };
  auto budget = std::make_shared<zylruntime::remote::AssemblyBudget>(20000);
  Tally tally;
  RemoteCalls calls(transport, kInbox, "", 10000, budget);
  const auto w1 = Node("w-1", 60000);
  const auto call = [&](int n, std::size_t bytes) {
    ZYL::Parameters inputs;
    inputs.WriteString("text", std::string(bytes, 'i'));
    return calls.Call(w1, "me/main", "zylEcho", 1, inputs, tally.Make(n), false);
  };
  // The answer of call `n`, as the callee would send it: `change` may spoil its parts.
  const auto answer = [&](std::size_t n, std::size_t bytes,
                          const std::function<void(std::vector<OutMessage>&)>& change) {
    RemoteAnswer whole;
    whole.record.WriteString("text", std::string(bytes, 'a'));
    std::vector<OutMessage> parts = zylruntime::remote::SplitIntoParts(
        AnswerMessage(sent[n].reply, whole), transport.max_payload);
    change(parts);
    for (const OutMessage& part : parts) {
      InMessage in{part.subject, {}, part.headers, part.data};
      calls.OnReply(in);
    }
  };
  const auto as_is = [](std::vector<OutMessage>&) {};

  ASSERT_EQ(call(0, 5000), 0);
  ASSERT_EQ(sent.size(), 5u);  // 5011 bytes of text at 1024 a part
  for (const OutMessage& part : sent) {
    EXPECT_EQ(part.reply, sent[0].reply);
    EXPECT_LE(zylruntime::remote::MessageSize(part), transport.max_payload);
  }
  const std::size_t part_of = sent.size();
  ASSERT_EQ(call(1, 10), 0);
  ASSERT_EQ(call(2, 10), 0);
  ASSERT_EQ(call(3, 10), 0);
  ASSERT_EQ(call(4, 10001), 0);  // over the cap: never sent
  ASSERT_EQ(sent.size(), part_of + 3);
  answer(0, 6000, as_is);
  answer(part_of, 12000, as_is);  // call 1: over this caller's cap
  answer(part_of + 1, 3000, [](std::vector<OutMessage>& parts) { parts.erase(parts.begin() + 1); });
  answer(part_of + 2, 3000, [](std::vector<OutMessage>& parts) { parts.pop_back(); });
  EXPECT_EQ(budget->used(), 3011u);  // call 3's text, still short of its last part
  tally.WaitFor(4);

  const auto delivered = tally.delivered();
  std::string text;
  ASSERT_EQ(delivered[0].size(), 1u);
  EXPECT_EQ(delivered[0][0].answer.kind, zylruntime::AnswerKind::kSuccess);
  delivered[0][0].answer.record.ReadString("text", text);
  EXPECT_EQ(text, std::string(6000, 'a'));
  const std::string cap = "is larger than the cap of 10000 bytes (settable";
  for (const int n : {1, 4}) {
    ASSERT_EQ(delivered[n].size(), 1u) << n;
    EXPECT_EQ(delivered[n][0].answer.code, zylruntime::kRecordTooLarge) << n;
    EXPECT_NE(delivered[n][0].answer.text.find(cap), std::string::npos)
        << delivered[n][0].answer.text;
  }
  ASSERT_EQ(delivered[2].size(), 1u);
  EXPECT_EQ(delivered[2][0].answer.code, zylruntime::kNotARecord);
  EXPECT_NE(delivered[2][0].answer.text.find("in parts, part 3 came where 2 was due"),
            std::string::npos)
      << delivered[2][0].answer.text;

  // Settled without its last part: nothing of it is kept.
  calls.Shutdown();
  EXPECT_EQ(budget->used(), 0u);
  const RemoteStats stats = StatsOf(calls);
  EXPECT_EQ(stats.parts_sent, 5u);
  EXPECT_EQ(stats.too_large, 2u);
  EXPECT_EQ(stats.assemblies_dropped, 3u);  // over the cap, out of order, shut down
}

}  // namespace
