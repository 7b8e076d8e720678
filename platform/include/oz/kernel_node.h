// OZ::Node: a node of the kernel, launched through an OZ::NodesLauncher, that
// joins pools of other nodes and sends them messages.
#pragma once

#include <memory>

#include "VelUnicodeString.h"
#include "oz/message.h"
#include "oz/node_events.h"
#include "oz/node_id.h"
#include "oz/options.h"

namespace OZ {

class NodePool;

namespace internal {
class HypervisorSession;
}  // namespace internal

// Failure statuses of a node's operations; every one is negative.
inline constexpr long kNodeNotLaunched = -1;     // never launched, or its launch failed
inline constexpr long kHypervisorLost = -2;      // the connection failed or was closed
inline constexpr long kHypervisorTimedOut = -3;  // no reply within the bound
inline constexpr long kHypervisorRefused = -4;   // the hypervisor answered an error
inline constexpr long kNotAPoolMember = -5;      // an id that no pool of this node filled
inline constexpr long kMessageTooLarge = -6;     // more than the protocol carries in a frame

// Derive from it and override the events to handle. The base operations
// handle nothing: they return 0 or false. One thread at a time may use a
// node; different nodes are independent.
class Node {
 public:
  explicit Node(const VelUnicodeString& name);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const VelUnicodeString& GetName() const { return name_; }

  // Events, in the kernel's slot order.
  virtual long OnBinary(const Binary& binary, Channel& channel);
  virtual long OnText(const VelUnicodeString& text, Channel& channel);
  virtual long OnText(const StringView& text, Channel& channel);
  virtual void OnHypervisorConnect();
  virtual void OnHypervisorDisconnect();
  virtual void OnHypervisorStopping(const StoppingInfos& infos);
  virtual long OnNodeConnect(const ChannelId& id, const ChannelInfos& infos);
  virtual void OnNodeDisconnect(const ChannelId& id);
  virtual void OnNodeStopping(const ChannelId& id, const StoppingInfos& infos);
  virtual bool OnSubscribe(const StringView& topic);
  virtual void OnSoftMemoryLimitReached(const MessageSoftMemoryLimitReached& limit);
  // Last slot. The kernel deletes launched nodes through it.
  virtual ~Node();

  // Joins `pool` (narrow UTF-8 text) through the hypervisor. 0: `members`
  // holds exactly the pool's members as the hypervisor lists them, its former
  // content dropped. Negative (the k* statuses above): `members` untouched.
  // Bounded in time: it never blocks for more than about two seconds.
  long Connect(const char* pool, NodePool& members);

  // Sends the text of `message` to the node `to`, which a Connect of this
  // node filled in. 0 once the hypervisor took the message, with its own
  // copy; negative otherwise. Waits at most the options' time-out.
  long SendText(const NodeId& to, const Message& message, const SendOptions& options);

 private:
  friend class NodesLauncher;

  VelUnicodeString name_;
  // Set by a successful launch; shared with the ids this node fills in, so
  // that they can tell whether the node is still connected.
  std::shared_ptr<internal::HypervisorSession> session_;
};

}  // namespace OZ
