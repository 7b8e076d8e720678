// zylApplyForEach against a node whose calls the test answers by hand.
#include "orchestration/apply_for_each.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OZKernel.h"
#include "recording_channel.h"
#include "support/call_recording_node.h"
#include "support/interrupted_call.h"
#include "support/nested_record.h"

namespace {

using zyltest::Record;

// `elements` is the text of a whole JSON array, put in unquoted. Version 2 and time-out 250 differ
// from the -1 that stands for an absent setting, so a test can tell that they were passed on.
std::string Fanout(const std::string& elements) {
  return R"({"function":"zylEchoParameters","pool":"workers","version":2,"timeout":250,"inputs":)" +
         elements + "}";
}

TEST(ApplyForEach, WithoutElementsAnswersAnEmptyListBeforeReturning) {
  // No list, an empty list, a string and an array of numbers all count as having no elements; none
  // of them is an error.
  for (const char* inputs :
       {R"({})", R"({"inputs":[]})", R"({"inputs":"not an array"})", R"({"inputs":[1,2]})"}) {
    SCOPED_TRACE(inputs);
    zyltest::CallRecordingNode node;
    ZYL::ApplyForEach apply(&node);
    const zyltest::CallResult result = zyltest::Run(apply, inputs);
    EXPECT_EQ(result.status, 0);
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.text(), R"({"successes":[]})");
    EXPECT_EQ(node.call_count(), 0u);
  }
}

TEST(ApplyForEach, CallsEveryElementThenAnswersInTheOrderAnswersCame) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult result = zyltest::Run(apply, Fanout(R"([{"n":0},{"n":1},{"n":2}])"));
  EXPECT_EQ(result.status, 0);
  // All three calls are out and none is answered, so OnCall has returned without an answer; the
  // last call to finish brings it.
  EXPECT_FALSE(result.answered());

  const std::vector<zyltest::RecordedCall> calls = node.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].id_filled);
    EXPECT_EQ(calls[i].function, "zylEchoParameters");
    EXPECT_EQ(calls[i].version, 2);
    EXPECT_EQ(calls[i].inputs.ExportToUtf8(), "{\"n\":" + std::to_string(i) + "}");
  }
  for (const auto& selection : node.selections()) {
    EXPECT_EQ(selection.pool, "workers");
    EXPECT_EQ(selection.timeout, 250);
  }

  // The answers come in the order 2, 0, 1. The success list must then read 2, 0, and call 1 goes
  // to the error list, so neither list follows the input order.
  node.Answer(2, true, Record(R"({"n":2})"));
  node.Answer(0, true, Record(R"({"n":0})"));
  EXPECT_FALSE(result.answered());
  node.Answer(1, false, Record(R"({"errorCode":1,"error":"no"})"));
  ASSERT_TRUE(result.answered());
  EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(result.text(),
            R"({"successes":[{"n":2},{"n":0}],"errors":[{"errorCode":1,"error":"no"}]})");
  // The sink counts answers: the three continuations together must lead to one answer, not one
  // each.
  EXPECT_EQ(result.sink->answers(), 1);
}

TEST(ApplyForEach, OnlyErrorsStillAnswersSuccessWithAnEmptySuccessList) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult result = zyltest::Run(apply, Fanout(R"([{},{}])"));
  node.Answer(0, false, Record(R"({"e":0})"));
  node.Answer(1, false, Record(R"({"e":1})"));
  ASSERT_TRUE(result.answered());
  // The kind stays success even when each element failed; a caller has to look at "errors" to
  // learn of it. "successes" is there though empty, whereas "errors" is left out when there are
  // none.
  EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(result.text(), R"({"successes":[],"errors":[{"e":0},{"e":1}]})");
}

TEST(ApplyForEach, ACallWithoutContinuationAddsNoRecord) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  // Each refused call must still count as finished, otherwise the fan-out would wait for
  // continuations that nobody holds and never answer.
  node.call_status = -1;  // refused: the host keeps no continuation
  const zyltest::CallResult result = zyltest::Run(apply, Fanout(R"([{"n":0},{"n":1}])"));
  ASSERT_TRUE(result.answered());
  EXPECT_EQ(result.text(), R"({"successes":[]})");

  zyltest::CallRecordingNode dropping;
  ZYL::ApplyForEach apply_dropped(&dropping);
  const zyltest::CallResult partial = zyltest::Run(apply_dropped, Fanout(R"([{"n":0},{"n":1}])"));
  // The returned callbacks die at the end of this statement, which finishes call 0 without a
  // record. Call 1 is still out, so the answer has to wait for it and then holds its record alone.
  dropping.Take(0);  // released without running either continuation
  EXPECT_FALSE(partial.answered());
  dropping.Answer(1, true, Record(R"({"n":1})"));
  EXPECT_EQ(partial.text(), R"({"successes":[{"n":1}]})");
}

