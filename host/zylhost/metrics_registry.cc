// Counting for Prometheus, and the families made at a scrape.
#include "host/zylhost/metrics_registry.h"

#include <prometheus/text_serializer.h>

#include <limits>
#include <sstream>

#include "host/zylhost/answer_line.h"
#include "zylruntime/network.h"

namespace zylhost {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Keeps running counts per node and per pool and turns them into Prometheus metric families on
// demand. Served, Queued and HeartbeatSent update atomics found through maps that stay fixed after
// construction, so lookups take no lock. Error counts live in a growing map and need the node's
// own mutex, while mutex_ covers only the stats callback and the identity labels. Collect reads
// all of these into fresh families, and MetricsText serializes such families.
MetricFamily Family(const char* name, const char* help, MetricType type) {
  return MetricFamily{name, help, type, {}};
}

ClientMetric Labelled(std::vector<ClientMetric::Label> labels) {
  ClientMetric metric;
  metric.label = std::move(labels);
  return metric;
}

ClientMetric CounterOf(std::vector<ClientMetric::Label> labels, double value) {
  ClientMetric metric = Labelled(std::move(labels));
  metric.counter.value = value;
  return metric;
}

}  // namespace

// Each entry is held by pointer because its atomics cannot be copied or moved. Nodes may share a
// pool, which then gets a single PoolCounts.
MetricsRegistry::MetricsRegistry(const std::vector<std::pair<std::string, std::string>>& nodes) {
  for (const auto& [node, pool] : nodes) {
    auto counts = std::make_unique<NodeCounts>();
    counts->pool = pool;
    nodes_.emplace(node, std::move(counts));
    if (pools_.count(pool) == 0) pools_.emplace(pool, std::make_unique<PoolCounts>());
  }
}

// The callback runs on whichever thread calls Collect, so what it captures must stay valid as long
// as scrapes can happen.
void MetricsRegistry::SetStats(std::function<zylruntime::RemoteStats()> stats) {
  std::lock_guard<std::mutex> hold(mutex_);
  stats_ = std::move(stats);
}

void MetricsRegistry::SetIdentity(const std::string& host, const std::string& incarnation,
                                  const std::string& cluster, const std::string& version) {
  std::lock_guard<std::mutex> hold(mutex_);
  identity_ = {
      {"cluster", cluster}, {"host", host}, {"incarnation", incarnation}, {"version", version}};
}

// Null for a node the constructor was not given; callers must check. The pointer stays valid for
// the registry's lifetime, since entries are never removed.
MetricsRegistry::NodeCounts* MetricsRegistry::Find(const std::string& node) const {
  const auto found = nodes_.find(node);
  return found == nodes_.end() ? nullptr : found->second.get();
}

// Successful calls touch only atomics; other answers also take the node's mutex at the end.
// Relaxed order is enough because no counter is used to publish other data.
void MetricsRegistry::Served(const zylruntime::ServedCall& call) {
  NodeCounts* counts = Find(call.node);
  if (counts == nullptr) return;
  counts->calls.fetch_add(1, std::memory_order_relaxed);
  counts->queued.store(call.queued, std::memory_order_relaxed);
  // A busy refusal is counted three times over: in calls, here, and below among the errors under
  // its code.
  if (call.answer == zylplatform::AnswerKind::kZYLError && call.code == zylruntime::kCalleeBusy)
    counts->busy.fetch_add(1, std::memory_order_relaxed);
  // Calls without a positive processing time stay out of the histogram, so its count can be lower
  // than the node's call count.
  if (call.processing.count() > 0) {
    const double seconds = std::chrono::duration<double>(call.processing).count();
    // Finds the first bound not below the time. 0.003 s passes 0.0001, 0.0005 and 0.001 and lands
    // in slot 3 (0.005); 75 s passes all twelve bounds and lands in slot 12, +Inf.
    std::size_t bucket = 0;
    while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
    counts->buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    counts->processed.fetch_add(1, std::memory_order_relaxed);
    // Summed as whole nanoseconds so that an integer atomic can hold it; Collect divides by 1e9 to
    // get seconds.
    counts->processing_ns.fetch_add(
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(call.processing).count()),
        std::memory_order_relaxed);
  }
  if (call.answer == zylplatform::AnswerKind::kSuccess) return;
  std::pair<std::string, std::string> key(AnswerKindName(call.answer), std::to_string(call.code));
  std::lock_guard<std::mutex> hold(counts->mutex);
  // Limits the label sets a peer's varied codes can create. Once 64 keys exist, a new code is
  // counted under its answer kind with "other", while known codes keep their own entries. The map
  // can therefore pass 64 by one "other" entry per kind.
  if (counts->errors.count(key) == 0 && counts->errors.size() >= kMaxErrorKinds)
    key.second = "other";
  ++counts->errors[key];
}

