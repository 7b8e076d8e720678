// Formatting a survey of the serving processes.
#include "host/zylhost/status_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "VelUnicodeString.h"
#include "zyl/parameters.h"

namespace zylhost {

namespace {

// Turns a survey of serving processes into text, either an aligned table or one line of JSON. Both
// forms walk the survey's hosts and, inside each, its nodes, and both take the current time from
// the caller, so one survey and one time give the same output. The table is built in two passes:
// the cells are first gathered as strings, then measured, so that each column is as wide as its
// widest cell. Nothing is kept between calls.
constexpr std::size_t kColumns = 11;
using Row = std::array<std::string, kColumns>;
// The order here is the order of the cells in each row that StatusTable builds, and the columns
// from kFirstCount on must be the counts. A new column changes kColumns, this list and both places
// that push a row.
constexpr std::array<const char*, kColumns> kHeader = {"HOST",  "INCARNATION", "VERSION", "UPTIME",
                                                       "POOL",  "NODE",        "STATUS",  "QUEUED",
                                                       "CALLS", "ERRORS",      "BUSY"};
// Counts are right-aligned, names left.
constexpr std::size_t kFirstCount = 7;

// Milliseconds since the host started, or -1 when its start time is 0, which stands for unknown.
// The table shows that as "?", while the JSON carries the -1 itself.
std::int64_t UptimeMs(const zylruntime::ServiceHost& host,
                      std::chrono::system_clock::time_point now) {
  if (host.started_unix_ms == 0) return -1;
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Clocks of two machines may disagree a little: never a negative uptime.
  return std::max<std::int64_t>(0, now_ms - host.started_unix_ms);
}

// Width in characters: continuation bytes take no column.
std::size_t Columns(const std::string& text) {
  std::size_t shown = 0;
  // A UTF-8 continuation byte has the top bits 10, so masking with 0xC0 leaves 0x80. A two-byte
  // letter such as C3 A9 therefore counts once.
  for (const char c : text) shown += (static_cast<unsigned char>(c) & 0xC0U) == 0x80U ? 0 : 1;
  return shown;
}

std::string Padded(const std::string& text, std::size_t width, bool right) {
  const std::size_t shown = Columns(text);
  // Besides sparing the work, this keeps the unsigned subtraction below from wrapping round when
  // the text is wider than the column.
  if (shown >= width) return text;
  const std::string blanks(width - shown, ' ');
  return right ? blanks + text : text + blanks;
}

}  // namespace

// Shows the two largest units and cuts off the rest without rounding; the second unit has two
// digits, so 247 seconds give "4m07s".
std::string Uptime(std::chrono::milliseconds up) {
  const long long seconds = up.count() / 1000;
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%llds", seconds);
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds", seconds / 60, seconds % 60);
  } else if (seconds < 86400) {
    // Whole minutes first, then those beyond the hour: 7500 seconds are 2 hours and 125 minutes,
    // and 125 % 60 leaves 5, so "2h05m".
    std::snprintf(text, sizeof text, "%lldh%02lldm", seconds / 3600, seconds / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldd%02lldh", seconds / 86400, seconds / 3600 % 24);
  }
  return text;
}

std::string StatusTable(const zylruntime::ServiceSurvey& survey,
                        std::chrono::system_clock::time_point now) {
  // Row 0 is the header, so its titles take part in the column widths like any other cell.
  std::vector<Row> rows(1);
  std::copy(kHeader.begin(), kHeader.end(), rows[0].begin());
  std::size_t nodes = 0;
  for (const zylruntime::ServiceHost& host : survey.hosts) {
    const std::int64_t up = UptimeMs(host, now);
    const std::string uptime = up < 0 ? "?" : Uptime(std::chrono::milliseconds(up));
    // A host without nodes still gets one row, so that a live process does not vanish from the
    // table. Its counts are empty rather than 0, and the blanks they are padded with are stripped
    // from the line's end.
    if (host.nodes.empty())
      rows.push_back(
          {host.host, host.incarnation, host.version, uptime, "-", "-", "-", "", "", "", ""});
    for (const zylruntime::ServiceNode& node : host.nodes) {
      ++nodes;
      rows.push_back({host.host, host.incarnation, host.version, uptime, node.pool, node.name,
                      node.status, std::to_string(node.queued), std::to_string(node.requests),
                      std::to_string(node.errors), std::to_string(node.busy)});
    }
  }
  std::array<std::size_t, kColumns> widths{};
  for (const Row& row : rows)
    for (std::size_t column = 0; column < kColumns; ++column)
      widths[column] = std::max(widths[column], Columns(row[column]));
  std::string text;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < kColumns; ++column) {
      if (column != 0) line += "  ";
      line += Padded(row[column], widths[column], column >= kFirstCount);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  const std::size_t hosts = survey.hosts.size();
  // The hosts are counted from the survey and not from the rows, since a host with three nodes
  // fills three rows.
  text += std::to_string(hosts) + (hosts == 1 ? " host, " : " hosts, ") + std::to_string(nodes) +
          (nodes == 1 ? " node\n" : " nodes\n");
  return text;
}

std::string StatusJson(const zylruntime::ServiceSurvey& survey, const std::string& cluster,
                       std::chrono::system_clock::time_point now) {
  std::vector<ZYL::Parameters> hosts;
  for (const zylruntime::ServiceHost& host : survey.hosts) {
    ZYL::Parameters record;
    record.WriteString("host", host.host);
    record.WriteString("incarnation", host.incarnation);
    record.WriteString("id", host.id);
    record.WriteString("version", host.version);
    record.WriteString("program", host.program);
    record.WriteString("started", host.started);
    record.WriteInt64("uptimeMs", UptimeMs(host, now));
    std::vector<VelUnicodeString> pools;
    // The array writer is given VelUnicodeString elements, so each pool name is converted first.
    for (const std::string& pool : host.pools) pools.emplace_back(pool);
    record.WriteStringArray("pools", pools);
    std::vector<ZYL::Parameters> nodes;
    for (const zylruntime::ServiceNode& node : host.nodes) {
      ZYL::Parameters entry;
      entry.WriteString("node", node.name);
      entry.WriteString("pool", node.pool);
      entry.WriteString("status", node.status);
      entry.WriteString("subject", node.subject);
      entry.WriteUint64("queued", node.queued);
      entry.WriteUint64("calls", node.requests);
      entry.WriteUint64("errors", node.errors);
      entry.WriteUint64("busy", node.busy);
      entry.WriteString("lastError", node.last_error);
      entry.WriteUint64("processingNs", node.processing_ns);
      entry.WriteUint64("averageNs", node.average_ns);
      nodes.push_back(std::move(entry));
    }
    // Written even when the host has no nodes, so the "nodes" key is present in each host's
    // record.
    record.WriteParametersArray("nodes", VelUnicodeString(ZYL::Parameters::kElementType), nodes);
    hosts.push_back(std::move(record));
  }
  ZYL::Parameters all;
  all.WriteString("cluster", cluster);
  all.WriteParametersArray("hosts", VelUnicodeString(ZYL::Parameters::kElementType), hosts);
  return all.ExportToUtf8() + "\n";
}

}  // namespace zylhost
