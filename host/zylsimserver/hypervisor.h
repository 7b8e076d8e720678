// The hypervisor side of zylsimserver: accepts kernel nodes on a loopback
// port, serves them the pool "ef_simulserverpool" and hands the workload
// messages sent to its servers to a WorkloadRunner. Everything runs on one
// io_context thread, which never waits for output: connections are served
// concurrently, each one's frames in order.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/zylsimserver/line_writer.h"
#include "host/zylsimserver/options.h"
#include "host/zylsimserver/workload.h"
#include "zyl/simul_pool.h"

namespace zylsim {

inline constexpr const char* kServerPool = ZYL::kSimulServerPool;
// Connections beyond this many are closed as soon as they are accepted.
inline constexpr std::size_t kMaxConnections = 256;
// A connection that completes no frame for this long is closed.
inline constexpr std::chrono::seconds kIdleLimit{60};

class Hypervisor {
 public:
  Hypervisor(asio::io_context& io, const Options& options, WorkloadRunner& runner,
             Console& console);
  Hypervisor(const Hypervisor&) = delete;
  Hypervisor& operator=(const Hypervisor&) = delete;
  ~Hypervisor();  // NOLINT(bugprone-exception-escape): a cancel throws on a failed reactor only

  // Listens on 127.0.0.1 at the options' port and starts accepting. False,
  // with the reason in `error`, when the port cannot be had.
  bool Listen(std::string& error);

  // Stops accepting and closes every connection.
  void Stop();

  // Queues the workload line, then runs the workload unless dry-running.
  // On the io_context's thread, for messages that came any way.
  void Deliver(std::uint64_t server, const std::string& text);

 private:
  class Connection;
  friend class Connection;

  void Accept();
  // The next round-robin listing of the pool's members: every server once,
  // starting one further on each time, so that clients taking the first
  // member spread over the servers.
  std::vector<std::uint64_t> ListMembers();
  bool IsMember(std::uint64_t id) const;

  asio::io_context& io_;
  const Options options_;
  WorkloadRunner& runner_;
  Console& console_;
  asio::ip::tcp::acceptor acceptor_;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections_;
  std::uint64_t next_connection_ = 1;
  std::uint64_t next_node_ = 1;
  std::uint64_t next_first_member_ = 0;
};

}  // namespace zylsim
