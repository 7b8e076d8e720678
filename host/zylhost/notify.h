// The service manager's readiness protocol (Type=notify): one datagram of
// "NAME=VALUE" lines to the unix socket named in $NOTIFY_SOCKET, a path or,
// starting with '@', a name in the abstract namespace. Written here rather
// than through libsystemd: the protocol is one sendto, and zylhost then
// loads no library of the service manager's on every run.
#pragma once

#include <string>

namespace zylhost {

class Notifier {
 public:
  // The socket of `socket_name` ($NOTIFY_SOCKET); empty: nobody listens,
  // and Send does nothing.
  explicit Notifier(std::string socket_name);
  // From the environment.
  Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  bool active() const { return !name_.empty(); }

  // Sends `state` ("READY=1\nSTATUS=…"); false with `error` set when the
  // datagram could not go. Thread-compatible: one sender at a time.
  bool Send(const std::string& state, std::string* error);

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace zylhost
