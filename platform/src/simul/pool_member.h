// What an id filled from a node's pool refers to: a member of a pool the
// node joined, reached through the node's session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "oz/node_id.h"
#include "simul/hypervisor_session.h"

namespace OZ::internal {

class PoolMember final : public NodeRef {
 public:
  PoolMember(std::weak_ptr<HypervisorSession> session, std::uint64_t id)
      : session_(std::move(session)), id_(id) {}
  // A member the session's remote knows by `label`.
  PoolMember(std::weak_ptr<HypervisorSession> session, std::string label)
      : session_(std::move(session)), id_(0), label_(std::move(label)) {}

  // Running while the node that joined the pool is still connected.
  long Status() const override {
    const std::shared_ptr<HypervisorSession> session = session_.lock();
    return session && session->IsOpen() ? kNodeRunning : kNodeStopping;
  }

  bool IsReachedThrough(const HypervisorSession* session) const {
    return session_.lock().get() == session;
  }
  std::uint64_t GetId() const { return id_; }
  const std::string& GetLabel() const { return label_; }

 private:
  // Weak: an id may outlive the node whose pool filled it.
  const std::weak_ptr<HypervisorSession> session_;
  const std::uint64_t id_;
  const std::string label_;  // on a remote only
};

}  // namespace OZ::internal
