// Parsing the NATS options of zylhost and zylsimserver.
#include "host/common/remote_command_line.h"

#include <charconv>
#include <cstdlib>

#include "zyl/parameters.h"

namespace zylhost {

namespace {

// Turns option text and NATS_URL into a RemoteCommandLine, and that into the runtime's remote
// options. ApplyRemoteOption stores one option per call; ApplyRemoteEnvironment adds servers only
// while urls is empty, so it belongs after the options. ToRemoteOptions then copies the result and
// leaves unset numbers at the runtime's defaults. The checks answer with an optional string, where
// nullopt means accepted and a text is the reason for refusal. RemoteStatsLine stands apart and
// turns counters into JSON.
std::optional<int> PositiveInt(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value);
  // The whole text has to be the number: "15s" stops at the s and is refused, "99999999999" fails
  // as out of range for an int, and "0" or "-5" parses but is not positive.
  if (status != std::errc() || stop != end || text.empty() || value <= 0) return std::nullopt;
  return value;
}

// Empty parts are dropped, so doubled or trailing commas do no harm: "a,,b," gives "a" and "b".
// The last comma there leaves start at 5, the text's size, where substr still returns an empty
// part instead of throwing.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is npos - start, which substr cuts down to the rest of the
    // text.
    const std::string part = text.substr(start, comma - start);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

Environment ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // Read at start-up, before any thread of the network runs.
    const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change of the environment may invalidate getenv's pointer.
    return std::string(value);
  };
}

std::optional<std::string> ApplyRemoteEnvironment(RemoteCommandLine& remote,
                                                  const Environment& environment) {
  if (!remote.urls.empty()) return std::nullopt;
  const std::optional<std::string> urls = environment("NATS_URL");
  if (!urls || urls->empty()) return std::nullopt;
  remote.urls = SplitCommas(*urls);
  // A value of commas alone, such as ",", is not empty yet names no server, so it is an error and
  // not taken as unset.
  if (remote.urls.empty()) return std::string("NATS_URL needs URL[,URL...]");
  for (const std::string& url : remote.urls)
    if (auto unusable = zylruntime::UnusableNatsUrl(url)) return "NATS_URL: " + *unusable;
  return std::nullopt;
}

std::optional<std::string> UnusableHostName(const std::string& host) {
  if (host.empty()) return std::string("--host needs a name");
  if (host.size() > zylruntime::kMaxRemoteNameBytes)
    return "--host: a host name must be at most " +
           std::to_string(zylruntime::kMaxRemoteNameBytes) + " bytes";
  for (const char c : host) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
    // characters below 0x20; as unsigned they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == ' ' || byte < 0x20 || byte == 0x7f)
      return "--host \"" + host +
             "\": a host name cannot hold '/', blanks or control characters, which no "
             "\"host/node\" could name again";
  }
  return std::nullopt;
}