void MetricsRegistry::Queued(const std::string& node, int queued) {
  // Stores the depth rather than adding to it, so the latest report wins, whether it came from
  // here or from Served.
  if (NodeCounts* counts = Find(node)) counts->queued.store(queued, std::memory_order_relaxed);
}

void MetricsRegistry::HeartbeatSent(const std::string& pool) {
  const auto found = pools_.find(pool);
  if (found != pools_.end()) found->second->heartbeats.fetch_add(1, std::memory_order_relaxed);
}

// Not a snapshot of one instant: calls served during the loop may show in one total and not yet in
// another.
MetricsRegistry::Totals MetricsRegistry::GetTotals() const {
  Totals totals;
  for (const auto& [node, counts] : nodes_) {
    totals.calls += counts->calls.load(std::memory_order_relaxed);
    totals.busy += counts->busy.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(counts->mutex);
    for (const auto& [key, count] : counts->errors) totals.errors += count;
  }
  totals.disconnects = disconnects_.load(std::memory_order_relaxed);
  totals.reconnects = reconnects_.load(std::memory_order_relaxed);
  return totals;
}

// Builds every family from scratch and resets nothing, so repeated scrapes see counters that only
// grow. The node mutexes and mutex_ are taken one after another, never nested.
std::vector<MetricFamily> MetricsRegistry::Collect() const {
  MetricFamily calls =
      Family("zyl_calls_total", "Calls from other hosts this node answered, busy refusals included",
             MetricType::Counter);
  MetricFamily errors =
      Family("zyl_call_errors_total", "Answers other than success, by answer kind and code",
             MetricType::Counter);
  MetricFamily busy =
      Family("zyl_busy_refusals_total", "Calls refused at once: the node was busy (zylError 9)",
             MetricType::Counter);
  MetricFamily queued =
      Family("zyl_queue_depth", "Calls from other hosts queued and running on the node",
             MetricType::Gauge);
  MetricFamily processing =
      Family("zyl_call_processing_seconds", "From a worker taking a call to its answer",
             MetricType::Histogram);
  for (const auto& [node, counts] : nodes_) {
    const std::vector<ClientMetric::Label> labels = {{"node", node}, {"pool", counts->pool}};
    calls.metric.push_back(
        CounterOf(labels, static_cast<double>(counts->calls.load(std::memory_order_relaxed))));
    busy.metric.push_back(
        CounterOf(labels, static_cast<double>(counts->busy.load(std::memory_order_relaxed))));
    ClientMetric depth = Labelled(labels);
    depth.gauge.value = counts->queued.load(std::memory_order_relaxed);
    queued.metric.push_back(depth);
    ClientMetric histogram = Labelled(labels);
    std::uint64_t cumulative = 0;
    // Slots hold their own counts, but Prometheus expects each bucket to include the smaller ones:
    // slots 2, 0, 1 are reported as 2, 2, 3. The loop runs one past the bounds to take in the +Inf
    // slot.
    for (std::size_t i = 0; i <= kBuckets.size(); ++i) {
      cumulative += counts->buckets[i].load(std::memory_order_relaxed);
      histogram.histogram.bucket.push_back(
          {cumulative,
           i < kBuckets.size() ? kBuckets[i] : std::numeric_limits<double>::infinity()});
    }
    // The count is the buckets' own: a sample counted between the two reads
    // shows in the next scrape.
    histogram.histogram.sample_count = cumulative;
    // Read after the buckets, so the sum may already include a call that the count does not.
    histogram.histogram.sample_sum =
        static_cast<double>(counts->processing_ns.load(std::memory_order_relaxed)) / 1e9;
    processing.metric.push_back(histogram);
    // Held only while this node's errors are copied; meanwhile its failing calls wait, but its
    // successful ones do not.
    std::lock_guard<std::mutex> hold(counts->mutex);
    for (const auto& [key, count] : counts->errors) {
      std::vector<ClientMetric::Label> with_code = labels;
      with_code.push_back({"answer", key.first});
      with_code.push_back({"code", key.second});
      errors.metric.push_back(CounterOf(std::move(with_code), static_cast<double>(count)));
    }
  }
  MetricFamily heartbeats = Family("zyl_heartbeats_sent_total",
                                   "Heartbeats this host published, per pool", MetricType::Counter);
  for (const auto& [pool, counts] : pools_)
    heartbeats.metric.push_back(CounterOf(
        {{"pool", pool}}, static_cast<double>(counts->heartbeats.load(std::memory_order_relaxed))));

  std::function<zylruntime::RemoteStats()> read_stats;
  std::vector<std::pair<std::string, std::string>> identity;
  {
    // Copies both under the lock and calls the callback after releasing it, so a slow callback
    // cannot block SetStats or SetIdentity, nor deadlock by calling them.
    std::lock_guard<std::mutex> hold(mutex_);
    read_stats = stats_;
    identity = identity_;
  }
  // Until SetStats has been called, a default RemoteStats stands in, and the families below are
  // still reported.
  const zylruntime::RemoteStats stats = read_stats ? read_stats() : zylruntime::RemoteStats();
  // Makes a family with a single unlabelled sample, for counts that belong to the whole process.
  const auto process_counter = [](const char* name, const char* help, std::uint64_t value) {
    MetricFamily family = Family(name, help, MetricType::Counter);
    family.metric.push_back(CounterOf({}, static_cast<double>(value)));
    return family;
  };
  std::vector<MetricFamily> families = {std::move(calls),      std::move(errors),
                                        std::move(busy),       std::move(queued),
                                        std::move(processing), std::move(heartbeats)};
  families.push_back(process_counter(
      "zyl_heartbeats_missed_total",
      "Times another host went unheard past its expiry (its heartbeats did not come)",
      stats.hosts_suspected));
  families.push_back(process_counter("zyl_reconnects_total",
                                     "Times this process was back on a NATS server after losing it",
                                     reconnects_.load(std::memory_order_relaxed)));
  families.push_back(process_counter("zyl_disconnects_total",
                                     "Times this process lost its NATS server",
                                     disconnects_.load(std::memory_order_relaxed)));
  families.push_back(process_counter(
      "zyl_nats_async_errors_total",
      "Asynchronous errors the NATS server reported (permission refusals, slow consumer)",
      stats.async_errors));
  families.push_back(process_counter(
      "zyl_messages_dropped_total", "Messages the client's pending limits dropped", stats.dropped));
  // Left out until SetIdentity has run. The information is in the labels; the value is a constant
  // 1.
  if (!identity.empty()) {
    MetricFamily info = Family("zyl_info", "This serving process: always 1", MetricType::Gauge);
    ClientMetric one;
    for (const auto& [name, value] : identity) one.label.push_back({name, value});
    one.gauge.value = 1;
    info.metric.push_back(std::move(one));
    families.push_back(std::move(info));
  }
  return families;
}

// Works only on the families passed in, so it needs no lock.
std::string MetricsText(const std::vector<MetricFamily>& families) {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace zylhost
