// Helpers for the tests of the node network with the real module: the
// network itself, continuations that count what they were given, and a
// deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZYLCommandBinder.h"
#include "module/function_table.h"
#include "recording_channel.h"
#include "zylruntime/function_names.h"
#include "zylruntime/network.h"

namespace zylnettest {

// Generous enough for any sanitizer; only a hang reaches it.
constexpr auto kPatience = std::chrono::seconds(60);

// Polls `done` for up to `ms`: true once it holds.
template <class Done>
bool Within(int ms, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

using zyltest::Record;
// The answer of a host's call, once it has come.
using WaitingSink = zyltest::RecordingSink;

// A network across hosts on the server at `url`: short heartbeats, and a
// deadline that only a hang reaches.
inline zylruntime::RemoteOptions RemoteHostOptions(const std::string& url, const std::string& host,
                                                   bool serve, int heartbeat_ms = 100) {
  zylruntime::RemoteOptions options;
  options.urls = {url};
  options.host = host;
  options.serve = serve;
  options.heartbeat_ms = heartbeat_ms;
  options.deadline_ms = 30000;
  return options;
}

// That network with `nodes` (name, pool) added; throws when it cannot start.
inline std::unique_ptr<zylruntime::Network> MakeRemoteHost(
    const zylruntime::RemoteOptions& options,
    const std::vector<std::pair<std::string, std::string>>& nodes) {
  std::string error;
  auto network = zylruntime::Network::Create(ZYL_MODULE_PATH, zylmodule::kModuleName,
                                             zylruntime::FunctionNames(zylmodule::kFunctionTable),
                                             options, &error);
  if (!network) throw std::runtime_error(error);
  for (const auto& [name, pool] : nodes) network->AddNode(name, pool);
  return network;
}

inline std::unique_ptr<zylruntime::Network> MakeNetwork() {
  std::string error;
  auto network =
      zylruntime::Network::Create(ZYL_MODULE_PATH, zylmodule::kModuleName,
                                  zylruntime::FunctionNames(zylmodule::kFunctionTable), &error);
  if (!network) throw std::runtime_error(error);
  return network;
}

// Continuations for ZYL::Node::Call that keep every record they are given.
class Continuations {
 public:
  struct Received {
    bool success;
    ZYL::Parameters record;
  };

  ZYL::Callbacks Make() {
    return ZYL::Callbacks(ZYL::OnSuccess([this](const ZYL::Parameters& r) { return Add(true, r); }),
                          ZYL::OnError([this](const ZYL::Parameters& r) { return Add(false, r); }));
  }

  // Waits until `count` continuations have run; what they were given.
  std::vector<Received> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    ran_.wait_for(hold, kPatience, [&] { return received_.size() >= count; });
    return received_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_.size();
  }

 private:
  long Add(bool success, const ZYL::Parameters& record) {
    std::lock_guard<std::mutex> hold(mutex_);
    received_.push_back({success, record});
    ran_.notify_all();
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable ran_;
  std::vector<Received> received_;
};

inline const ZYL::CallOptions& NoOptions() {
  static const ZYL::CallOptions options(OZ::Interruption::none, OZ::TraceContext::none, false);
  return options;
}

}  // namespace zylnettest
