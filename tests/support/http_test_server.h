// A small HTTP/1.1 server on 127.0.0.1 for the HTTP tests: one thread, one
// connection at a time, each answered from a fixed table of paths. The path
// "/silent" reads the request and never answers, until the server stops.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace zyltest {

struct HttpRoute {
  int status = 200;
  std::string body;
  std::string headers;  // extra header lines, each ending in "\r\n"
};

class HttpTestServer {
 public:
  explicit HttpTestServer(std::map<std::string, HttpRoute> routes) : routes_(std::move(routes)) {
    listener_ = zyltest::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  ~HttpTestServer() {
    shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    close(listener_);
    for (int held : silent_) close(held);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A loopback port on which nothing listens, as far as anyone can tell.
  static int ClosedPort() { return zyltest::FreeLoopbackPort(); }

 private:
  void Serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      Answer(connection, ReadPath(connection));
    }
  }

  // The path of the request line, once the whole head has arrived.
  static std::string ReadPath(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
  }

  void Answer(int connection, const std::string& path) {
    if (path == "/silent") {
      silent_.push_back(connection);
      return;
    }
    const auto found = routes_.find(path);
    const HttpRoute route =
        found == routes_.end() ? HttpRoute{404, "no such path", ""} : found->second;
    const std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " Test\r\n" +
                              "Content-Length: " + std::to_string(route.body.size()) + "\r\n" +
                              "Connection: close\r\n" + route.headers + "\r\n" + route.body;
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t wrote =
          send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    close(connection);
  }

  const std::map<std::string, HttpRoute> routes_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> silent_;  // touched by the serving thread only, until it ends
  std::thread thread_;
};

}  // namespace zyltest
