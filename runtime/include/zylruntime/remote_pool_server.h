// For a process whose pool members are not module nodes (the simulation
// servers): it announces them on the NATS servers the way a host announces
// its nodes, heartbeats and discovery, and hands each message sent to one of
// them to its handler, then acknowledges it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zylruntime/remote_options.h"

namespace zylruntime {

class RemotePoolServer {
 public:
  // Hears the member a message was sent to and the message's record text,
  // on a delivery thread of the connection; it must not wait.
  using Handler = std::function<void(const std::string& member, const std::string& text)>;

  // Connects, takes the calls to `members` of `pool` and announces them;
  // null with `error` set when the servers cannot be reached or a
  // subscription is refused.
  static std::unique_ptr<RemotePoolServer> Start(const RemoteOptions& options,
                                                 const std::string& pool,
                                                 std::vector<std::string> members, Handler handler,
                                                 std::string* error);
  virtual ~RemotePoolServer() = default;

  // A last heartbeat that shows the members stopped, then a drain. Idempotent.
  virtual void Stop() = 0;

  // The host name the members are announced under.
  virtual const std::string& host() const = 0;
};

}  // namespace zylruntime
