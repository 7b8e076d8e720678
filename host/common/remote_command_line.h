// The NATS options of zylhost and zylsimserver, which put their pools on NATS
// servers so that they span hosts, and how they become the runtime's remote options.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zylruntime/remote_options.h"

namespace zylhost {

struct RemoteCommandLine {
  std::vector<std::string> urls;  // empty: the in-process network alone
  std::string cluster;
  std::string host;
  // Paths of credential and TLS files; the secrets never pass the command line.
  std::string user_file;
  std::string creds_file;
  std::string nkey_seed_file;
  std::string tls_ca;
  std::string tls_cert;
  std::string tls_key;
  int deadline_ms = -1;              // -1: the runtime's default
  int heartbeat_ms = -1;             // -1: the runtime's default
  std::size_t max_record_bytes = 0;  // 0: the runtime's default
};

// The exit status of zylhost and zylsimserver when no NATS server is reached
// at the start: sysexits' EX_UNAVAILABLE, apart from a usage error's 2.
inline constexpr int kNoServerStatus = 69;

// The value of one environment variable, none when it is unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
// The process's environment, read when asked.
Environment ProcessEnvironment();

// Whether `name` is one of the options ApplyRemoteOption takes.
bool IsRemoteOption(const std::string& name);

// Stores `value` of the option `name` (one of --nats, --cluster, --host,
// --user-file, --creds, --nkey-seed, --tls-ca, --tls-cert, --tls-key,
// --remote-deadline, --heartbeat, --max-record); the reason when the value
// is unusable.
std::optional<std::string> ApplyRemoteOption(const std::string& name, const std::string& value,
                                             RemoteCommandLine& remote);

// Takes the servers from NATS_URL (URL[,URL...], as the NATS tools read it)
// when `remote` has none: a --nats given wins over it, and an empty NATS_URL
// counts as unset. The reason when its value is unusable.
std::optional<std::string> ApplyRemoteEnvironment(RemoteCommandLine& remote,
                                                  const Environment& environment);

// Why `host` cannot be a --host: empty, over the runtime's name bound, or
// with a '/' (which ends the host in "host/node"), a blank (which splits a
// unit's or a shell's words) or a control character; none when it can.
std::optional<std::string> UnusableHostName(const std::string& host);

// The runtime's options for `remote`, with what the environment holds for
// the credentials not given; `serve` when this process's nodes answer others.
zylruntime::RemoteOptions ToRemoteOptions(const RemoteCommandLine& remote, bool serve);

// One JSON line of what the network across hosts counted, for --trace:
// {"remote":{"callsAccepted":…,"pending":…,…}}.
std::string RemoteStatsLine(const zylruntime::RemoteStats& stats);

}  // namespace zylhost
