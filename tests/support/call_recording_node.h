// A node for driving the orchestration functions by hand: it records every
// selection and call, keeps the continuations of accepted calls, and lets the
// test answer them later, in any order, from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZYLCommandBinder.h"
#include "recording_channel.h"

namespace zyltest {

// What an id filled by this node points at; its status is the test's to set.
class FakeNodeRef final : public OZ::NodeRef {
 public:
  long Status() const override { return status.load(); }
  std::atomic<long> status{OZ::kNodeRunning};
};

struct RecordedCall {
  bool id_filled = false;
  const OZ::NodeRef* member = nullptr;  // what the id pointed at
  std::string function;
  int version = 0;
  ZYL::Parameters inputs;
};

class CallRecordingNode : public FakeNode {
 public:
  explicit CallRecordingNode(void* pool_data = nullptr) : FakeNode(pool_data) {}

  long Select(const VelUnicodeString& pool, OZ::NodeId& id,
              const OZ::Criterion& criterion) override {
    std::lock_guard<std::mutex> hold(mutex_);
    selections_.push_back({pool.Utf8(), criterion.GetTimeout()});
    if (select_status < 0) return select_status;
    if (members.empty()) {
      id.Fill(self);
    } else {
      id.Fill(members[selections_.size() % members.size()]);  // round robin
    }
    return 0;
  }

  long SelectMyself(OZ::NodeId& id, const OZ::SelectOptions&) override {
    id.Fill(self);
    return 0;
  }

  long Call(const OZ::NodeId& id, const VelUnicodeString& function, int version,
            const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks,
            const ZYL::CallOptions&) override {
    const long status = call_status.load();
    // A host that answers before Call returns, which callers must survive.
    const bool answer_now = status == 0 && answer_inside_call;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      calls_.push_back(
          {{id.IsFilled(), id.GetRef().get(), function.Utf8(), version, inputs}, std::nullopt});
      if (status == 0 && !answer_now) calls_.back().callbacks.emplace(callbacks);
    }
    if (answer_now) callbacks.GetOnSuccess()(ZYL::Parameters());
    return status;
  }

  // Runs the success or error continuation of call `index` with `record`,
  // then lets go of both continuations, as a host does.
  void Answer(std::size_t index, bool success, const ZYL::Parameters& record) {
    std::optional<ZYL::Callbacks> callbacks = Take(index);
    if (success) {
      callbacks->GetOnSuccess()(record);
    } else {
      callbacks->GetOnError()(record);
    }
  }
  // Hands over the continuations of call `index`: the node keeps none.
  std::optional<ZYL::Callbacks> Take(std::size_t index) {
    std::optional<ZYL::Callbacks> callbacks;
    std::lock_guard<std::mutex> hold(mutex_);
    callbacks.swap(calls_.at(index).callbacks);
    return callbacks;
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<RecordedCall> calls;
    for (const Kept& kept : calls_) calls.push_back(kept.call);
    return calls;
  }
  std::size_t call_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_.size();
  }
  // Accepted calls whose continuations the test has not run yet.
  std::size_t outstanding() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t count = 0;
    for (const Kept& kept : calls_) count += kept.callbacks.has_value() ? 1 : 0;
    return count;
  }
  struct Selection {
    std::string pool;
    int timeout;
  };
  std::vector<Selection> selections() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return selections_;
  }

  const std::shared_ptr<FakeNodeRef> self = std::make_shared<FakeNodeRef>();
  // The pool's members, when the test wants more than one: selections take
  // them in turn. Set before the first selection.
  std::vector<std::shared_ptr<FakeNodeRef>> members;
  std::atomic<long> call_status{0};  // what Call returns; not 0: refused
  long select_status = 0;
  bool answer_inside_call = false;

 private:
  struct Kept {
    RecordedCall call;
    std::optional<ZYL::Callbacks> callbacks;  // of an accepted call, until answered
  };
  mutable std::mutex mutex_;
  std::vector<Kept> calls_;
  std::vector<Selection> selections_;
};

}  // namespace zyltest
