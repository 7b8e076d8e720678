// OZ::Node: the base event operations, which handle nothing, and the
// requests a launched node makes of its hypervisor.
#include "oz/kernel_node.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "oz/node_pool.h"
#include "simul/hypervisor_session.h"
#include "simul/pool_member.h"

namespace OZ {

using zylplatform::SimulFrame;
using zylplatform::SimulFrameType;

// Supplies do-nothing event handlers and two requests, joining a pool and sending text to one of
// its members. Both need the session that a successful launch stores in the node. Connect ties
// each id it fills to that session, and SendText takes only ids tied to the same one, so a pool
// must be joined before its members can be addressed. With a remote the requests go straight to
// it; otherwise they are framed exchanges, and a reply of the wrong type closes the session.
Node::Node(const VelUnicodeString& name) : name_(name) {}

Node::~Node() = default;

long Node::OnBinary(const Binary&, Channel&) { return 0; }
long Node::OnText(const VelUnicodeString&, Channel&) { return 0; }
long Node::OnText(const StringView&, Channel&) { return 0; }
void Node::OnHypervisorConnect() {}
void Node::OnHypervisorDisconnect() {}
void Node::OnHypervisorStopping(const StoppingInfos&) {}
long Node::OnNodeConnect(const ChannelId&, const ChannelInfos&) { return 0; }
void Node::OnNodeDisconnect(const ChannelId&) {}
void Node::OnNodeStopping(const ChannelId&, const StoppingInfos&) {}
bool Node::OnSubscribe(const StringView&) { return false; }
void Node::OnSoftMemoryLimitReached(const MessageSoftMemoryLimitReached&) {}

long Node::Connect(const char* pool, NodePool& members) {
  if (session_ == nullptr) return kNodeNotLaunched;
  // Must come before the name is turned into a std::string, which may not be built from null.
  if (pool == nullptr) return kHypervisorRefused;
  if (const auto& remote = session_->remote()) {
    // No live member leaves the pool empty: Select then finds none.
    std::vector<std::string> labels = remote->LiveMembers(pool);
    std::vector<NodeId> ids(labels.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ids[i].Fill(std::make_shared<internal::PoolMember>(session_, std::move(labels[i])));
    }
    // Replaces the previous members and restarts the round robin at the first. The error returns
    // leave the pool as it was.
    members.Assign(std::move(ids));
    return 0;
  }
  SimulFrame request;
  request.type = SimulFrameType::kConnect;
  request.pool = pool;
  SimulFrame reply;
  const long status =
      session_->Exchange(request, reply, internal::HypervisorSession::kReplyTimeout);
  if (status != 0) return status;
  // The reply has to echo the requested pool name; anything else means request and reply are out
  // of step, so the session is given up.
  if (reply.type != SimulFrameType::kPool || reply.pool != request.pool) {
    session_->Close();
    return kHypervisorLost;
  }
  std::vector<NodeId> ids(reply.members.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ids[i].Fill(std::make_shared<internal::PoolMember>(session_, reply.members[i]));
  }
  members.Assign(std::move(ids));
  return 0;
}

long Node::SendText(const NodeId& to, const Message& message, const SendOptions& options) {
  if (session_ == nullptr) return kNodeNotLaunched;
  const auto* member = dynamic_cast<const internal::PoolMember*>(to.GetRef().get());
  // The cast gives null for an empty reference or another kind of id. The second test turns away
  // members that were joined through another node's session.
  if (member == nullptr || !member->IsReachedThrough(session_.get())) return kNotAPoolMember;
  const std::chrono::milliseconds timeout(options.GetTimeoutMilliseconds());
  if (const auto& remote = session_->remote()) {
    return remote->Send(member->GetLabel(), message.GetText().Utf8(), timeout);
  }
  SimulFrame request;
  request.type = SimulFrameType::kText;
  request.id = member->GetId();
  request.text = message.GetText().Utf8();
  // The limit applies to the encoded payload, which JSON escaping and the other members make
  // longer than the text. Testing before the exchange means an oversized message costs nothing but
  // the encoding and leaves the session open.
  if (zylplatform::EncodeSimulFrame(request).size() >
      zylplatform::kSimulPrefixBytes + zylplatform::kMaxSimulPayloadBytes) {
    return kMessageTooLarge;
  }
  SimulFrame reply;
  const long status = session_->Exchange(request, reply, timeout);
  if (status != 0) return status;
  if (reply.type != SimulFrameType::kAck) {
    session_->Close();
    return kHypervisorLost;
  }
  return 0;
}

}  // namespace OZ
