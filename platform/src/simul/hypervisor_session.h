// The connection of one launched kernel node to its hypervisor: framed
// request and reply, every step bounded in time.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "oz/context.h"
#include "zylplatform/simul_frame.h"
#include "zylplatform/simul_remote.h"

namespace OZ::internal {

class HypervisorSession {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kConnectTimeout{1000};
  static constexpr std::chrono::milliseconds kReplyTimeout{1000};

  // A session connected to the hypervisor of `context` within
  // kConnectTimeout; null when the context names no loopback hypervisor, the
  // connection is refused or it does not come in time. With a simulation
  // remote installed, a session on it instead, whatever the context.
  static std::shared_ptr<HypervisorSession> Open(const Context& context);

  HypervisorSession(const HypervisorSession&) = delete;
  HypervisorSession& operator=(const HypervisorSession&) = delete;

  // Sends `request` and reads the one reply within `timeout`. 0 with `reply`
  // filled; kHypervisorRefused for an error reply (its reason in `reply`);
  // kHypervisorTimedOut or kHypervisorLost otherwise, and the session is
  // closed then, since the stream can no longer be trusted. Not synchronised.
  long Exchange(const zylplatform::SimulFrame& request, zylplatform::SimulFrame& reply,
                std::chrono::milliseconds timeout);

  // Whether the connection still stands; any thread.
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

  void Close();

  // The remote the session goes through; null on loopback.
  const std::shared_ptr<zylplatform::SimulRemote>& remote() const { return remote_; }

 private:
  HypervisorSession() : socket_(io_) {}

  // Starts one asynchronous operation with `start(handler)` and runs it until
  // it completes or `deadline` passes; then the socket is closed and the
  // operation's cancellation run to its end, so nothing outlives the call.
  template <class Start>
  asio::error_code RunUntil(Clock::time_point deadline, Start start);

  // Closes the session after a failure and says which failure it was.
  long Fail(const asio::error_code& error);

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::atomic<bool> open_{false};
  std::shared_ptr<zylplatform::SimulRemote> remote_;
};

}  // namespace OZ::internal
