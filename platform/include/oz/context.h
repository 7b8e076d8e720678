// OZ::Context: where the kernel finds the hypervisor that launches nodes.
#pragma once

#include "VelUnicodeString.h"

namespace OZ {

// How the connection to the hypervisor is protected. This kernel speaks plain
// TCP only: a launcher on a context with any other value launches nothing.
enum Secured : int {
  NotSecured = 0,
};

// The hypervisor's host and port, as plain values. This kernel reaches
// hypervisors on this machine only: the host must be "localhost" or a loopback
// address ("127.0.0.1", "::1"), and the port within 1..65535; a launcher on
// any other context launches nothing.
class Context {
 public:
  Context(const VelUnicodeString& host, int port, Secured secured)
      : host_(host), port_(port), secured_(secured) {}

  const VelUnicodeString& GetHost() const { return host_; }
  int GetPort() const { return port_; }
  Secured GetSecured() const { return secured_; }

 private:
  VelUnicodeString host_;
  int port_;
  Secured secured_;
};

}  // namespace OZ
