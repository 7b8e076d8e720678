// For a process whose pool members are not module nodes (the simulation
// servers): it announces them on the NATS servers the way a host announces
// its nodes, heartbeats and discovery, and hands each message sent to one of
// them to its handler, then acknowledges it. Its members have one function.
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

  struct Pool {
    std::string name;
    std::vector<std::string> members;
    std::string function;  // what the members answer, in `version`; others get zylError 1
    int version = 1;
  };

  // Connects, takes the calls to the members of `pool` and announces them;
  // null with `error` set when the servers cannot be reached or a
  // subscription is refused.
  static std::unique_ptr<RemotePoolServer> Start(const RemoteOptions& options, Pool pool,
                                                 Handler handler, std::string* error);
  virtual ~RemotePoolServer() = default;

  // A last heartbeat that shows the members stopped, then a drain. Idempotent.
  virtual void Stop() = 0;

  // The host name the members are announced under.
  virtual const std::string& host() const = 0;
};

}  // namespace zylruntime
