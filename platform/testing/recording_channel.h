// Test doubles: a channel that records what a call answered and emitted, and
// a node that offers pool data and records, for driving function objects
// directly in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZYLCommandBinder.h"
#include "zylplatform/channel_sink.h"

namespace zyltest {

struct RecordedEvent {
  VelUnicodeString name;
  ZYL::Parameters record;
};

// Everything one call told its channel, for a test to look at, or to wait
// for when the call ends on another thread. Thread-safe.
class RecordingSink final : public zylplatform::ChannelSink {
 public:
  void OnAnswer(zylplatform::Answer answer) override;
  long OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) override;
  void OnReleasedUnanswered() override;
  bool IsInterrupted() const override { return interrupted.load(); }

  std::optional<zylplatform::Answer> answer() const;
  std::vector<RecordedEvent> events() const;
  int answers() const;
  bool released_unanswered() const;
  // Waits until the call has answered or let go of its channel unanswered;
  // the answer, if any. Gives up after `patience`, which only a hang reaches.
  std::optional<zylplatform::Answer> Wait(
      std::chrono::milliseconds patience = std::chrono::seconds(60)) const;

  std::atomic<bool> interrupted{false};
  long event_status = 0;  // what OnEvent returns

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::optional<zylplatform::Answer> answer_;
  int answers_ = 0;
  std::vector<RecordedEvent> events_;
  bool released_unanswered_ = false;
};

// The outcome of one OnCall through a recording channel.
struct CallResult {
  long status = 0;
  std::shared_ptr<RecordingSink> sink;

  bool answered() const { return sink->answer().has_value(); }
  zylplatform::AnswerKind kind() const { return sink->answer()->kind; }
  ZYL::Parameters record() const { return sink->answer()->record; }
  // The answer record's text form, for compact assertions.
  std::string text() const { return sink->answer()->record.ExportToUtf8(); }
};

// Runs `function` once with `inputs`; the channel is released before return.
CallResult Run(ZYL::FunctionInterface& function, const ZYL::Parameters& inputs,
               bool interrupted = false);
// The same with inputs given as a JSON object text.
CallResult Run(ZYL::FunctionInterface& function, const std::string& inputs_json,
               bool interrupted = false);

// A record from a JSON object text; aborts the test program on a bad text.
ZYL::Parameters Record(std::string_view json);

// A node with pool data under "ZYLUtilities" and nothing else: selections and
// calls are refused unless a test overrides them.
class FakeNode : public ZYL::Node {
 public:
  explicit FakeNode(void* pool_data = nullptr) : pool_data_(pool_data) {}
  void* GetPoolData(const VelUnicodeString& key) const override {
    return key.Utf8() == "ZYLUtilities" ? pool_data_ : nullptr;
  }
  ZYL::Parameters CreateParameters() const override { return ZYL::Parameters(); }
  long Select(const VelUnicodeString&, OZ::NodeId&, const OZ::Criterion&) override { return -1; }
  long SelectMyself(OZ::NodeId&, const OZ::SelectOptions&) override { return -1; }
  long Call(const OZ::NodeId&, const VelUnicodeString&, int, const ZYL::Parameters&,
            const ZYL::Callbacks&, const ZYL::CallOptions&) override {
    return -1;
  }
  long Stop() override {
    stopped.store(true);
    return 0;
  }

  std::atomic<bool> stopped{false};

 private:
  void* pool_data_;
};

}  // namespace zyltest
