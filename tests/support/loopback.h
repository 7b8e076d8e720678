// Loopback sockets for the tests' own servers: listening on a free port of
// 127.0.0.1, and finding a port on which nothing listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zyltest {

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline sockaddr* AsSockaddr(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

// A socket listening on 127.0.0.1, on a port the system chose, put in `port`.
// Aborts the test program when there is none: no test can go on without it.
inline int ListenOnLoopback(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  if (listener < 0 || bind(listener, AsSockaddr(address), sizeof(address)) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, AsSockaddr(address), &length) != 0) {
    std::perror("loopback listener");
    std::abort();
  }
  port = ntohs(address.sin_port);
  return listener;
}

// A loopback port that was free a moment ago: nothing listens on it.
inline int FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  if (probe < 0 || bind(probe, AsSockaddr(address), sizeof(address)) != 0 ||
      getsockname(probe, AsSockaddr(address), &length) != 0) {
    std::perror("loopback port");
    std::abort();
  }
  close(probe);
  return ntohs(address.sin_port);
}

}  // namespace zyltest
