// OZ::NodesLauncher: a launch is a connection to the hypervisor and its
// "launch" request; the launcher owns what it launched.
#include "oz/nodes_launcher.h"

#include <memory>

#include "oz/kernel_node.h"
#include "simul/hypervisor_session.h"

namespace OZ {

NodesLauncher::NodesLauncher(const Context& context) : context_(context) {}

NodesLauncher::~NodesLauncher() {
  for (auto node = launched_.rbegin(); node != launched_.rend(); ++node) {
    (*node)->session_->Close();
    delete *node;
  }
}

bool NodesLauncher::Launch(Node* node) {
  if (node == nullptr || node->session_ != nullptr) return false;
  // Owned from here on: a node that cannot be launched is released at once.
  std::unique_ptr<Node> owned(node);
  std::shared_ptr<internal::HypervisorSession> session =
      internal::HypervisorSession::Open(context_);
  if (session == nullptr) return false;
  // A remote registers no node: its members are reached by label.
  if (!session->remote()) {
    zylplatform::SimulFrame request;
    request.type = zylplatform::SimulFrameType::kLaunch;
    request.node = node->GetName().Utf8();
    zylplatform::SimulFrame reply;
    if (session->Exchange(request, reply, internal::HypervisorSession::kReplyTimeout) != 0 ||
        reply.type != zylplatform::SimulFrameType::kLaunched) {
      return false;
    }
  }
  owned->session_ = std::move(session);
  launched_.reserve(launched_.size() + 1);
  launched_.push_back(owned.release());
  return true;
}

}  // namespace OZ