// Keep this list in step with the branches and the table of ApplyRemoteOption: a name missing
// there ends in its "unknown option".
bool IsRemoteOption(const std::string& name) {
  static constexpr const char* kNames[] = {
      "--nats",   "--cluster",  "--host",    "--user-file",       "--creds",     "--nkey-seed",
      "--tls-ca", "--tls-cert", "--tls-key", "--remote-deadline", "--heartbeat", "--max-record"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

std::optional<std::string> ApplyRemoteOption(const std::string& name, const std::string& value,
                                             RemoteCommandLine& remote) {
  // Refused before the name is looked at, so no option can set a field back to empty, which stands
  // for not given.
  if (value.empty()) return name + " needs a value";
  if (name == "--nats") {
    remote.urls = SplitCommas(value);
    if (remote.urls.empty()) return std::string("--nats needs URL[,URL...]");
    for (const std::string& url : remote.urls)
      if (auto unusable = zylruntime::UnusableNatsUrl(url)) return "--nats: " + *unusable;
    return std::nullopt;
  }
  if (name == "--remote-deadline" || name == "--heartbeat") {
    const auto ms = PositiveInt(value);
    if (!ms) return name + " needs a number of milliseconds, 1 or more";
    (name == "--heartbeat" ? remote.heartbeat_ms : remote.deadline_ms) = *ms;
    return std::nullopt;
  }
  if (name == "--max-record") {
    // Parsed as size_t and not through PositiveInt, so that sizes above the int range fit. A minus
    // sign is no match for an unsigned type and is refused.
    std::size_t bytes = 0;
    const char* end = value.data() + value.size();
    const auto [stop, status] = std::from_chars(value.data(), end, bytes);
    if (status != std::errc() || stop != end || bytes == 0)
      return std::string("--max-record needs a number of bytes, 1 or more");
    remote.max_record_bytes = bytes;
    return std::nullopt;
  }
  if (name == "--host") {
    // An accepted name is not stored here but goes on to the table below.
    if (auto unusable = UnusableHostName(value)) return unusable;
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"--cluster", &remote.cluster},          {"--host", &remote.host},
      {"--user-file", &remote.user_file},      {"--creds", &remote.creds_file},
      {"--nkey-seed", &remote.nkey_seed_file}, {"--tls-ca", &remote.tls_ca},
      {"--tls-cert", &remote.tls_cert},        {"--tls-key", &remote.tls_key}};
  for (const auto& [option, field] : texts) {
    if (name == option) {
      *field = value;
      return std::nullopt;
    }
  }
  return "unknown option " + name;
}

zylruntime::RemoteOptions ToRemoteOptions(const RemoteCommandLine& remote, bool serve) {
  zylruntime::RemoteOptions options;
  options.urls = remote.urls;
  // An empty cluster would overwrite the default that RemoteOptions brings along.
  if (!remote.cluster.empty()) options.cluster = remote.cluster;
  options.host = remote.host;
  options.serve = serve;
  options.user_file = remote.user_file;
  options.creds_file = remote.creds_file;
  options.nkey_seed_file = remote.nkey_seed_file;
  options.tls_ca = remote.tls_ca;
  options.tls_cert = remote.tls_cert;
  options.tls_key = remote.tls_key;
  // Only positive values replace a default; the unset marks, -1 here and 0 for the record size, do
  // not.
  if (remote.deadline_ms > 0) options.deadline_ms = remote.deadline_ms;
  if (remote.heartbeat_ms > 0) options.heartbeat_ms = remote.heartbeat_ms;
  if (remote.max_record_bytes > 0) options.max_record_bytes = remote.max_record_bytes;
  // Comes last, when the options already hold what the command line gave.
  zylruntime::FillRemoteOptionsFromEnvironment(options);
  return options;
}

std::string RemoteStatsLine(const zylruntime::RemoteStats& stats) {
  ZYL::Parameters counts;
  const std::pair<const char*, std::uint64_t> rows[] = {
      {"callsAccepted", stats.calls_accepted},
      {"callsRefused", stats.calls_refused},
      {"answers", stats.answers},
      {"lateAnswers", stats.late_answers},
      {"deadlines", stats.deadlines},
      {"gone", stats.gone},
      {"tooLarge", stats.too_large},
      {"partsSent", stats.parts_sent},
      {"partsReceived", stats.parts_received},
      {"assembliesDropped", stats.assemblies_dropped},
      {"notSent", stats.not_sent},
      {"pending", stats.pending},
      {"served", stats.served},
      {"busy", stats.busy},
      {"eventsDropped", stats.events_dropped},
      {"dropped", stats.dropped},
      {"asyncErrors", stats.async_errors},
      {"reconnects", stats.reconnects}};
  for (const auto& [name, value] : rows) counts.WriteUint64(name, value);
  ZYL::Parameters line;
  line.WriteParameters("remote", counts);
  return line.ExportToUtf8();
}

}  // namespace zylhost
