// What zylhost serve hears from the network across hosts, as log lines, as
// counts for the metrics, and as the readiness it waits for: one line per
// disconnect, reconnect, refusal, slow-consumer notice; with --trace one
// trace line per call served. Safe on any thread: the NATS client's
// callbacks, the nodes' workers and the heartbeat loop call it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/zylhost/log_writer.h"
#include "host/zylhost/metrics_registry.h"
#include "zylruntime/remote_events.h"

namespace zylhost {

class ServeEvents final : public zylruntime::RemoteEvents {
 public:
  // Lines of one kind of link event past this many in kLinePeriod are only
  // counted, and the next line shown says how many were not.
  static constexpr int kLinesPerPeriod = 10;
  static constexpr std::chrono::seconds kLinePeriod{10};

  // `log` and `metrics` outlive it; `trace`: a trace line per call served.
  ServeEvents(LogWriter& log, MetricsRegistry& metrics, bool trace);

  void OnJoined(const zylruntime::JoinedEvent& joined) override;
  void OnLink(const zylruntime::LinkEvent& event) override;
  void OnServed(const zylruntime::ServedCall& call) override;
  void OnQueued(const std::string& node, int queued) override;
  void OnHeartbeat(const std::string& pool, std::size_t members) override;

  // What OnJoined said; none before it.
  std::optional<zylruntime::JoinedEvent> joined() const;
  // Waits until a heartbeat of each pool of `members` (pool, running nodes)
  // named that many running nodes, at most `limit`; false on time-out.
  bool WaitAnnounced(const std::map<std::string, std::size_t>& members,
                     std::chrono::milliseconds limit);

 private:
  // Writes a line of `kind` unless past its rate; the suppressed are told later.
  void LinkLine(int kind, LogLevel level, const char* event, std::string message,
                const ZYL::Parameters& fields);

  LogWriter& log_;
  MetricsRegistry& metrics_;
  const bool trace_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::optional<zylruntime::JoinedEvent> joined_;
  std::map<std::string, std::size_t> announced_;  // by pool: running nodes in its last heartbeat
  std::optional<std::chrono::steady_clock::time_point> lost_at_;
  std::uint64_t reconnects_ = 0;
  struct Rate {
    std::chrono::steady_clock::time_point since;
    int lines = 0;
    std::uint64_t suppressed = 0;
  };
  std::map<int, Rate> rates_;
};

}  // namespace zylhost
