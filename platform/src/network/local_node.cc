// A node running calls on the caller's thread.
#include "network/local_node.h"

#include "zyl/function_interface.h"

namespace zylplatform {

// Runs the functions of one module as plain calls on the caller's thread. The constructor makes
// the pool data and then the function objects, each of which is handed this node and can reach
// that data through GetPoolData; the destructor undoes both in reverse. Invoke finds an object by
// name and version and gives it a channel over the sink.
LocalNode::LocalNode(const ModuleLibrary& library, const std::vector<FunctionName>& functions,
                     std::string name, std::string pool)
    : library_(library),
      pool_(std::move(pool)),
      handle_(std::make_shared<NodeHandle>(std::move(name))) {
  pool_data_ = library_.create_pool_data()();
  for (const FunctionName& function : functions) {
    ModuleLibrary::Factory factory = nullptr;
    ModuleLibrary::Deleter deleter = nullptr;
    // A function the library does not have is skipped and the node still comes up; Invoke answers
    // -1 for it later.
    if (!library_.FindFunction(function.name, function.version, &factory, &deleter)) continue;
    functions_.emplace(std::make_pair(function.name, function.version),
                       Function{factory(this), deleter});
  }
}

LocalNode::~LocalNode() {
  // Ids filled by SelectMyself share the handle and can outlive the node, so they read kStopping
  // from here on.
  handle_->SetStatus(NodeHandle::kStopping);
  for (auto& [key, function] : functions_) function.deleter(function.object);
  functions_.clear();
  library_.delete_pool_data()(pool_data_);
}

long LocalNode::Invoke(const std::string& function, int version, const ZYL::Parameters& inputs,
                       std::shared_ptr<ChannelSink> sink) {
  const auto found = functions_.find({function, version});
  if (found == functions_.end()) return -1;
  ZYL::Channel channel = MakeChannel(std::move(sink));
  return found->second.object->OnCall(inputs, channel);
}

void* LocalNode::GetPoolData(const VelUnicodeString& key) const {
  // The module's own name is the one key that finds the data; another gets null.
  return key.Utf8() == library_.name() ? pool_data_ : nullptr;
}

ZYL::Parameters LocalNode::CreateParameters() const { return ZYL::Parameters(); }

long LocalNode::Select(const VelUnicodeString&, OZ::NodeId&, const OZ::Criterion&) { return -1; }

long LocalNode::SelectMyself(OZ::NodeId& id, const OZ::SelectOptions&) {
  id.Fill(handle_);
  return 0;
}

long LocalNode::Call(const OZ::NodeId&, const VelUnicodeString&, int, const ZYL::Parameters&,
                     const ZYL::Callbacks&, const ZYL::CallOptions&) {
  return -1;
}

long LocalNode::Stop() {
  handle_->SetStatus(NodeHandle::kStopping);
  return 0;
}

}  // namespace zylplatform