// With nothing but "inputs" given, function and pool go out as empty strings, version and time-out
// as -1. The failed Select leaves the id unfilled, yet the call is made all the same, so the
// caller sees the error that the call answers, not one about the selection.
TEST(ApplyForEach, AbsentSettingsPassTheirDefaultsOnAndAFailedSelectionIsNotNoticed) {
  zyltest::CallRecordingNode node;
  node.select_status = -1;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult result = zyltest::Run(apply, R"({"inputs":[{}]})");
  const std::vector<zyltest::RecordedCall> calls = node.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].id_filled);
  EXPECT_EQ(calls[0].function, "");
  EXPECT_EQ(calls[0].version, -1);
  EXPECT_EQ(node.selections().at(0).pool, "");
  EXPECT_EQ(node.selections().at(0).timeout, -1);
  node.Answer(0, false, Record(R"({"errorCode":1,"error":"unknown"})"));
  EXPECT_EQ(result.text(), R"({"successes":[],"errors":[{"errorCode":1,"error":"unknown"}]})");
}

TEST(ApplyForEach, AnAnswerDuringTheLoopIsKeptAndTheAnswerWaitsForTheLoop) {
  zyltest::CallRecordingNode node;
  // Each call is answered before Call returns. After the first element no call is outstanding
  // although two elements are left, so a count of outstanding calls alone would end the fan-out
  // too early, with one success instead of three.
  node.answer_inside_call = true;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult result = zyltest::Run(apply, Fanout(R"([{},{},{}])"));
  EXPECT_EQ(node.call_count(), 3u);
  ASSERT_TRUE(result.answered());
  EXPECT_EQ(result.text(), R"({"successes":[{},{},{}]})");
}

TEST(ApplyForEach, KeepsItsOwnCopyOfEachAnswer) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult result = zyltest::Run(apply, Fanout(R"([{}])"));
  ZYL::Parameters answer = Record(R"({"kept":true})");
  // Take hands the callbacks to the test, which can then run the continuation, change the record
  // and release the callbacks as separate steps.
  std::optional<ZYL::Callbacks> callbacks = node.Take(0);
  callbacks->GetOnSuccess()(answer);
  // The continuation has returned by now. Had it kept a reference to this record instead of a
  // copy, the answer below would say false.
  answer.WriteBool("kept", false);
  callbacks.reset();
  EXPECT_EQ(result.text(), R"({"successes":[{"kept":true}]})");
}

TEST(ApplyForEach, AnswersFromManyThreadsAtOnceAreAllKept) {
  constexpr int kElements = 2000;
  constexpr int kThreads = 8;
  std::string elements = "[";
  for (int i = 0; i < kElements; ++i)
    elements += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + "}";
  elements += "]";
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult result = zyltest::Run(apply, Fanout(elements));
  // Taken once before the threads start; they only read it, each using a call's own inputs as its
  // answer so that the record can be recognized later.
  const std::vector<zyltest::RecordedCall> calls = node.calls();
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread t answers t, t + 8, t + 16 and so on, so no call is answered twice and neighbouring
      // calls finish on different threads. Even numbers succeed and odd ones fail, which makes
      // both lists grow at the same time.
      for (int i = t; i < kElements; i += kThreads) node.Answer(i, i % 2 == 0, calls[i].inputs);
    });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_TRUE(result.answered());
  std::vector<ZYL::Parameters> successes;
  std::vector<ZYL::Parameters> errors;
  ASSERT_GE(result.record().ReadParametersArray("successes", "Parameters", successes), 0);
  ASSERT_GE(result.record().ReadParametersArray("errors", "Parameters", errors), 0);
  std::set<int> seen;
  for (const auto* list : {&successes, &errors}) {
    for (const ZYL::Parameters& record : *list) {
      int n = -1;
      record.ReadInt32("n", n);
      // The insert fails on a number seen before, and the size check below wants 2000 of them, so
      // a lost record and a doubled one both show. A record without "n" would count as -1.
      EXPECT_TRUE(seen.insert(n).second) << n;
      // Checks that no record landed in the wrong list: even numbers belong to the successes, odd
      // ones to the errors.
      EXPECT_EQ(n % 2 == 0, list == &successes) << n;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kElements));
}

