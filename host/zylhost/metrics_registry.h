// What zylhost serve counts for Prometheus: per node of this host, the calls
// it answered for other hosts, their errors by code, the busy refusals, the
// queue and a processing-time histogram; per pool the heartbeats sent; for
// the process the link's losses and reconnects and the heartbeats of other hosts that
// did not come. Counting is lock-free on the calls' path; the text format is
// made at each scrape.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include "zylruntime/remote_events.h"
#include "zylruntime/remote_options.h"

namespace zylhost {

class MetricsRegistry final : public prometheus::Collectable {
 public:
  // The processing-time buckets' upper bounds, in seconds (+Inf besides).
  static constexpr std::array<double, 12> kBuckets = {0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05,
                                                      0.1,    0.5,    1,     5,     10,   60};
  // Distinct error answers kept apart per node; the rest count as code "other".
  static constexpr std::size_t kMaxErrorKinds = 64;

  // `nodes`: (node, pool) of every node this host serves; others are not counted.
  explicit MetricsRegistry(const std::vector<std::pair<std::string, std::string>>& nodes);

  // What the network counts, read at each scrape; none before it is set.
  void SetStats(std::function<zylruntime::RemoteStats()> stats);
  // The "zyl_info" labels, once joined.
  void SetIdentity(const std::string& host, const std::string& incarnation,
                   const std::string& cluster, const std::string& version);

  void Served(const zylruntime::ServedCall& call);
  void Queued(const std::string& node, int queued);
  void HeartbeatSent(const std::string& pool);
  // The link to the servers lost, and back.
  void Disconnected() { disconnects_.fetch_add(1, std::memory_order_relaxed); }
  void Reconnected() { reconnects_.fetch_add(1, std::memory_order_relaxed); }

  struct Totals {
    std::uint64_t calls = 0;
    std::uint64_t errors = 0;
    std::uint64_t busy = 0;
    std::uint64_t disconnects = 0;
    std::uint64_t reconnects = 0;
  };
  Totals GetTotals() const;

  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  struct NodeCounts {
    std::string pool;
    std::atomic<std::uint64_t> calls{0}, busy{0}, processing_ns{0}, processed{0};
    std::atomic<int> queued{0};
    std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets{};  // the last: +Inf
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::uint64_t> errors;  // (kind, code), by mutex
  };
  struct PoolCounts {
    std::atomic<std::uint64_t> heartbeats{0};
  };
  NodeCounts* Find(const std::string& node) const;

  // Constant after construction: the maps, not what they count.
  std::map<std::string, std::unique_ptr<NodeCounts>, std::less<>> nodes_;
  std::map<std::string, std::unique_ptr<PoolCounts>, std::less<>> pools_;
  std::atomic<std::uint64_t> disconnects_{0}, reconnects_{0};

  mutable std::mutex mutex_;
  std::function<zylruntime::RemoteStats()> stats_;             // guarded by mutex_
  std::vector<std::pair<std::string, std::string>> identity_;  // guarded by mutex_
};

// The text format 0.0.4 of `families`, as the endpoint serves it.
std::string MetricsText(const std::vector<prometheus::MetricFamily>& families);

}  // namespace zylhost
