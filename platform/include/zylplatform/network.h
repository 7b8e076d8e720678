// For hosts: an in-process network of named nodes, each of which loads the
// function module, owns its pool data and function objects, and runs calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zyl/parameters.h"
#include "zylplatform/channel_sink.h"

namespace zylplatform {

struct FunctionName {
  std::string name;
  int version = 0;
};

class Network {
 public:
  // Loads the module at `module_path`, whose exports are named after
  // `module_name` ("CFI_<module_name>_<function><version>", "CPD_<module_name>"
  // ...), and which offers `functions`. Null, with `error` set, when the
  // module or one of its exports cannot be loaded.
  static std::unique_ptr<Network> Create(const std::string& module_path,
                                         const std::string& module_name,
                                         std::vector<FunctionName> functions,
                                         std::string* error);
  virtual ~Network();

  // Adds a running node named `name` to `pool`; false when the name is taken.
  virtual bool AddNode(const std::string& name, const std::string& pool) = 0;

  // Runs `function` of `version` on node `node` with `inputs`; answers and
  // events go to `sink`. Returns what OnCall returned, or a negative status
  // (and no call) when the node or the function is unknown.
  virtual long Invoke(const std::string& node, const std::string& function, int version,
                      const ZYL::Parameters& inputs, std::shared_ptr<ChannelSink> sink) = 0;

  // Stops every node and deletes their function objects and pool data.
  virtual void Shutdown() = 0;
};

}  // namespace zylplatform