// Answers as deep as a push of the deepest import answers are collected with
// the others; one too deep to collect makes the answer an error that says so.
TEST(ApplyForEach, DeepAnswersAreKeptOrTheAnswerSaysWhyNot) {
  using ZYL::Parameters;
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult kept = zyltest::Run(apply, Fanout(R"([{},{}])"));
  // A plain error comes first, so that the deep success has to be collected next to a record of
  // the other list.
  node.Answer(0, false, Record(R"({"e":1})"));
  node.Answer(1, true, zyltest::Chain(Parameters::kMaxDepth + 1));
  ASSERT_TRUE(kept.answered());
  EXPECT_EQ(kept.kind(), zylplatform::AnswerKind::kSuccess);
  std::vector<Parameters> successes;
  ASSERT_GE(kept.record().ReadParametersArray("successes", "Parameters", successes), 0);
  ASSERT_EQ(successes.size(), 1u);
  // Compares the whole chain, so a record cut off at some depth would not pass.
  EXPECT_EQ(successes[0], zyltest::Chain(Parameters::kMaxDepth + 1));
  std::vector<Parameters> errors;
  ASSERT_GE(kept.record().ReadParametersArray("errors", "Parameters", errors), 0);
  ASSERT_EQ(errors.size(), 1u);

  zyltest::CallRecordingNode deeper;
  ZYL::ApplyForEach apply_deeper(&deeper);
  const zyltest::CallResult refused = zyltest::Run(apply_deeper, Fanout(R"([{},{}])"));
  deeper.Answer(0, true, Record("{}"));
  // This time the deep record is an error and arrives after a success. The whole answer still
  // turns into an error of its own, and the success collected before it is not delivered.
  deeper.Answer(1, false, zyltest::Chain(Parameters::kMaxWriteDepth - 1));
  ASSERT_TRUE(refused.answered());
  EXPECT_EQ(refused.kind(), zylplatform::AnswerKind::kError);
  EXPECT_EQ(refused.text(), R"({"errorCode":-2,"error":"answer nested deeper than 576 levels"})");
}

// An interruption stops the selections: the elements left are not called, and
// one error record says how many.
TEST(ApplyForEach, AnInterruptionLeavesTheRestUncalledAndSaysSo) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  // The last argument has the call interrupted from the start. Neither a selection nor a call may
  // then happen, so the interruption must be looked at before the first Select, not just between
  // calls.
  const zyltest::CallResult before = zyltest::Run(apply, Fanout(R"([{},{}])"), true);
  EXPECT_EQ(node.call_count(), 0u);
  EXPECT_TRUE(node.selections().empty());
  EXPECT_EQ(
      before.text(),
      R"({"successes":[],"errors":[{"errorCode":-3,"error":"interrupted: 2 of 2 elements not called"}]})");

  // Interrupted by the second call: the third element is not called.
  class InterruptingNode final : public zyltest::CallRecordingNode {
   public:
    // The base class records and answers the call first, and only then is the interruption set.
    // The second element's success is therefore kept, and 3 - 2 = 1 element is reported as not
    // called.
    long Call(const OZ::NodeId& id, const VelUnicodeString& function, int version,
              const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks,
              const ZYL::CallOptions& options) override {
      const long status =
          CallRecordingNode::Call(id, function, version, inputs, callbacks, options);
      if (call_count() == 2) sink->interrupted = true;
      return status;
    }
    // Held by the node so that Call can interrupt the very sink on which the test builds the
    // channel.
    std::shared_ptr<zyltest::RecordingSink> sink = std::make_shared<zyltest::RecordingSink>();
  } interrupting;
  interrupting.answer_inside_call = true;
  ZYL::ApplyForEach apply_interrupted(&interrupting);
  // OnCall is called directly here, as the channel has to be made from the node's own sink.
  ZYL::Channel channel = zylplatform::MakeChannel(interrupting.sink);
  EXPECT_EQ(apply_interrupted.OnCall(zyltest::Record(Fanout(R"([{},{},{}])")), channel), 0);
  EXPECT_EQ(interrupting.call_count(), 2u);
  ASSERT_TRUE(interrupting.sink->answer().has_value());
  EXPECT_EQ(
      interrupting.sink->answer()->record.ExportToUtf8(),
      R"({"successes":[{},{}],"errors":[{"errorCode":-3,"error":"interrupted: 1 of 3 elements not called"}]})");
}

