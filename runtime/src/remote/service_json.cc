// The services protocol's JSON, written and read with the record type.
#include "remote/service_json.h"

#include <time.h>

#include <cstdio>

#include "VelUnicodeString.h"
#include "zyl/parameters.h"

namespace zylruntime::remote {

namespace {

// What a survey keeps of any text it reads: longer names are no one's.
constexpr std::size_t kMaxReadTextBytes = 256;
// The bound for subjects, which join several names. Four times this, 8192 bytes, bounds the list
// of pools in the metadata.
constexpr std::size_t kMaxReadSubjectBytes = 2048;
// Larger than any server's max_payload that a deployment would set.
constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20U;

// Any status other than 1 reads as stopping, so a node that is already gone is shown that way too.
const char* StatusName(long status) { return status == 1 ? "running" : "stopping"; }

// Writes the fields that all three answers share. "nodes" is taken from the state and not from the
// endpoints shown, so a reader can tell that an answer was cut short.
void WriteCommon(ZYL::Parameters& record, const char* type, const ServiceState& state) {
  record.WriteString("type", type);
  record.WriteString("name", kServiceName);
  record.WriteString("id", state.id);
  record.WriteString("version", state.version);
  ZYL::Parameters metadata;
  for (const auto& [key, value] : state.metadata) metadata.WriteString(key.c_str(), value);
  metadata.WriteString("nodes", std::to_string(state.endpoints.size()));
  record.WriteParameters("metadata", metadata);
}

ZYL::Parameters InfoEndpoint(const EndpointState& endpoint) {
  ZYL::Parameters record;
  record.WriteString("name", endpoint.name);
  record.WriteString("subject", endpoint.subject);
  ZYL::Parameters metadata;
  metadata.WriteString("pool", endpoint.pool);
  record.WriteParameters("metadata", metadata);
  return record;
}

// Builds a STATS entry. The protocol's own counters stand at the top level, while what is
// particular to this runtime goes under "data", where ParseStatsAnswer looks for it.
ZYL::Parameters StatsEndpoint(const EndpointState& endpoint) {
  const EndpointCounters::Snapshot& counts = endpoint.counts;
  ZYL::Parameters record;
  record.WriteString("name", endpoint.name);
  record.WriteString("subject", endpoint.subject);
  record.WriteUint64("num_requests", counts.requests);
  record.WriteUint64("num_errors", counts.errors);
  record.WriteString("last_error", counts.last_error);
  record.WriteUint64("processing_time", counts.processing_ns);
  // Whole nanoseconds, rounded down: 10 ns over 3 requests gives 3. Without requests the average
  // is 0, which also avoids a division by zero.
  record.WriteUint64("average_processing_time",
                     counts.requests == 0 ? 0 : counts.processing_ns / counts.requests);
  ZYL::Parameters data;
  data.WriteString("pool", endpoint.pool);
  data.WriteString("status", StatusName(endpoint.status));
  data.WriteUint64("queued", endpoint.queued);
  data.WriteUint64("busy", counts.busy);
  record.WriteParameters("data", data);
  return record;
}

// Puts the answer together with the first `count` of the prepared endpoints; `count` must not
// exceed their number. A PING answer has no endpoints and ignores it.
std::string Format(ServiceVerb verb, const ServiceState& state,
                   const std::vector<ZYL::Parameters>& endpoints, std::size_t count) {
  ZYL::Parameters record;
  switch (verb) {
    case ServiceVerb::kPing:
      WriteCommon(record, kPingType, state);
      break;
    case ServiceVerb::kInfo:
      WriteCommon(record, kInfoType, state);
      record.WriteString("description", "ZYLUtilities nodes, one endpoint per node");
      break;
    case ServiceVerb::kStats:
      WriteCommon(record, kStatsType, state);
      break;
  }
  if (verb != ServiceVerb::kPing) {
    // A copy of the leading part, so the endpoints dropped for size are the ones at the end.
    const std::vector<ZYL::Parameters> shown(
        endpoints.begin(), endpoints.begin() + static_cast<std::ptrdiff_t>(count));
    record.WriteParametersArray("endpoints", VelUnicodeString(ZYL::Parameters::kElementType),
                                shown);
  }
  if (verb == ServiceVerb::kStats) record.WriteString("started", state.started);
  return record.ExportToUtf8();
}

// A missing or unreadable text comes back empty, so callers that require a field test for
// emptiness.
std::string ReadText(const ZYL::Parameters& record, const char* key, std::size_t bytes) {
  std::string text;
  if (record.ReadString(key, text) < 0) return {};
  return BoundedText(text, bytes);
}

// An absent count and a count of zero look the same to the caller.
std::uint64_t ReadCount(const ZYL::Parameters& record, const char* key) {
  std::uint64_t count = 0;
  return record.ReadUint64(key, count) < 0 ? 0 : count;
}

}  // namespace

std::string FormatServiceAnswer(ServiceVerb verb, const ServiceState& state,
                                std::size_t max_bytes) {
  // Each endpoint's record is built once here, so the tries below only assemble and export them
  // again.
  std::vector<ZYL::Parameters> endpoints;
  if (verb != ServiceVerb::kPing) {
    endpoints.reserve(state.endpoints.size());
    for (const EndpointState& endpoint : state.endpoints)
      endpoints.push_back(verb == ServiceVerb::kInfo ? InfoEndpoint(endpoint)
                                                     : StatsEndpoint(endpoint));
  }
  std::string text = Format(verb, state, endpoints, endpoints.size());
  // The usual case: everything fits at the first try and no search is needed.
  if (text.size() <= max_bytes || endpoints.empty()) return text;
  // The most endpoints that fit: fits(low) holds, fits(high) does not.
  std::size_t low = 0;
  std::size_t high = endpoints.size();
  std::string best = Format(verb, state, endpoints, 0);
  // A binary search, which works because each added endpoint makes the text longer. With 5
  // endpoints of which 3 fit, it tries 2 (fits), 3 (fits) and 4 (too long), then stops with low 3
  // and high 4; `best` holds the text with 3.
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    std::string tried = Format(verb, state, endpoints, middle);
    if (tried.size() <= max_bytes) {
      low = middle;
      best = std::move(tried);
    } else {
      high = middle;
    }
  }
  return best;
}

