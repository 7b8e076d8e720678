// Heartbeats as record text.
#include "remote/heartbeat.h"

#include <algorithm>

#include "VelUnicodeString.h"
#include "remote/subjects.h"
#include "zyl/parameters.h"

namespace zylruntime::remote {

// Turns heartbeats into record text and back. FormatHeartbeats splits a heartbeat of more than
// kMaxHeartbeatNodes nodes into chunks, each written by FormatHeartbeat; ParseHeartbeat reads one
// text at a time and refuses it whole at the first broken bound. Both sides count nodes over all
// pools, so a chunk stays within the reader's node limit.
std::size_t Heartbeat::NodeCount() const {
  std::size_t count = 0;
  for (const Pool& pool : pools) count += pool.nodes.size();
  return count;
}

std::string FormatHeartbeat(const Heartbeat& heartbeat) {
  ZYL::Parameters record;
  record.WriteString("host", heartbeat.host);
  record.WriteString("incarnation", heartbeat.incarnation);
  record.WriteUint64("seq", heartbeat.seq);
  // Both fields or neither: ParseHeartbeat refuses one without the other, and when both are
  // missing its zeros stay, meaning not said.
  if (heartbeat.period_ms > 0) {
    record.WriteInt32("periodMs", heartbeat.period_ms);
    record.WriteInt32("expiryBeats", heartbeat.expiry_beats);
  }
  std::vector<ZYL::Parameters> pools;
  pools.reserve(heartbeat.pools.size());
  for (const Heartbeat::Pool& pool : heartbeat.pools) {
    std::vector<ZYL::Parameters> nodes;
    nodes.reserve(pool.nodes.size());
    for (const Heartbeat::Member& member : pool.nodes) {
      ZYL::Parameters node;
      node.WriteString("node", member.node);
      node.WriteInt32("status", static_cast<int>(member.status));
      nodes.push_back(std::move(node));
    }
    ZYL::Parameters entry;
    entry.WriteString("pool", pool.name);
    entry.WriteParametersArray("nodes", VelUnicodeString("Parameters"), nodes);
    pools.push_back(std::move(entry));
  }
  record.WriteParametersArray("pools", VelUnicodeString("Parameters"), pools);
  return record.ExportToUtf8();
}

std::vector<std::string> FormatHeartbeats(const Heartbeat& heartbeat) {
  if (heartbeat.NodeCount() <= kMaxHeartbeatNodes) return {FormatHeartbeat(heartbeat)};
  std::vector<std::string> texts;
  // Each chunk repeats host, incarnation, seq, period and expiry, so every text can be parsed
  // alone; only the pools are refilled.
  Heartbeat chunk{heartbeat.host,      heartbeat.incarnation, heartbeat.seq, {},
                  heartbeat.period_ms, heartbeat.expiry_beats};
  std::size_t in_chunk = 0;
  for (const Heartbeat::Pool& pool : heartbeat.pools) {
    // Pools of 200 and 100 nodes: the first text takes all 200 and 56 of the second pool, the next
    // the other 44 under the same pool name. A full chunk is emptied at once, so each pass takes
    // at least one node.
    for (std::size_t first = 0; first < pool.nodes.size();) {
      const std::size_t take = std::min(pool.nodes.size() - first, kMaxHeartbeatNodes - in_chunk);
      chunk.pools.push_back({pool.name,
                             {pool.nodes.begin() + static_cast<std::ptrdiff_t>(first),
                              pool.nodes.begin() + static_cast<std::ptrdiff_t>(first + take)}});
      first += take;
      in_chunk += take;
      if (in_chunk == kMaxHeartbeatNodes) {
        texts.push_back(FormatHeartbeat(chunk));
        chunk.pools.clear();
        in_chunk = 0;
      }
    }
  }
  // Exactly 512 nodes fill two texts and leave nothing here, so no text without pools follows.
  if (in_chunk > 0) texts.push_back(FormatHeartbeat(chunk));
  return texts;
}

std::optional<Heartbeat> ParseHeartbeat(std::string_view text) {
  // Checked before the import, so an oversized text costs no parsing.
  if (text.size() > kMaxHeartbeatBytes) return std::nullopt;
  ZYL::Parameters record;
  if (!record.ImportFromUtf8(text)) return std::nullopt;
  Heartbeat heartbeat;
  std::vector<ZYL::Parameters> pools;
  if (record.ReadString("host", heartbeat.host) < 0 ||
      record.ReadString("incarnation", heartbeat.incarnation) < 0 ||
      record.ReadUint64("seq", heartbeat.seq) < 0 ||
      record.ReadParametersArray("pools", VelUnicodeString("Parameters"), pools) < 0 ||
      !IsBoundedName(heartbeat.host) || !IsBoundedName(heartbeat.incarnation) ||
      pools.size() > kMaxHeartbeatNodes)
    return std::nullopt;
  // Stated, the period and expiry must both be there and within bounds.
  const bool has_period = record.ReadInt32("periodMs", heartbeat.period_ms) >= 0;
  const bool has_beats = record.ReadInt32("expiryBeats", heartbeat.expiry_beats) >= 0;
  if (has_period != has_beats) return std::nullopt;
  if (has_period && (heartbeat.period_ms <= 0 || heartbeat.period_ms > kMaxHeartbeatPeriodMs ||
                     heartbeat.expiry_beats <= 0 || heartbeat.expiry_beats > kMaxExpiryBeats))
    return std::nullopt;
  // The pool count is already bounded above by the node limit, as each pool needs at least one
  // node.
  heartbeat.pools.reserve(pools.size());
  std::size_t total = 0;
  for (const ZYL::Parameters& entry : pools) {
    Heartbeat::Pool pool;
    std::vector<ZYL::Parameters> nodes;
    if (entry.ReadString("pool", pool.name) < 0 || !IsBoundedName(pool.name) ||
        entry.ReadParametersArray("nodes", VelUnicodeString("Parameters"), nodes) < 0 ||
        nodes.empty())
      return std::nullopt;
    // The sum runs across pools: 200 and 100 nodes each fit within 256, but together they are
    // refused before the second pool's members are built.
    total += nodes.size();
    if (total > kMaxHeartbeatNodes) return std::nullopt;
    pool.nodes.reserve(nodes.size());
    for (const ZYL::Parameters& node : nodes) {
      Heartbeat::Member member;
      // Any integer passes as a status; only its presence is checked, so whoever uses it must
      // expect values other than 1 and 2.
      int status = 0;
      if (node.ReadString("node", member.node) < 0 || node.ReadInt32("status", status) < 0 ||
          !IsBoundedName(member.node))
        return std::nullopt;
      member.status = status;
      pool.nodes.push_back(std::move(member));
    }
    heartbeat.pools.push_back(std::move(pool));
  }
  return heartbeat;
}

}  // namespace zylruntime::remote