// A pool with no running node: each selection waits its whole time-out.
class EmptyPoolNode final : public zyltest::CallRecordingNode {
 public:
  // Records the selection, then sleeps for the whole time-out it was given and fails. It does not
  // look at interruptions, so nothing but the time-out passed in can end the wait sooner.
  long Select(const VelUnicodeString& pool, OZ::NodeId& id,
              const OZ::Criterion& criterion) override {
    CallRecordingNode::Select(pool, id, criterion);
    OZ::sleep(criterion.GetTimeout());
    return -1;
  }
};

TEST(ApplyForEach, AnInterruptionEndsALongSelectionWaitWithinASecond) {
  EmptyPoolNode node;
  node.select_status = -1;
  // Two elements with a time-out of 5000 each. Since this node sleeps out whatever it is given,
  // passing 5000 on in one piece would hold OnCall long after the interruption; the wait has to be
  // cut into shorter selections with a look at the channel between them.
  ZYL::ApplyForEach apply(&node);
  const zyltest::InterruptedCall call = zyltest::RunInterrupted(
      apply, R"({"function":"f","pool":"empty","timeout":5000,"inputs":[{},{}]})", 200);
  EXPECT_LT(call.after, std::chrono::seconds(1));
  EXPECT_EQ(call.result.status, 0);
  EXPECT_EQ(node.call_count(), 0u);
  ASSERT_TRUE(call.result.answered());
  EXPECT_EQ(
      call.result.text(),
      R"({"successes":[],"errors":[{"errorCode":-3,"error":"interrupted: 2 of 2 elements not called"}]})");
}

}  // namespace

namespace {

// `steering` holds one or more settings as JSON members, such as "maxInFlight":1,"retry":1,
// without a comma at either end. It must not be empty, because the commas around it would then
// meet and spoil the JSON.
std::string Steered(const std::string& steering, const std::string& elements) {
  return R"({"function":"f","pool":"workers","timeout":0,)" + steering + R"(,"inputs":)" +
         elements + "}";
}

// The opt-in settings, each with and without: absent or off, the answer is
// today's, in arrival order.
TEST(ApplyForEachSteering, WithIndexAnswersInInputOrderWithEachElementsPosition) {
  struct Case {
    const char* steering;
    const char* answer;
  };
  // The number 1 does not switch "withIndex" on; the setting has to be the boolean true. With it,
  // the same three answers are listed by position: elements 0 and 2 under "successes" with indexes
  // [0,2], element 1 under "errors" with [1].
  const Case cases[] = {
      {R"("withIndex":false)",
       R"({"successes":[{"n":2},{"n":0}],"errors":[{"errorCode":1,"error":"no"}]})"},
      {R"("withIndex":1)",
       R"({"successes":[{"n":2},{"n":0}],"errors":[{"errorCode":1,"error":"no"}]})"},
      {R"("withIndex":true)",
       R"({"successes":[{"n":0},{"n":2}],"successIndexes":[0,2],"errors":[{"errorCode":1,"error":"no"}],"errorIndexes":[1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steering);
    zyltest::CallRecordingNode node;
    ZYL::ApplyForEach apply(&node);
    const zyltest::CallResult result =
        zyltest::Run(apply, Steered(c.steering, R"([{"n":0},{"n":1},{"n":2}])"));
    // Arrival order 2, 0, 1 differs from the input order, so the expected texts tell the two
    // apart.
    node.Answer(2, true, Record(R"({"n":2})"));
    node.Answer(0, true, Record(R"({"n":0})"));
    node.Answer(1, false, Record(R"({"errorCode":1,"error":"no"})"));
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.text(), c.answer);
  }

  // Only successes: no "errorIndexes" either; no elements: an empty index list.
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult all = zyltest::Run(apply, Steered(R"("withIndex":true)", "[{},{}]"));
  node.Answer(1, true, Record(R"({"b":1})"));
  node.Answer(0, true, Record(R"({"a":0})"));
  EXPECT_EQ(all.text(), R"({"successes":[{"a":0},{"b":1}],"successIndexes":[0,1]})");
  // The same object takes a second call, whose answer shows nothing of the first. "successIndexes"
  // accompanies "successes" even when both are empty, just as "errorIndexes" appears only together
  // with "errors".
  EXPECT_EQ(zyltest::Run(apply, Steered(R"("withIndex":true)", "[]")).text(),
            R"({"successes":[],"successIndexes":[]})");
}

// An interruption with indexes gives every uncalled element its own record.
TEST(ApplyForEachSteering, WithIndexAccountsForEveryUncalledElement) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  // Without indexes one record would stand for both elements. Here each gets a record, so that
  // "errors" and "errorIndexes" have equal length; the text repeats the total, 2 of 2, and only
  // the index tells the records apart.
  const zyltest::CallResult result =
      zyltest::Run(apply, Steered(R"("withIndex":true)", "[{},{}]"), true);
  EXPECT_EQ(
      result.text(),
      R"({"successes":[],"successIndexes":[],"errors":[{"errorCode":-3,"error":"interrupted: 2 of 2 elements not called"},{"errorCode":-3,"error":"interrupted: 2 of 2 elements not called"}],"errorIndexes":[0,1]})");
}

