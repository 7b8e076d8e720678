// A hypervisor for the client-side tests, on 127.0.0.1: it records every
// frame its nodes send and answers as its mode says, one thread per
// connection. Also a loopback port on which nothing listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orchestration/simul.h"
#include "support/loopback.h"
#include "zylplatform/simul_frame.h"

namespace zyltest {

class FakeHypervisor {
 public:
  enum class Mode {
    kServe,         // launched, the pool {1, 2}, ack
    kSilent,        // accepts and reads, never answers
    kRefuseLaunch,  // an error for the launch
    kRefusePool,    // launched, then an error for the connect
  };

  explicit FakeHypervisor(Mode mode) : mode_(mode) {
    listener_ = zyltest::ListenOnLoopback(port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  FakeHypervisor(const FakeHypervisor&) = delete;
  FakeHypervisor& operator=(const FakeHypervisor&) = delete;

  ~FakeHypervisor() {
    stopping_.store(true);
    acceptor_.join();
    for (std::thread& talk : talks_) talk.join();
    close(listener_);
  }

  int port() const { return port_; }

  // The frames received so far, in order of arrival.
  std::vector<zylplatform::SimulFrame> Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // The texts of the "text" frames received so far.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& frame : Received()) {
      if (frame.type == zylplatform::SimulFrameType::kText) texts.push_back(frame.text);
    }
    return texts;
  }

  static int ClosedPort() { return zyltest::FreeLoopbackPort(); }

 private:
  // Waits for `fd` to be readable, looking at the stop flag every 20 ms.
  bool Readable(int fd) const {
    pollfd polled{fd, POLLIN, 0};
    while (!stopping_.load()) {
      if (poll(&polled, 1, 20) > 0) return true;
    }
    return false;
  }

  bool ReadExactly(int fd, std::string& bytes) const {
    for (std::size_t got = 0; got < bytes.size();) {
      if (!Readable(fd)) return false;
      const ssize_t n = recv(fd, bytes.data() + got, bytes.size() - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  void Accept() {
    while (Readable(listener_)) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection >= 0) talks_.emplace_back([this, connection] { Talk(connection); });
    }
  }

  void Talk(int connection) {
    std::string prefix(zylplatform::kSimulPrefixBytes, '\0');
    std::uint32_t length = 0;
    zylplatform::SimulFrame frame;
    while (ReadExactly(connection, prefix) && zylplatform::ParseSimulFrameLength(prefix, length)) {
      std::string payload(length, '\0');
      if (!ReadExactly(connection, payload) || !zylplatform::ParseSimulFrame(payload, frame)) break;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(frame);
      }
      if (mode_ == Mode::kSilent) continue;
      const std::string reply = zylplatform::EncodeSimulFrame(Reply(frame.type));
      send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    close(connection);
  }

  zylplatform::SimulFrame Reply(zylplatform::SimulFrameType request) const {
    using zylplatform::SimulFrameType;
    zylplatform::SimulFrame reply;
    const bool refused = (mode_ == Mode::kRefuseLaunch && request == SimulFrameType::kLaunch) ||
                         (mode_ == Mode::kRefusePool && request == SimulFrameType::kConnect);
    if (refused) {
      reply.type = SimulFrameType::kError;
      reply.text = "refused by the test";
    } else if (request == SimulFrameType::kLaunch) {
      reply.type = SimulFrameType::kLaunched;
      reply.id = 1;
    } else if (request == SimulFrameType::kConnect) {
      reply.type = SimulFrameType::kPool;
      reply.pool = ZYL::kSimulServerPool;
      reply.members = {1, 2};
    } else {
      reply.type = SimulFrameType::kAck;
    }
    return reply;
  }

  const Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> talks_;  // touched by the acceptor, then by the destructor after it ends
  mutable std::mutex mutex_;
  std::vector<zylplatform::SimulFrame> received_;
};

}  // namespace zyltest
