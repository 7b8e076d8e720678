// zylEmit and zylStop through a recording channel.
#include "orchestration/events.h"

#include <gtest/gtest.h>

#include <memory>

#include "functions/base/status.h"
#include "recording_channel.h"

namespace {

// Only the value of "arguments" travels: the siblings "before" and "after" are dropped, nested
// arrays and null pass unchanged, and an empty record is still published as an event.
TEST(Emit, PublishesTheArgumentsRecordThenAnswersEmpty) {
  struct Case {
    const char* inputs;
    const char* event;
  };
  const Case cases[] = {
      {R"({"arguments":{"count":3}})", R"({"count":3})"},
      {R"({"arguments":{}})", R"({})"},
      {R"({"before":1,"arguments":{"a":[1,{"b":null}]},"after":2})", R"({"a":[1,{"b":null}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    zyltest::FakeNode node;
    ZYL::Emit emit(&node);
    const zyltest::CallResult result = zyltest::Run(emit, c.inputs);
    EXPECT_EQ(result.status, 0);
    const std::vector<zyltest::RecordedEvent> events = result.sink->events();
    // Stops here when the count is wrong, since events[0] is read next.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name.Utf8(), "ZYLUtilitiesEvent");
    EXPECT_EQ(events[0].record.ExportToUtf8(), c.event);
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
    EXPECT_EQ(result.text(), "{}");
  }
}

// A missing member, a number and an array holding a record all fail alike: the record must sit
// directly under "arguments". The returned status is then the caller's only sign, as the sink gets
// neither event nor answer.
TEST(Emit, WithoutARecordToCarryNeitherEmitsNorAnswers) {
  for (const char* inputs : {R"({})", R"({"arguments":5})", R"({"arguments":[{}]})"}) {
    SCOPED_TRACE(inputs);
    zyltest::FakeNode node;
    ZYL::Emit emit(&node);
    const zyltest::CallResult result = zyltest::Run(emit, inputs);
    EXPECT_EQ(result.status, ZYL::E_FAIL);
    EXPECT_TRUE(result.sink->events().empty());
    EXPECT_FALSE(result.answered());
  }
}

TEST(Emit, ARefusedEventEndsTheCallWithItsStatus) {
  zyltest::FakeNode node;
  ZYL::Emit emit(&node);
  auto sink = std::make_shared<zyltest::RecordingSink>();
  // Set before the call, so the sink refuses the event with -42. OnCall must hand that number back
  // unchanged and skip its empty answer.
  sink->event_status = -42;
  ZYL::Channel channel = zylplatform::MakeChannel(sink);
  EXPECT_EQ(emit.OnCall(zyltest::Record(R"({"arguments":{}})"), channel), -42);
  EXPECT_FALSE(sink->answer().has_value());
}

// Records whether the call had been answered when the node was asked to stop.
class StopWatchingNode final : public zyltest::FakeNode {
 public:
  long Stop() override {
    // Read before the base Stop runs, so it captures the order of the two steps. The null check
    // covers a node that has no sink yet.
    answered_before_stop = sink && sink->answer().has_value();
    FakeNode::Stop();
    return -1;  // a failing stop changes nothing for zylStop
  }
  std::shared_ptr<zyltest::RecordingSink> sink;
  bool answered_before_stop = false;
};

TEST(Stop, AnswersFirstThenStopsTheNode) {
  StopWatchingNode node;
  ZYL::Stop stop(&node);
  // Node and channel share this one sink, which lets the node's Stop see the answer given through
  // the channel.
  node.sink = std::make_shared<zyltest::RecordingSink>();
  ZYL::Channel channel = zylplatform::MakeChannel(node.sink);
  EXPECT_EQ(stop.OnCall(zyltest::Record(R"({"anything":true})"), channel), 0);
  EXPECT_TRUE(node.stopped);
  EXPECT_TRUE(node.answered_before_stop);
  EXPECT_EQ(node.sink->answer()->record.ExportToUtf8(), "{}");
}

}  // namespace