TEST(ApplyForEachSteering, MaxInFlightBoundsTheCallsOutstanding) {
  for (const int limit : {1, 2, 5, 0, -4}) {
    SCOPED_TRACE(limit);
    constexpr std::size_t kElements = 5;
    // Zero and negative limits mean no limit, so all five calls go out at once, just as with a
    // limit of 5.
    const std::size_t bound = limit > 0 ? static_cast<std::size_t>(limit) : kElements;
    zyltest::CallRecordingNode node;
    ZYL::ApplyForEach apply(&node);
    const zyltest::CallResult result =
        zyltest::Run(apply, Steered(R"("maxInFlight":)" + std::to_string(limit),
                                    R"([{"n":0},{"n":1},{"n":2},{"n":3},{"n":4}])"));
    // OnCall itself sends only as many calls as fit the limit; the others go out as answers free a
    // place.
    EXPECT_EQ(node.call_count(), bound);
    // Newest first, so that a call made on an answer is answered before older ones.
    std::vector<bool> answered(kElements, false);
    std::string expected;
    for (std::size_t round = 0; round < kElements; ++round) {
      // Each answer makes room for one more call until the elements run out. With a limit of 2 the
      // five rounds see 2, 2, 2, 2 and 1 calls outstanding.
      EXPECT_EQ(node.outstanding(), std::min(bound, kElements - round));
      // Steps back from the latest call to one still unanswered. With a limit of 2 the answers go
      // to calls 1, 2, 3, 4 and then 0; without a limit they go from 4 down to 0. One call is
      // still open in each round, so the index cannot run below zero.
      std::size_t newest = node.call_count() - 1;
      while (answered[newest]) --newest;
      answered[newest] = true;
      const ZYL::Parameters inputs = node.calls()[newest].inputs;
      if (round != 0) expected += ",";
      // The answer repeats the call's inputs, so `expected` grows in the order of answering, which
      // is the order the success list must have.
      expected += inputs.ExportToUtf8();
      // Checked before each answer, the fifth included, so the fan-out cannot finish while a call
      // is open.
      EXPECT_FALSE(result.answered());
      node.Answer(newest, true, inputs);
    }
    const std::vector<zyltest::RecordedCall> calls = node.calls();
    ASSERT_EQ(calls.size(), kElements);
    // Whatever the order of the answers, the calls themselves go out in input order.
    for (std::size_t i = 0; i < kElements; ++i)
      EXPECT_EQ(calls[i].inputs.ExportToUtf8(), "{\"n\":" + std::to_string(i) + "}");
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.text(), R"({"successes":[)" + expected + "]}");
  }
}

