// A node: its function objects, its workers, and its calls to other nodes.
#include "network/local_node.h"

#include <chrono>
#include <exception>
#include <iterator>
#include <limits>

#include "network/call_sinks.h"
#include "network/directory.h"
#include "network/running_call.h"
#include "zyl/function_interface.h"
#include "zylruntime/cores.h"

namespace zylruntime {

namespace {

VelUnicodeString Quoted(const std::string& text) { return VelUnicodeString("\"" + text + "\""); }

}  // namespace

LocalNode::LocalNode(const ModuleLibrary& library, const std::vector<FunctionName>& functions,
                     std::string name, std::string pool, Directory& directory,
                     const TraceHook* trace)
    : library_(library),
      pool_(std::move(pool)),
      directory_(directory),
      trace_(trace),
      handle_(std::make_shared<NodeHandle>(std::move(name))),
      workers_(
          WorkersPerNode(), [this](CallTask& task) { Run(task); }, [this] { TearDown(); }) {
  // The module's factories and CPD_ throw on an allocation failure (and
  // pass on what GetPoolData throws). That fails this node, not the host:
  // each object's slot is taken before its factory runs, so TearDown
  // deletes whatever was made.
  const FunctionName* making = nullptr;  // null: the pool data
  try {
    pool_data_ = library_.create_pool_data()();
    for (const FunctionName& function : functions) {
      making = &function;
      ModuleLibrary::Factory factory = nullptr;
      ModuleLibrary::Deleter deleter = nullptr;
      if (!library_.FindFunction(function.name, function.version, &factory, &deleter)) continue;
      const auto [slot, added] = functions_.try_emplace(
          std::make_pair(function.name, function.version), Function{nullptr, deleter});
      if (added) slot->second.object = factory(this);
    }
  } catch (const std::exception& failure) {
    load_failure_ = ExportName(making) + " failed: " + failure.what();
  } catch (...) {
    load_failure_ = ExportName(making) + " failed";
  }
}

std::string LocalNode::ExportName(const FunctionName* function) const {
  if (function == nullptr) return "CPD_" + library_.name();
  return "CFI_" + library_.name() + "_" + function->name + std::to_string(function->version);
}

LocalNode::~LocalNode() {
  Stop();
  workers_.Join();
}

std::future<long> LocalNode::Start(const std::string& function, int version,
                                   const ZYL::Parameters& inputs, std::shared_ptr<ChannelSink> sink,
                                   HostCallHooks hooks) {
  const Resolved resolved = Resolve(function, version);
  auto call = std::make_shared<HostCall>(resolved.object, resolved.label, resolved.version, inputs,
                                         std::move(sink), *handle_, std::move(hooks));
  std::future<long> status = call->TakeStatus();
  CallTask task{MakeChannel(call), call.get()};
  call.reset();
  // Refused, the task goes here: its channel is released, its status set.
  if (handle_->IsRunning()) workers_.Submit(task);
  return status;
}

bool LocalNode::WaitUntilTornDown(int timeout_ms) {
  std::unique_lock<std::mutex> hold(torn_down_mutex_);
  if (timeout_ms < 0) {
    torn_down_changed_.wait(hold, [this] { return torn_down_; });
    return true;
  }
  return torn_down_changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                     [this] { return torn_down_; });
}

void* LocalNode::GetPoolData(const VelUnicodeString& key) const {
  return key.Utf8() == library_.name() ? pool_data_ : nullptr;
}

ZYL::Parameters LocalNode::CreateParameters() const { return ZYL::Parameters(); }

long LocalNode::Select(const VelUnicodeString& pool, OZ::NodeId& id,
                       const OZ::Criterion& criterion) {
  return directory_.Select(pool.Utf8(), id, criterion.GetTimeout());
}

long LocalNode::SelectMyself(OZ::NodeId& id, const OZ::SelectOptions&) {
  id.Fill(handle_);
  return 0;
}

