// Log lines, counts and readiness from the network's events.
#include "host/zylhost/log_events.h"

#include <cstdio>

#include "host/zylhost/answer_line.h"
#include "host/zylhost/messages.h"
#include "host/zylhost/trace.h"

namespace zylhost {

namespace {

using Kind = zylruntime::LinkEvent::Kind;

// "4.1 s".
std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return text;
}

}  // namespace

ServeEvents::ServeEvents(LogWriter& log, MetricsRegistry& metrics, bool trace)
    : log_(log), metrics_(metrics), trace_(trace) {}

void ServeEvents::OnJoined(const zylruntime::JoinedEvent& joined) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A later join replaces the earlier one. OnServed takes the host name for its trace lines from
  // here.
  joined_ = joined;
}

std::optional<zylruntime::JoinedEvent> ServeEvents::joined() const {
  // The copy is made under the lock, so the caller can use it freely while another join is being
  // stored.
  std::lock_guard<std::mutex> hold(mutex_);
  return joined_;
}

void ServeEvents::OnLink(const zylruntime::LinkEvent& event) {
  ZYL::Parameters fields;
  if (!event.server.empty()) fields.WriteString("server", event.server);
  const std::string text = Bounded(event.text);
  if (!text.empty()) fields.WriteString("text", text);
  // The kind is the key into rates_, so a flood of one kind of event does not use up the lines of
  // another.
  const int kind = static_cast<int>(event.kind);
  switch (event.kind) {
    case Kind::kRetrying:
      return LinkLine(kind, LogLevel::kWarning, "nats_retrying",
                      "no NATS server reached yet (" + text + "): trying again", fields);
    case Kind::kDisconnected: {
      // Counted before LinkLine applies its limit, so the metrics also include losses whose line
      // is not shown.
      metrics_.Disconnected();
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // Only the first loss sets the time. Further disconnects before a reconnect leave it
        // alone, so the time away is measured from the start of the outage.
        if (!lost_at_) lost_at_ = std::chrono::steady_clock::now();
      }
      return LinkLine(kind, LogLevel::kWarning, "disconnected",
                      "lost the NATS server " + event.server +
                          ": calls from and to other hosts wait for it to come back",
                      fields);
    }
    case Kind::kReconnected: {
      metrics_.Reconnected();
      std::string after;
      std::uint64_t count = 0;
      {
        // This block must end before LinkLine is called: LinkLine locks the same mutex, and a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> hold(mutex_);
        count = ++reconnects_;
        // A reconnect with no recorded loss is still counted, but its line has neither the "after"
        // text nor awayMs. The reset below lets the next loss start a new measurement.
        if (lost_at_) {
          const auto away = std::chrono::steady_clock::now() - *lost_at_;
          after = " after " + Seconds(away);
          fields.WriteDouble("awayMs", std::chrono::duration<double, std::milli>(away).count());
          lost_at_.reset();
        }
      }
      fields.WriteInt64("reconnects", static_cast<std::int64_t>(count));
      return LinkLine(kind, LogLevel::kInfo, "reconnected",
                      "back on the NATS server " + event.server + after + " (reconnect " +
                          std::to_string(count) + ")",
                      fields);
    }
    case Kind::kRefused:
      return LinkLine(kind, LogLevel::kError, "refused", "the NATS server refused: " + text,
                      fields);
    case Kind::kSlowConsumer:
      return LinkLine(kind, LogLevel::kWarning, "slow_consumer",
                      "messages dropped for a slow reader: " + text, fields);
    case Kind::kError:
      return LinkLine(kind, LogLevel::kError, "nats_error", "NATS: " + text, fields);
  }
}

void ServeEvents::LinkLine(int kind, LogLevel level, const char* event, std::string message,
                           const ZYL::Parameters& fields) {
  std::uint64_t suppressed = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    Rate& rate = rates_[kind];
    const auto now = std::chrono::steady_clock::now();
    // The period is a fixed window, opened by the first event that comes once the previous one has
    // run out. The suppressed count is not cleared here, as the next line let through has to
    // report it.
    if (now - rate.since >= kLinePeriod) {
      rate.since = now;
      rate.lines = 0;
    }
    if (rate.lines >= kLinesPerPeriod) {
      ++rate.suppressed;
      return;
    }
    ++rate.lines;
    // Taken and cleared in one locked step, so that each dropped line is reported once. After 7
    // dropped lines, the next one shown ends with "(7 more like it not shown)" and has notShown 7.
    suppressed = rate.suppressed;
    rate.suppressed = 0;
  }
  ZYL::Parameters with_count = fields;
  if (suppressed != 0) {
    message += " (" + std::to_string(suppressed) + " more like it not shown)";
    with_count.WriteInt64("notShown", static_cast<std::int64_t>(suppressed));
  }
  log_.Write(level, event, message, with_count);
}

void ServeEvents::OnServed(const zylruntime::ServedCall& call) {
  // Metrics count each served call, while the line below is written only when tracing is on.
  metrics_.Served(call);
  if (!trace_) return;
  std::string host;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // For a call served before OnJoined the host stays empty, and the callee then starts with "/".
    if (joined_) host = joined_->host;
  }
  // The caller's --trace line, from the callee's side: the time is this
  // host's, from the call's arrival to its answer.
  ZYL::Parameters line;
  line.WriteString("time", UtcNow());
  line.WriteString("caller", Bounded(call.caller));
  line.WriteString("callee", host + "/" + call.node);
  line.WriteString("function", Bounded(call.function));
  line.WriteInt32("version", call.version);
  line.WriteString("answer", AnswerKindName(call.answer));
  // A success gets neither code nor text. For other answers a zero code or an empty text is left
  // out and not written as a value.
  if (call.answer != zylplatform::AnswerKind::kSuccess) {
    if (call.code != 0) line.WriteInt64("code", call.code);
    if (!call.text.empty()) line.WriteString("text", Bounded(call.text));
  }
  line.WriteDouble("durationMs", MillisecondsSince(call.received));
  log_.WriteLine(line.ExportToUtf8() + "\n");
}

void ServeEvents::OnQueued(const std::string& node, int queued) { metrics_.Queued(node, queued); }

void ServeEvents::OnHeartbeat(const std::string& pool, std::size_t members) {
  metrics_.HeartbeatSent(pool);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t& announced = announced_[pool];
    if (announced == members) return;
    // Holds the latest count and not the highest, so it goes down when a pool shrinks.
    announced = members;
  }
  changed_.notify_all();
}

bool ServeEvents::WaitAnnounced(const std::map<std::string, std::size_t>& members,
                                std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The condition is tested before the first wait, so counts announced earlier satisfy it at once,
  // as does an empty map. Asked for 2 members in one pool and 1 in another, it returns true when
  // both have announced at least that many, and false if the limit passes first.
  return changed_.wait_for(hold, limit, [&] {
    for (const auto& [pool, count] : members) {
      const auto found = announced_.find(pool);
      if (found == announced_.end() || found->second < count) return false;
    }
    return true;
  });
}

}  // namespace zylhost
