// The simulation client's way across hosts: the members of a pool as this
// process's remote directory sees them, and a workload sent to one as a
// remote call whose answer is its acknowledgement.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <shared_mutex>
#include <string>
#include <vector>

#include "remote/remote_calls.h"
#include "remote/remote_directory.h"
#include "zylplatform/simul_remote.h"

namespace zylruntime::remote {

class SimulClient final : public zylplatform::SimulRemote {
 public:
  // `caller` is "host/node" for the callee's trace; `pools` and `calls`
  // serve until Detach.
  SimulClient(RemoteDirectory& pools, RemoteCalls& calls, std::string caller);

  std::vector<std::string> LiveMembers(const std::string& pool) override;
  // Negative also when `text` is not a record, the member is not live or the
  // network is gone.
  long Send(const std::string& label, const std::string& text,
            std::chrono::milliseconds timeout) override;

  // From here on every send is refused; waits for the sends under way to
  // have made their calls.
  void Detach();

 private:
  std::shared_mutex mutex_;
  RemoteDirectory* pools_;  // guarded by mutex_; null once detached
  RemoteCalls* calls_;      // guarded by mutex_
  const std::string caller_;
  // Where the next listing starts: random at first, since every process that
  // makes one call alone would otherwise load the same member.
  std::atomic<std::size_t> next_first_;
};

}  // namespace zylruntime::remote
