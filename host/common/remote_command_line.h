// The NATS options of zylhost and zylsimserver, which put their pools on NATS
// servers so that they span hosts, and how they become the runtime's remote options.
#pragma once

#include <cstddef>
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

// Whether `name` is one of the options ApplyRemoteOption takes.
bool IsRemoteOption(const std::string& name);

// Stores `value` of the option `name` (one of --nats, --cluster, --host,
// --user-file, --creds, --nkey-seed, --tls-ca, --tls-cert, --tls-key,
// --remote-deadline, --heartbeat, --max-record); the reason when the value
// is unusable.
std::optional<std::string> ApplyRemoteOption(const std::string& name, const std::string& value,
                                             RemoteCommandLine& remote);

// The runtime's options for `remote`, with what the environment holds for
// the credentials not given; `serve` when this process's nodes answer others.
zylruntime::RemoteOptions ToRemoteOptions(const RemoteCommandLine& remote, bool serve);

// One JSON line of what the network across hosts counted, for --trace:
// {"remote":{"callsAccepted":…,"pending":…,…}}.
std::string RemoteStatsLine(const zylruntime::RemoteStats& stats);

}  // namespace zylhost
