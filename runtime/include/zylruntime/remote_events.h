// For hosts: what the network across hosts tells as it happens, for log
// lines, metrics and readiness. Every method may run on any thread (the
// NATS client's, a node's worker, the heartbeat loop), several at once, and
// must return quickly without calling back into the network.
#pragma once

#include <chrono>
#include <string>

#include "zylplatform/channel_sink.h"

namespace zylruntime {

// The connection to the NATS servers. `server` is the URL the connection
// reached (or last reached, when it is lost), without credentials.
struct LinkEvent {
  enum class Kind {
    kRetrying,      // no server reached yet at start; the connect is tried again
    kDisconnected,  // the connection to the servers dropped
    kReconnected,   // back, with its subscriptions
    kRefused,       // the server refused a subscription or a publish
    kSlowConsumer,  // the server or the client dropped messages for a slow reader
    kError,         // another asynchronous error
  };
  Kind kind;
  std::string server;
  std::string text;  // the client's or the server's words
};

// This process has joined: the servers confirmed its subscriptions and it
// asked every pool who is there.
struct JoinedEvent {
  std::string server;  // as in LinkEvent
  std::string server_id;
  std::string host;
  std::string incarnation;
  std::string cluster;
};

// One call from another host, as this host's node answered it (or refused
// it at once when busy).
struct ServedCall {
  const std::string& caller;  // "host/node" as the call names it
  const std::string& node;
  const std::string& pool;
  const std::string& function;
  int version;
  zylplatform::AnswerKind answer;
  long code;                // zylError: its code; else 0
  const std::string& text;  // zylError: its text; else empty
  // From a worker taking the call to its answer; zero when it never ran.
  std::chrono::steady_clock::duration processing;
  std::chrono::steady_clock::time_point received;
  int queued;  // the node's calls from other hosts queued and running, after this one
};

class RemoteEvents {
 public:
  virtual ~RemoteEvents() = default;
  virtual void OnJoined(const JoinedEvent& joined) { (void)joined; }
  virtual void OnLink(const LinkEvent& event) { (void)event; }
  virtual void OnServed(const ServedCall& call) { (void)call; }
  // A call from another host was let in to `node`: `queued` now.
  virtual void OnQueued(const std::string& node, int queued) {
    (void)node;
    (void)queued;
  }
  // A heartbeat of `pool` went out, naming `members` nodes of this host.
  virtual void OnHeartbeat(const std::string& pool, std::size_t members) {
    (void)pool;
    (void)members;
  }
};

}  // namespace zylruntime
