// Serving until told to stop.
#include "host/zylhost/serve.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/zylhost/call_runner.h"
#include "host/zylhost/exit_status.h"
#include "host/zylhost/log_events.h"
#include "host/zylhost/log_writer.h"
#include "host/zylhost/messages.h"
#include "host/zylhost/metrics_registry.h"
#include "host/zylhost/metrics_server.h"
#include "host/zylhost/notify.h"
#include "zylruntime/cores.h"
#include "zylruntime/service_survey.h"

namespace zylhost {

namespace {

// How often STATUS= may tell the service manager the counts, at most.
constexpr int kStatusPeriodSeconds = 5;

// This host's nodes and their pools, as StartNetwork makes them.
std::vector<std::pair<std::string, std::string>> NodesOf(const CommandLine& line) {
  std::vector<std::pair<std::string, std::string>> nodes = {{"main", "main"}};
  for (const PoolOption& pool : line.pools)
    for (int i = 1; i <= pool.count; ++i)
      nodes.emplace_back(pool.name + "-" + std::to_string(i), pool.name);
  return nodes;
}

std::string StatusLine(const MetricsRegistry& metrics) {
  const MetricsRegistry::Totals totals = metrics.GetTotals();
  return std::to_string(totals.calls) + " calls answered, " + std::to_string(totals.errors) +
         " errors (" + std::to_string(totals.busy) + " busy), " +
         std::to_string(totals.reconnects) + " reconnects";
}

// Tells the service manager `state`; a failure is a line, once, and serving goes on.
void Notify(Notifier& notifier, const std::string& state, LogWriter& log, bool& warned) {
  std::string error;
  if (notifier.Send(state, &error) || warned) return;
  warned = true;
  log.Write(LogLevel::kWarning, "notify_failed", error + "; serving goes on");
}

// The first line: where this host joined, and what it serves.
void SayServing(const CommandLine& line, const zylruntime::JoinedEvent& joined, LogWriter& log) {
  std::string pools = "main";
  ZYL::Parameters counts;
  counts.WriteInt32("main", 1);
  for (const PoolOption& pool : line.pools) {
    pools += ", " + pool.name + "=" + std::to_string(pool.count);
    counts.WriteInt32(pool.name.c_str(), pool.count);
  }
  const int at_once = zylruntime::WorkersPerNode();
  ZYL::Parameters fields;
  fields.WriteString("server", joined.server);
  fields.WriteString("serverId", joined.server_id);
  fields.WriteString("cluster", joined.cluster);
  fields.WriteString("host", joined.host);
  fields.WriteString("incarnation", joined.incarnation);
  fields.WriteParameters("pools", counts);
  fields.WriteInt32("callsAtOnce", at_once);
  log.Write(LogLevel::kInfo, "serving",
            "serving " + pools + " (" + std::to_string(at_once) + " calls at once per node) as " +
                Quote(joined.host) + " in cluster " + Quote(joined.cluster) + " on " +
                joined.server + (joined.server_id.empty() ? "" : " (" + joined.server_id + ")"),
            fields);
}

// Another live process that serves one of these pools under this host's
// name: its nodes' labels are this host's too, so "host/node" reaches
// either. Not fatal: a process restarted at once after a crash sees its
// former self until that one's heartbeats expire.
// Another live process under this --host: asked through the services
// protocol, which every serving process answers, so that asking does not make
// this one listen to every host's heartbeats.
// Asked before the first line is written, so that a server restarted right
// after it meets no second connection; told after it.
std::optional<zylruntime::ServiceSurvey> SurveyTwins(const CommandLine& line) {
  // The other process answers within a round trip; this bounds a busy server.
  constexpr int kSurveyMs = 1000;
  zylruntime::RemoteOptions options = ToRemoteOptions(line.remote, false);
  options.connect_retry_ms = 0;  // the network's own connection has just succeeded
  std::string error;
  return zylruntime::SurveyServices(options, kSurveyMs, &error);
}

void ReportTwins(const CommandLine& line, const zylruntime::JoinedEvent& joined,
                 const std::optional<zylruntime::ServiceSurvey>& survey, LogWriter& log) {
  if (!survey) return;  // the link went away at once: its own lines say so
  std::vector<std::pair<std::string, std::string>> firsts = {{"main", "main"}};
  for (const PoolOption& pool : line.pools) firsts.emplace_back(pool.name, pool.name + "-1");
  for (const auto& [pool, node] : firsts) {
    bool twin = false;
    for (const zylruntime::ServiceHost& other : survey->hosts) {
      twin = twin || (other.host == joined.host && other.incarnation != joined.incarnation &&
                      std::find(other.pools.begin(), other.pools.end(), pool) != other.pools.end());
    }
    if (!twin) continue;
    std::string label = joined.host;
    label.append("/").append(node);
    ZYL::Parameters fields;
    fields.WriteString("host", joined.host);
    fields.WriteString("pool", pool);
    std::string message = "another live process serves pool " + Quote(pool);
    message += " as host " + Quote(joined.host);
    message += ": calls to " + Quote(label);
    message += " reach either; give each process its own --host";
    log.Write(LogLevel::kWarning, "duplicate_host", message, fields);
  }
}

}  // namespace

int Serve(const CommandLine& line) {
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signal reaches the wait below only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  LogWriter log(line.log_json ? LogFormat::kJson : LogFormat::kText);
  const std::vector<std::pair<std::string, std::string>> nodes = NodesOf(line);
  std::map<std::string, std::size_t> members;
  for (const auto& [node, pool] : nodes) ++members[pool];
  const auto metrics = std::make_shared<MetricsRegistry>(nodes);
  const auto events = std::make_shared<ServeEvents>(log, *metrics, line.trace);
  Notifier notifier;
  bool notify_warned = false;

  std::string error;
  std::unique_ptr<zylruntime::Network> network =
      StartNetwork(line, &error, nullptr, nullptr, events);
  if (!network) {
    log.Write(LogLevel::kError, "start_failed", StartFailure(line, error));
    return StartFailureStatus(error);
  }
  metrics->SetStats([&network] { return network->GetRemoteStats(); });
  // Announced: a heartbeat of every pool has named all its nodes running.
  const int period_ms = line.remote.heartbeat_ms > 0 ? line.remote.heartbeat_ms : 250;
  const bool announced =
      events->WaitAnnounced(members, std::chrono::milliseconds(std::max(2000, 8 * period_ms)));
  const zylruntime::JoinedEvent joined = events->joined().value_or(zylruntime::JoinedEvent{});
  metrics->SetIdentity(joined.host, joined.incarnation, joined.cluster, ZYL_VERSION);
  const std::optional<zylruntime::ServiceSurvey> survey = SurveyTwins(line);
  SayServing(line, joined, log);
  if (!announced)
    log.Write(LogLevel::kWarning, "not_announced",
              "no heartbeat has shown every node yet: other hosts may not see them all");
  ReportTwins(line, joined, survey, log);

  // After the network: it stops listening before what it reads goes.
  std::unique_ptr<MetricsServer> metrics_server;
  if (!line.metrics_address.empty()) {
    metrics_server = MetricsServer::Start(line.metrics_address, metrics, &error);
    ZYL::Parameters fields;
    if (metrics_server) {
      fields.WriteString("url", metrics_server->url());
      log.Write(LogLevel::kInfo, "metrics", "metrics on " + metrics_server->url(), fields);
    } else {
      log.Write(LogLevel::kError, "metrics_failed", error + "; serving goes on without them");
    }
  }

  std::string status = StatusLine(*metrics);
  Notify(notifier, "READY=1\nSTATUS=" + status, log, notify_warned);
  int received = 0;
  const timespec period{kStatusPeriodSeconds, 0};
  while (true) {
    received = sigtimedwait(&stop_signals, nullptr, &period);
    if (received > 0) break;
    if (received < 0 && errno != EAGAIN) continue;  // EINTR
    if (!notifier.active()) continue;
    std::string now = StatusLine(*metrics);
    if (now == status) continue;
    status = std::move(now);
    Notify(notifier, "STATUS=" + status, log, notify_warned);
  }
  const std::string signal_name = received == SIGINT ? "SIGINT" : "SIGTERM";
  Notify(notifier, "STOPPING=1\nSTATUS=stopping on " + signal_name, log, notify_warned);
  log.Write(LogLevel::kInfo, "stopping",
            "stopping on " + signal_name + ": queued calls answered, then a last heartbeat");
  // Nodes stop (queued calls answered "stopped before running"), running
  // calls end, the last heartbeat shows the nodes stopped, answers drain.
  network->Shutdown();
  metrics_server.reset();
  const zylruntime::RemoteStats stats = network->GetRemoteStats();
  const MetricsRegistry::Totals totals = metrics->GetTotals();
  ZYL::Parameters fields;
  fields.WriteInt64("served", static_cast<std::int64_t>(stats.served));
  fields.WriteInt64("busy", static_cast<std::int64_t>(stats.busy));
  fields.WriteInt64("errors", static_cast<std::int64_t>(totals.errors));
  fields.WriteInt64("serverErrors", static_cast<std::int64_t>(stats.async_errors));
  fields.WriteInt64("reconnects", static_cast<std::int64_t>(totals.reconnects));
  fields.WriteInt64("disconnects", static_cast<std::int64_t>(totals.disconnects));
  log.Write(LogLevel::kInfo, "stopped",
            "stopped after " + std::to_string(stats.served) + " calls served (" +
                std::to_string(stats.busy) + " busy), " + std::to_string(stats.async_errors) +
                " server errors; " + std::to_string(totals.errors) + " answered with errors, " +
                std::to_string(totals.reconnects) + " reconnects",
            fields);
  return 0;
}

}  // namespace zylhost
