// Selection and call options of the node kernel: plain values, copied freely.
#pragma once

namespace OZ {

// How a call may be interrupted; the module only ever passes `none`.
class Interruption {
 public:
  static const Interruption none;
};

// The tracing context a call carries; the module only ever passes `none`.
class TraceContext {
 public:
  static const TraceContext none;
};

// What a selection asks of the channel to a node; the module passes `none`.
class ChannelInfos {
 public:
  static const ChannelInfos none;
};

// How long a selection may wait for a running node of the pool.
class Criterion {
 public:
  // No wait.
  Criterion() = default;
  // Wait up to `milliseconds`; -1 or 0: no wait.
  static Criterion Timeout(int milliseconds) {
    Criterion criterion;
    criterion.timeout_ = milliseconds;
    return criterion;
  }
  int GetTimeout() const { return timeout_; }

 private:
  int timeout_ = 0;
};

// How a selection waits. The channel and tracing contexts it names have no
// value but `none`, so only the criterion is kept.
class SelectOptions {
 public:
  SelectOptions() = default;
  SelectOptions(const Criterion& criterion, const ChannelInfos& /*infos*/,
                const TraceContext& /*trace*/)
      : criterion_(criterion) {}
  const Criterion& GetCriterion() const { return criterion_; }

 private:
  Criterion criterion_;
};

}  // namespace OZ
