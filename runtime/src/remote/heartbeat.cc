// Heartbeats as record text.
#include "remote/heartbeat.h"

#include <algorithm>

#include "VelUnicodeString.h"
#include "remote/subjects.h"
#include "zyl/parameters.h"

namespace zylruntime::remote {

std::string FormatHeartbeat(const Heartbeat& heartbeat) {
  ZYL::Parameters record;
  record.WriteString("host", heartbeat.host);
  record.WriteString("incarnation", heartbeat.incarnation);
  record.WriteString("pool", heartbeat.pool);
  record.WriteUint64("seq", heartbeat.seq);
  if (heartbeat.period_ms > 0) {
    record.WriteInt32("periodMs", heartbeat.period_ms);
    record.WriteInt32("expiryBeats", heartbeat.expiry_beats);
  }
  std::vector<ZYL::Parameters> nodes;
  nodes.reserve(heartbeat.nodes.size());
  for (const Heartbeat::Member& member : heartbeat.nodes) {
    ZYL::Parameters node;
    node.WriteString("node", member.node);
    node.WriteInt32("status", static_cast<int>(member.status));
    nodes.push_back(std::move(node));
  }
  record.WriteParametersArray("nodes", VelUnicodeString("Parameters"), nodes);
  return record.ExportToUtf8();
}

std::vector<std::string> FormatHeartbeats(const Heartbeat& heartbeat) {
  if (heartbeat.nodes.size() <= kMaxHeartbeatNodes) return {FormatHeartbeat(heartbeat)};
  std::vector<std::string> texts;
  Heartbeat chunk{heartbeat.host,      heartbeat.incarnation, heartbeat.pool, heartbeat.seq, {},
                  heartbeat.period_ms, heartbeat.expiry_beats};
  for (std::size_t first = 0; first < heartbeat.nodes.size(); first += kMaxHeartbeatNodes) {
    const std::size_t last = std::min(heartbeat.nodes.size(), first + kMaxHeartbeatNodes);
    chunk.nodes.assign(heartbeat.nodes.begin() + static_cast<std::ptrdiff_t>(first),
                       heartbeat.nodes.begin() + static_cast<std::ptrdiff_t>(last));
    texts.push_back(FormatHeartbeat(chunk));
  }
  return texts;
}

std::optional<Heartbeat> ParseHeartbeat(std::string_view text) {
  if (text.size() > kMaxHeartbeatBytes) return std::nullopt;
  ZYL::Parameters record;
  if (!record.ImportFromUtf8(text)) return std::nullopt;
  Heartbeat heartbeat;
  std::vector<ZYL::Parameters> nodes;
  if (record.ReadString("host", heartbeat.host) < 0 ||
      record.ReadString("incarnation", heartbeat.incarnation) < 0 ||
      record.ReadString("pool", heartbeat.pool) < 0 ||
      record.ReadUint64("seq", heartbeat.seq) < 0 ||
      record.ReadParametersArray("nodes", VelUnicodeString("Parameters"), nodes) < 0 ||
      !IsBoundedName(heartbeat.host) || !IsBoundedName(heartbeat.incarnation) ||
      !IsBoundedName(heartbeat.pool) || nodes.size() > kMaxHeartbeatNodes)
    return std::nullopt;
  // Stated, the period and expiry must both be there and within bounds.
  const bool has_period = record.ReadInt32("periodMs", heartbeat.period_ms) >= 0;
  const bool has_beats = record.ReadInt32("expiryBeats", heartbeat.expiry_beats) >= 0;
  if (has_period != has_beats) return std::nullopt;
  if (has_period && (heartbeat.period_ms <= 0 || heartbeat.period_ms > kMaxHeartbeatPeriodMs ||
                     heartbeat.expiry_beats <= 0 || heartbeat.expiry_beats > kMaxExpiryBeats))
    return std::nullopt;
  heartbeat.nodes.reserve(nodes.size());
  for (const ZYL::Parameters& node : nodes) {
    Heartbeat::Member member;
    int status = 0;
    if (node.ReadString("node", member.node) < 0 || node.ReadInt32("status", status) < 0 ||
        !IsBoundedName(member.node))
      return std::nullopt;
    member.status = status;
    heartbeat.nodes.push_back(std::move(member));
  }
  return heartbeat;
}

}  // namespace zylruntime::remote