// Refused calls and calls answered inside Call free their place at once: the
// rest still go out, from OnCall's own loop.
TEST(ApplyForEachSteering, MaxInFlightGoesOnPastRefusedAndImmediateAnswers) {
  zyltest::CallRecordingNode refusing;
  refusing.call_status = -1;
  ZYL::ApplyForEach apply(&refusing);
  const zyltest::CallResult refused =
      zyltest::Run(apply, Steered(R"("maxInFlight":1)", "[{},{},{}]"));
  // With a single place, a refused call that kept it would stop the fan-out after one call; a
  // count of 3 shows that the place came back each time. Refused calls leave no record, hence the
  // empty list.
  EXPECT_EQ(refusing.call_count(), 3u);
  EXPECT_EQ(refused.text(), R"({"successes":[]})");

  zyltest::CallRecordingNode immediate;
  immediate.answer_inside_call = true;
  ZYL::ApplyForEach apply_immediate(&immediate);
  const zyltest::CallResult answered =
      zyltest::Run(apply_immediate, Steered(R"("maxInFlight":1)", "[{},{},{}]"));
  // The place is given back while Call is still running, so the loop must notice that on its
  // return and send the next element; otherwise two elements would be left without a call.
  EXPECT_EQ(immediate.call_count(), 3u);
  EXPECT_EQ(answered.text(), R"({"successes":[{},{},{}]})");
}

// Only the codes that certify the call never ran are sent again, each time to
// the other member, and at most `retry` times.
TEST(ApplyForEachSteering, RetrySendsAgainOnlyWhatNeverRan) {
  struct Case {
    int code;
    bool retried;
  };
  // Codes 3, 9 and 10 are the ones sent again. The others include close neighbours such as 11, as
  // well as 0 and a negative code, so a test for a range of codes would not do.
  const Case cases[] = {{3, true},  {9, true},  {10, true},  {11, false}, {6, false},
                        {5, false}, {1, false}, {-3, false}, {0, false}};
  for (const Case& c : cases) {
    for (const int retry : {0, 2}) {
      SCOPED_TRACE("code " + std::to_string(c.code) + ", retry " + std::to_string(retry));
      zyltest::CallRecordingNode node;
      // Two members give a retry somewhere else to go: the check below wants each try on a
      // different member from the one before it.
      node.members = {std::make_shared<zyltest::FakeNodeRef>(),
                      std::make_shared<zyltest::FakeNodeRef>()};
      ZYL::ApplyForEach apply(&node);
      const zyltest::CallResult result =
          zyltest::Run(apply, Steered(R"("retry":)" + std::to_string(retry), R"([{"n":7}])"));
      // The closing brace is left off, so that "tries" can be added to the same text for the
      // expected answer.
      const std::string error = R"({"errorCode":)" + std::to_string(c.code) + R"(,"error":"e")";
      // Code 9 with "retry" 2 makes 2 + 1 = 3 calls; code 5 with "retry" 2 makes one, and so does
      // any code with "retry" 0.
      const std::size_t tries = c.retried ? static_cast<std::size_t>(retry) + 1 : 1;
      for (std::size_t i = 0; i < tries; ++i) {
        ASSERT_EQ(node.call_count(), i + 1);
        // A failed try that will be repeated must not reach the caller: before the last try is
        // answered there is no answer.
        EXPECT_FALSE(result.answered());
        node.Answer(i, false, Record(error + "}"));
      }
      EXPECT_EQ(node.call_count(), tries);
      const std::vector<zyltest::RecordedCall> calls = node.calls();
      for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_NE(calls[i].member, calls[i - 1].member);
        EXPECT_EQ(calls[i].inputs.ExportToUtf8(), R"({"n":7})");
      }
      ASSERT_TRUE(result.answered());
      // "tries" is added only where a repeatable code met a "retry" above 0. Code 5 with "retry" 2
      // keeps its error record unchanged, as does code 9 with "retry" 0.
      const std::string kept = c.retried && retry > 0
                                   ? error + R"(,"tries":)" + std::to_string(tries) + "}"
                                   : error + "}";
      EXPECT_EQ(result.text(), R"({"successes":[],"errors":[)" + kept + "]}");
    }
  }
}

