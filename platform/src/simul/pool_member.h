// What an id filled from a node's pool refers to: a member of a pool the
// node joined, reached through the node's session.
#pragma once

#include <cstdint>
#include <memory>

#include "oz/node_id.h"
#include "simul/hypervisor_session.h"

namespace OZ::internal {

class PoolMember final : public NodeRef {
 public:
  PoolMember(std::weak_ptr<HypervisorSession> session, std::uint64_t id)
      : session_(std::move(session)), id_(id) {}

  // Running while the node that joined the pool is still connected.
  long Status() const override {
    const std::shared_ptr<HypervisorSession> session = session_.lock();
    return session && session->IsOpen() ? kNodeRunning : kNodeStopping;
  }

  bool IsReachedThrough(const HypervisorSession* session) const {
    return session_.lock().get() == session;
  }
  std::uint64_t GetId() const { return id_; }

 private:
  // Weak: an id may outlive the node whose pool filled it.
  const std::weak_ptr<HypervisorSession> session_;
  const std::uint64_t id_;
};

}  // namespace OZ::internal
