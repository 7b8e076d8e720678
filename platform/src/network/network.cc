// The network: the loaded module and its nodes by name.
#include "zylplatform/network.h"

#include <map>
#include <mutex>

#include "network/local_node.h"
#include "network/module_library.h"

namespace zylplatform {

namespace {

// Keeps one loaded module and a set of named nodes built from it, and passes calls to the node
// they name. Create opens the module and wraps it; AddNode then gives each node its own objects
// for the same list of functions. mutex_ guards the map of nodes, while the call itself runs on
// the caller's thread with the lock released.
class LocalNetwork final : public Network {
 public:
  LocalNetwork(std::unique_ptr<ModuleLibrary> library, std::vector<FunctionName> functions)
      : library_(std::move(library)), functions_(std::move(functions)) {}
  ~LocalNetwork() override { Shutdown(); }

  bool AddNode(const std::string& name, const std::string& pool) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // Checked before the node is built, since building one already runs the module's factories.
    if (nodes_.count(name) != 0) return false;
    nodes_.emplace(name, std::make_unique<LocalNode>(*library_, functions_, name, pool));
    return true;
  }

  long Invoke(const std::string& node, const std::string& function, int version,
              const ZYL::Parameters& inputs, std::shared_ptr<ChannelSink> sink) override {
    LocalNode* target = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto found = nodes_.find(node);
      if (found == nodes_.end()) return -1;
      target = found->second.get();
    }
    return target->Invoke(function, version, inputs, std::move(sink));
  }

  void Shutdown() override {
    std::map<std::string, std::unique_ptr<LocalNode>> nodes;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Emptying the map under the lock leaves the node destructors, which call into the module,
      // to run outside it. A second Shutdown, such as the destructor's, finds no nodes and does
      // nothing.
      nodes.swap(nodes_);
    }
    nodes.clear();
  }

 private:
  // The nodes go before the library that their objects came from.
  const std::unique_ptr<ModuleLibrary> library_;
  const std::vector<FunctionName> functions_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<LocalNode>> nodes_;
};

}  // namespace

Network::~Network() = default;

std::unique_ptr<Network> Network::Create(const std::string& module_path,
                                         const std::string& module_name,
                                         std::vector<FunctionName> functions,
                                         std::string* error) {
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::Open(module_path, module_name, error);
  if (!library) return nullptr;
  return std::make_unique<LocalNetwork>(std::move(library), std::move(functions));
}

}  // namespace zylplatform