// A member that answered "stopped before running" gets no more calls of the
// fan-out while the pool has another; one that was busy still does.
TEST(ApplyForEachSteering, WithRetriesAStoppedMemberIsPassedOver) {
  for (const int code : {3, 9}) {
    SCOPED_TRACE(code);
    zyltest::CallRecordingNode node;
    node.members = {std::make_shared<zyltest::FakeNodeRef>(),
                    std::make_shared<zyltest::FakeNodeRef>(),
                    std::make_shared<zyltest::FakeNodeRef>()};
    ZYL::ApplyForEach apply(&node);
    // One call at a time fixes the order: call 0 is the first element, call 1 its retry, calls 2
    // and 3 are the other two elements. That makes four calls for three elements.
    const zyltest::CallResult result =
        zyltest::Run(apply, Steered(R"("maxInFlight":1,"retry":1)", "[{},{},{}]"));
    // The record has a code and no "error" text, so the code alone must decide about the retry and
    // about passing the member over.
    node.Answer(0, false, Record(R"({"errorCode":)" + std::to_string(code) + "}"));
    for (std::size_t i = 1; i < 4; ++i) node.Answer(i, true, Record("{}"));
    ASSERT_TRUE(result.answered());
    std::vector<const OZ::NodeRef*> members;
    for (const zyltest::RecordedCall& call : node.calls()) members.push_back(call.member);
    // Round robin: the first element's member, then the next two in turn.
    ASSERT_EQ(members.size(), 4u);
    const OZ::NodeRef* first = members[0];
    const OZ::NodeRef* second = members[1];
    EXPECT_NE(first, second);
    EXPECT_TRUE(members[2] != first && members[2] != second);
    // The third element's turn comes back to the first member.
    EXPECT_EQ(members[3], code == 3 ? second : first);
  }
}

// A retry that succeeds leaves one success; with a limit of one in flight the
// retry waits its turn like any element, and indexes still match.
TEST(ApplyForEachSteering, AllThreeTogether) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  const zyltest::CallResult result = zyltest::Run(
      apply, Steered(R"("withIndex":true,"maxInFlight":1,"retry":1)", R"([{"n":0},{"n":1}])"));
  ASSERT_EQ(node.call_count(), 1u);
  node.Answer(0, false, Record(R"({"errorCode":9,"error":"busy"})"));
  ASSERT_EQ(node.call_count(), 2u);
  // The place freed by the failed call goes to element 0's retry before element 1 gets its first
  // call.
  EXPECT_EQ(node.calls()[1].inputs.ExportToUtf8(), R"({"n":0})");
  // Code 3 could be sent again, but element 0 has used up its one retry. This error becomes its
  // final record, and the place passes to element 1.
  node.Answer(1, false, Record(R"({"errorCode":3,"error":"stopped"})"));
  ASSERT_EQ(node.call_count(), 3u);
  EXPECT_EQ(node.calls()[2].inputs.ExportToUtf8(), R"({"n":1})");
  // Element 1 has a retry of its own; the one spent on element 0 does not count against it.
  node.Answer(2, false, Record(R"({"errorCode":10,"error":"unsent"})"));
  ASSERT_EQ(node.call_count(), 4u);
  node.Answer(3, true, Record(R"({"n":1})"));
  ASSERT_TRUE(result.answered());
  // The kept error says that it took 2 tries, while the success of element 1, also sent twice,
  // carries no such mark. Each index is the element's position in the input, not the number of its
  // call.
  EXPECT_EQ(
      result.text(),
      R"({"successes":[{"n":1}],"successIndexes":[1],"errors":[{"errorCode":3,"error":"stopped","tries":2}],"errorIndexes":[0]})");
}

// An interruption while an element waits for its retry keeps its last answer.
TEST(ApplyForEachSteering, AnInterruptionKeepsTheAnswerOfARetryNotSent) {
  zyltest::CallRecordingNode node;
  ZYL::ApplyForEach apply(&node);
  auto sink = std::make_shared<zyltest::RecordingSink>();
  ZYL::Channel channel = zylplatform::MakeChannel(sink);
  EXPECT_EQ(apply.OnCall(Record(Steered(R"("maxInFlight":1,"retry":3)", "[{},{}]")), channel), 0);
  // Set after the first call went out and before it is answered, so the interruption falls between
  // a failed try and its retry.
  sink->interrupted = true;
  node.Answer(0, false, Record(R"({"errorCode":9,"error":"busy"})"));
  // Code 9 with three retries left would normally be sent again, but after the interruption
  // neither that retry nor element 1 goes out.
  EXPECT_EQ(node.call_count(), 1u);
  ASSERT_TRUE(sink->answer().has_value());
  // Element 0 was called, so it keeps its own error with "tries" 1 and is not counted as uncalled.
  // Only element 1 is, which gives 1 of 2.
  EXPECT_EQ(
      sink->answer()->record.ExportToUtf8(),
      R"({"successes":[],"errors":[{"errorCode":9,"error":"busy","tries":1},{"errorCode":-3,"error":"interrupted: 1 of 2 elements not called"}]})");
}

}  // namespace