std::string Rfc3339(std::chrono::system_clock::time_point when) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // The whole seconds go through the calendar and the remainder is printed as is: 1234 ms after
  // the epoch gives 1970-01-01T00:00:01.234Z.
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm parts = {};
  // The reentrant form, as gmtime's shared buffer could be overwritten by another thread.
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  // At least the shape and the Z must be there, so the indexing below stays within the text.
  // Offsets such as +01:00 are not accepted.
  if (text.size() < kShape.size() + 1 || text.size() > 40 || text.back() != 'Z')
    return std::nullopt;
  // Checks every position before any number is read, which is why number() can convert digits
  // without checks of its own.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::chrono::nanoseconds fraction{0};
  // What lies between the seconds and the Z: empty, or a dot with its digits.
  std::string_view rest = text.substr(kShape.size(), text.size() - kShape.size() - 1);
  if (!rest.empty()) {
    // One to nine digits after the dot; a dot alone is refused, and so is anything finer than a
    // nanosecond.
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
    long long ns = 0;
    for (std::size_t i = 1; i < 10; ++i) {
      // Missing digits count as zeros, so the result is always in nanoseconds: ".5" becomes
      // 500000000 and ".678" becomes 678000000.
      const char c = i < rest.size() ? rest[i] : '0';
      if (c < '0' || c > '9') return std::nullopt;
      ns = ns * 10 + (c - '0');
    }
    fraction = std::chrono::nanoseconds(ns);
  }
  struct tm parts = {};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  // Years the clock can hold in nanoseconds, and none before it starts.
  const int year = number(0, 4);
  // tm_mon counts from 0, so 11 is December; month 00 became -1 and has to be caught with the
  // rest. A second of 60 is let through for leap seconds, and timegm carries it into the next
  // minute.
  if (year < 1970 || year > 2200 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
    return std::nullopt;
  // timegm reads the fields as UTC; mktime would apply the machine's time zone.
  const time_t seconds = timegm(&parts);
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

std::optional<ServiceHost> ParseStatsAnswer(std::string_view text, std::string_view cluster) {
  // Checked before parsing, so an oversized text costs no more than this comparison.
  if (text.size() > kMaxAnswerBytes) return std::nullopt;
  ZYL::Parameters record;
  if (!record.ImportFromUtf8(text)) return std::nullopt;
  ZYL::Parameters metadata;
  std::string type;
  std::string name;
  std::string answer_cluster;
  // Other services and other clusters answer on the same servers; type, name and cluster must all
  // match before anything else is read.
  if (record.ReadString("type", type) < 0 || type != kStatsType ||
      record.ReadString("name", name) < 0 || name != kServiceName ||
      record.ReadParameters("metadata", metadata) < 0 ||
      metadata.ReadString("cluster", answer_cluster) < 0 || answer_cluster != cluster)
    return std::nullopt;
  ServiceHost host;
  host.id = ReadText(record, "id", kMaxReadTextBytes);
  host.version = ReadText(record, "version", kMaxReadTextBytes);
  host.started = ReadText(record, "started", kMaxReadTextBytes);
  // A start time that does not parse is no reason to drop the host: the text is kept and
  // started_unix_ms stays at its default.
  if (const auto started = ParseRfc3339(host.started))
    host.started_unix_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(started->time_since_epoch()).count();
  host.host = ReadText(metadata, "host", kMaxReadTextBytes);
  host.incarnation = ReadText(metadata, "incarnation", kMaxReadTextBytes);
  host.cluster = BoundedText(answer_cluster, kMaxReadTextBytes);
  host.program = ReadText(metadata, "program", kMaxReadTextBytes);
  if (host.id.empty() || host.host.empty()) return std::nullopt;
  std::string pools;
  if (metadata.ReadString("pools", pools) >= 0 && pools.size() <= kMaxReadSubjectBytes * 4) {
    // Splits at commas and skips empty pieces: "a,,b" gives a and b. At the last piece find
    // returns npos, which min turns into the size, so start ends up past the size and the loop
    // stops.
    for (std::size_t start = 0; start <= pools.size() && !pools.empty();) {
      const std::size_t comma = std::min(pools.find(',', start), pools.size());
      if (comma > start && host.pools.size() < kMaxSurveyEndpoints)
        host.pools.push_back(BoundedText(pools.substr(start, comma - start), kMaxReadTextBytes));
      start = comma + 1;
    }
  }
  std::vector<ZYL::Parameters> endpoints;
  // Too many endpoints void the whole answer, whereas surplus pools above are merely left out.
  if (record.ReadParametersArray("endpoints", VelUnicodeString(ZYL::Parameters::kElementType),
                                 endpoints) < 0 ||
      endpoints.size() > kMaxSurveyEndpoints)
    return std::nullopt;
  for (const ZYL::Parameters& endpoint : endpoints) {
    ServiceNode node;
    node.name = ReadText(endpoint, "name", kMaxReadTextBytes);
    node.subject = ReadText(endpoint, "subject", kMaxReadSubjectBytes);
    node.requests = ReadCount(endpoint, "num_requests");
    node.errors = ReadCount(endpoint, "num_errors");
    node.last_error = ReadText(endpoint, "last_error", kMaxLastErrorBytes);
    node.processing_ns = ReadCount(endpoint, "processing_time");
    node.average_ns = ReadCount(endpoint, "average_processing_time");
    ZYL::Parameters data;
    // "data" is optional: without it the node is kept, with its pool, status, queue and busy count
    // at their defaults.
    if (endpoint.ReadParameters("data", data) >= 0) {
      node.pool = ReadText(data, "pool", kMaxReadTextBytes);
      node.status = ReadText(data, "status", kMaxReadTextBytes);
      node.queued = ReadCount(data, "queued");
      node.busy = ReadCount(data, "busy");
    }
    // One endpoint without a name voids the whole answer, not just that entry.
    if (node.name.empty()) return std::nullopt;
    host.nodes.push_back(std::move(node));
  }
  return host;
}

}  // namespace zylruntime::remote
