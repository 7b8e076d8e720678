// What a selection fills an id with for a node on another host: where its
// calls go and whether it is live, as that host's heartbeats tell.
#pragma once

#include <atomic>
#include <string>

#include "oz/node_id.h"

namespace zylruntime::remote {

class RemoteNodeRef final : public OZ::NodeRef {
 public:
  static constexpr long kLive = 1;
  static constexpr long kGone = 2;  // stopped, lost, or an old incarnation

  RemoteNodeRef(std::string host, std::string incarnation, std::string node, std::string pool,
                std::string call_subject, int deadline_ms)
      : host_(std::move(host)),
        incarnation_(std::move(incarnation)),
        node_(std::move(node)),
        pool_(std::move(pool)),
        label_(host_ + "/" + node_),
        call_subject_(std::move(call_subject)),
        deadline_ms_(deadline_ms) {}

  long Status() const override { return status_.load(std::memory_order_acquire); }
  bool IsLive() const { return Status() == kLive; }
  // Live and heard lately: what Select may choose. A suspect node (its host
  // unheard past its expiry) keeps the calls it holds, and takes those
  // made on ids selected before; it is selected again once heard.
  bool IsSelectable() const { return IsLive() && !suspect_.load(std::memory_order_acquire); }
  void SetSuspect(bool suspect) { suspect_.store(suspect, std::memory_order_release); }
  // A node once gone never comes back: its host's next incarnation has refs
  // of its own.
  void SetGone() { status_.store(kGone, std::memory_order_release); }

  const std::string& host() const { return host_; }
  const std::string& incarnation() const { return incarnation_; }
  const std::string& node() const { return node_; }
  const std::string& pool() const { return pool_; }
  const std::string& label() const { return label_; }  // "host/node"
  const std::string& call_subject() const { return call_subject_; }
  int deadline_ms() const { return deadline_ms_; }

 private:
  const std::string host_;
  const std::string incarnation_;
  const std::string node_;
  const std::string pool_;
  const std::string label_;
  const std::string call_subject_;
  const int deadline_ms_;
  std::atomic<long> status_{kLive};
  std::atomic<bool> suspect_{false};
};

}  // namespace zylruntime::remote
