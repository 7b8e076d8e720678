// For hosts: how a network joins the NATS servers on which its pools span
// several processes and hosts, and what it counts there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zylruntime {

class RemoteEvents;  // remote_events.h

// The longest host, pool, node or cluster name on the network across hosts,
// in bytes. Names travel in subjects, which the servers bound: a network
// refuses to start with a longer host or cluster name, refuses to add a node
// with a longer name or pool, and ignores heartbeats that hold one.
inline constexpr std::size_t kMaxRemoteNameBytes = 128;

struct RemoteOptions {
  std::vector<std::string> urls;  // nats://host:port, tried in turn
  std::string cluster = "zc";     // subjects of other clusters are never seen
  std::string host;               // this host's name; empty: the machine's
  bool serve = true;              // this host's nodes answer calls from other hosts

  // Credentials and TLS: paths of files, never the secrets themselves.
  std::string user_file;   // one line "user:password"
  std::string creds_file;  // a chained credentials file
  std::string nkey_seed_file;
  std::string nkey_public;  // the public key that goes with the seed
  std::string tls_ca;
  std::string tls_cert;
  std::string tls_key;

  int heartbeat_ms = 250;  // one heartbeat per host (all its pools) per period
  int expiry_beats = 3;    // a host unheard for this many periods is suspect
  // A suspect host leaves Select at once, but keeps the calls it holds: they
  // are failed (zylError 6) only once the server says nobody listens on its
  // subjects any more, or after this long suspect.
  int suspect_grace_ms = 10000;
  int deadline_ms = 60000;                      // the backstop for lost messages
  std::map<std::string, int> pool_deadline_ms;  // per pool, over deadline_ms
  int max_queued_per_node = 10000;              // admission limit: past it, zylError 9
  // A caller that has said it waits, and then is unheard this long, is gone:
  // its queued calls here are dropped (zylError 11) and its running ones
  // interrupted. Longer than any pause a caller should survive.
  int caller_expiry_ms = 5000;
  // Events a host's own call may send before its answer; the server lets
  // 1 + this many + the parts of the largest answer through (allow_responses:
  // {max: 166} at max_payload 1 MiB). Past it, events are dropped and
  // counted, and the answer still goes.
  int max_events_per_host_call = 100;
  // The largest record text (inputs or answer) sent or put back together
  // from parts; past it, zylError 7. What is being put back together at once
  // is bounded by twice this.
  std::size_t max_record_bytes = std::size_t{64} << 20U;
  int reconnect_buffer_bytes = 8 * 1024 * 1024;
  // The connect and the opening exchange of each attempt; a failed first
  // connect (no server reached, a slow or lossy link) is tried again, with a
  // growing pause, for connect_retry_ms before the start gives up.
  int connect_timeout_ms = 5000;
  int connect_retry_ms = 10000;
  int ping_interval_ms = 1000;  // a cut-off connection shows in ~2 pings
  int max_pings_out = 2;
  int drain_ms = 2000;  // how long a stop lets answers go out

  // Hears of the link, the calls served and the heartbeats as they happen;
  // none: nobody listens. Shared by every copy of the options.
  std::shared_ptr<RemoteEvents> events;
};

// Fills the credential and TLS paths left empty from the environment
// (ZYL_NATS_USER_FILE, ZYL_NATS_CREDS, ZYL_NATS_NKEY_SEED, ZYL_NATS_NKEY,
// ZYL_NATS_TLS_CA, ZYL_NATS_TLS_CERT, ZYL_NATS_TLS_KEY); then, with no
// credential at all, the creds file from NATS_CREDS, as the NATS tools read it.
void FillRemoteOptionsFromEnvironment(RemoteOptions& options);

// How a start's error begins when no NATS server was reached in the time a
// start tries (rather than one refusing it: credentials, TLS, permissions),
// so that hosts can exit with a status of its own then.
inline constexpr char kNoServerReached[] = "no NATS server reached";
bool IsNoServerReached(const std::string& error);

// Why `url` is no server address the network can use, or none: only
// nats://HOST[:PORT] and tls://HOST[:PORT] are (the client has no websockets).
std::optional<std::string> UnusableNatsUrl(const std::string& url);

// What the remote side of a network has counted since it started.
struct RemoteStats {
  std::uint64_t calls_accepted = 0;
  std::uint64_t calls_refused = 0;   // no member named: no continuation
  std::uint64_t answers = 0;         // answers that found their call
  std::uint64_t late_answers = 0;    // found no call: late or duplicate, dropped
  std::uint64_t forged_answers = 0;  // on the inbox without their call's token: dropped
  std::uint64_t deadlines = 0;       // answered zylError 5
  std::uint64_t gone = 0;            // answered zylError 6
  std::uint64_t too_large = 0;       // answered zylError 7 on the caller's side
  std::uint64_t parts_sent = 0;      // messages that carried a record in parts
  std::uint64_t parts_received = 0;
  std::uint64_t assemblies_dropped = 0;  // refused, broken, expired or settled before whole
  std::uint64_t not_sent = 0;            // answered zylError 10: publish refused, or shut down
  std::uint64_t cancels_sent = 0;        // calls given up (deadline, interrupted, shut down)
  std::uint64_t probes_sent = 0;         // is anybody there? asked of suspect hosts
  std::uint64_t hosts_suspected = 0;     // times a host went unheard past its expiry
  std::uint64_t pending = 0;             // calls waiting for their answer now
  std::uint64_t served = 0;              // calls this host's nodes received
  std::uint64_t busy = 0;                // of them, answered zylError 9
  std::uint64_t cancelled = 0;           // of them, given up by their caller or its silence
  std::uint64_t not_started = 0;         // of them, answered 5 or 11 instead of run
  std::uint64_t waiting_callers = 0;     // caller inboxes with calls here that say they wait, now
  std::uint64_t events_dropped = 0;      // events of host calls past max_events_per_host_call
  std::uint64_t foreign_replies = 0;     // of them, with a reply subject no caller's inbox: dropped
  std::uint64_t bad_heartbeats = 0;      // not whole, out of bounds, or an answer: ignored
  std::uint64_t who_asks = 0;            // discovery questions heard
  std::uint64_t who_unanswered = 0;      // of them, within a heartbeat of the last answer
  std::uint64_t dropped = 0;             // messages the client's pending limits dropped
  std::uint64_t async_errors = 0;        // slow consumer, permission violations
  std::uint64_t reconnects = 0;
};

}  // namespace zylruntime
