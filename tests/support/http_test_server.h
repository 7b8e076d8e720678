// A small HTTP/1.1 server on 127.0.0.1 for the HTTP tests: one thread, one
// connection at a time, each answered from a table of paths. The path
// "/silent" reads the request and never answers, until the server stops.
// What is no HTTP request (a TLS handshake, say) is answered 400 at once, as
// web servers do.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback.h"

namespace zyltest {

struct HttpRoute {
  HttpRoute() = default;
  HttpRoute(int status, std::string body, std::string headers = "", std::size_t repeat = 1)
      : status(status), body(std::move(body)), headers(std::move(headers)), repeat(repeat) {}
  // A reply sent exactly as given, status line and head included.
  static HttpRoute Raw(std::string reply) {
    HttpRoute route;
    route.raw = std::move(reply);
    return route;
  }

  int status = 200;
  std::string body;
  std::string headers;     // extra header lines, each ending in "\r\n"
  std::size_t repeat = 1;  // the body is sent this many times over
  std::string raw;         // when not empty: the whole reply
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

  // Adds or replaces the route of `path`, for the requests that follow.
  void SetRoute(const std::string& path, HttpRoute route) {
    const std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(route);
  }

  // Closes the connections "/silent" holds: their requests end without a reply.
  void ReleaseSilent() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int held : silent_) close(held);
    silent_.clear();
  }

  // The head of the last request, its request line included.
  std::string LastHead() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return last_head_;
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
      const std::string head = ReadHead(connection);
      if (head.empty()) {
        Send(connection, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        close(connection);
        continue;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        last_head_ = head;
      }
      const std::size_t start = head.find(' ') + 1;
      Answer(connection, head.substr(start, head.find(' ', start) - start));
    }
  }

  // The request's head once it has arrived whole; empty when what came
  // does not start as a request line does.
  static std::string ReadHead(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
      if (head[0] < 'A' || head[0] > 'Z') return "";
    }
    return head;
  }

  void Answer(int connection, const std::string& path) {
    HttpRoute route{404, "no such path", ""};
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (path == "/silent") {
        silent_.push_back(connection);
        return;
      }
      if (const auto found = routes_.find(path); found != routes_.end()) route = found->second;
    }
    if (!route.raw.empty()) {
      Send(connection, route.raw);
    } else {
      const std::string head =
          "HTTP/1.1 " + std::to_string(route.status) + " Test\r\n" +
          "Content-Length: " + std::to_string(route.body.size() * route.repeat) + "\r\n" +
          "Connection: close\r\n" + route.headers + "\r\n";
      bool sent = Send(connection, head);
      for (std::size_t i = 0; sent && i < route.repeat; ++i) sent = Send(connection, route.body);
    }
    close(connection);
  }

  // False once the client has gone.
  static bool Send(int connection, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t wrote =
          send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      sent += static_cast<std::size_t>(wrote);
    }
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, HttpRoute> routes_;  // guarded by mutex_
  std::vector<int> silent_;                  // guarded by mutex_
  std::string last_head_;                    // guarded by mutex_
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zyltest