// The path of a call to another node in this process: a look-up of the
// function on the callee, one allocation holding all the call carries, and a
// push on the callee's queue.
long LocalNode::Call(const OZ::NodeId& id, const VelUnicodeString& function, int version,
                     const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks,
                     const ZYL::CallOptions&) {
  const auto* handle = dynamic_cast<const NodeHandle*>(id.GetRef().get());
  if (handle == nullptr)
    return directory_.CallRemote(name(), RunningCall(), id, function, version, inputs, callbacks);
  if (!handle->IsRunning()) return kCallRefused;
  const std::shared_ptr<LocalNode> target = handle->node();
  if (!target) return kCallRefused;

  const Resolved resolved = target->Resolve(function.Utf8(), version);
  auto call =
      std::make_shared<ContinuationCall>(resolved.object, resolved.label, resolved.version, inputs,
                                         callbacks, name(), *target->handle_, trace_);
  ContinuationCall& sink = *call;
  CallTask task{MakeChannel(std::move(call)), &sink};
  if (!target->workers_.Submit(task)) {
    sink.Refused();  // before the task goes: its release is unheard
    return kCallRefused;
  }
  sink.Accepted();
  return 0;
}

long LocalNode::Stop() {
  handle_->SetStopping();
  CallQueue queued;
  const bool idle = workers_.Close(&queued);
  // Accepted calls that never ran still get their one answer.
  while (!queued.empty()) {
    CallTask task = queued.Pop();
    task.channel.AnswerZYLError(
        kStoppedBeforeRun, VelUnicodeString("node " + Quoted(name()).Utf8() +
                                            " stopped before running " + task.call->name().text()));
  }
  if (idle) TearDown();
  return 0;
}

LocalNode::Resolved LocalNode::Resolve(const std::string& function, int version) const {
  Resolved resolved;
  resolved.version = version;
  const auto end = functions_.end();
  auto found = functions_.find(std::pair<std::string_view, int>(function, version));
  if (found == end && version == kOnlyVersion) {
    // Callers that leave the version out (a cron job, a fan-out) send -1: it
    // names the function as long as the name has a single version.
    const auto first = functions_.lower_bound(
        std::pair<std::string_view, int>(function, std::numeric_limits<int>::min()));
    const auto after = first == end ? end : std::next(first);
    if (first != end && first->first.first == function &&
        (after == end || after->first.first != function))
      found = first;
  }
  if (found != end) {
    resolved.object = found->second.object;
    resolved.label.known = &found->first.first;
    resolved.version = found->first.second;
  } else {
    resolved.label.unknown = std::make_shared<const std::string>(function);
  }
  return resolved;
}

void LocalNode::Run(CallTask& task) {
  NodeCall& call = *task.call;
  long status = kCallRefused;
  if (std::optional<NotRun> not_run = call.WhyNotRun()) {
    task.channel.AnswerZYLError(not_run->code, VelUnicodeString(not_run->text));
  } else if (call.function() == nullptr) {
    task.channel.AnswerZYLError(
        kNoSuchFunction,
        VelUnicodeString("no function " + Quoted(call.name().text()).Utf8() + " in version " +
                         std::to_string(call.version()) + " on node " + Quoted(name()).Utf8()));
  } else {
    // What escapes OnCall stays in this node: the caller gets a zylError.
    try {
      const RunningCallScope running(call);
      status = call.function()->OnCall(call.inputs(), task.channel);
    } catch (const std::exception& failure) {
      task.channel.AnswerZYLError(
          kFunctionFailed, VelUnicodeString(call.name().text() + " failed: " + failure.what()));
    } catch (...) {
      task.channel.AnswerZYLError(kFunctionFailed,
                                  VelUnicodeString(call.name().text() + " failed"));
    }
  }
  call.Returned(status);
}

void LocalNode::TearDown() {
  for (auto& [key, function] : functions_) function.deleter(function.object);
  library_.delete_pool_data()(pool_data_);
  {
    std::lock_guard<std::mutex> hold(torn_down_mutex_);
    torn_down_ = true;
  }
  torn_down_changed_.notify_all();
}

}  // namespace zylruntime
