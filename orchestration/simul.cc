// zylSimul.
#include "orchestration/simul.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "functions/base/answers.h"

namespace ZYL {

namespace {

// "duration" truncated toward zero to an int, clamped to the int's range
// where truncation alone would be undefined (negative waits not at all).
int WaitInSeconds(double duration) {
  constexpr double kLongest = std::numeric_limits<int>::max();
  constexpr double kShortest = std::numeric_limits<int>::min();
  if (!(duration < kLongest)) return std::numeric_limits<int>::max();
  if (!(duration > kShortest)) return std::numeric_limits<int>::min();
  return static_cast<int>(std::trunc(duration));
}

void SendWorkload(OZ::Node& node, OZ::NodePool& pool, double cpu_use, std::int64_t ram_use_in_mb,
                  double duration) {
  OZ::NodeId server;
  pool.Select(server,
              OZ::SelectOptions(OZ::Criterion(), OZ::ChannelInfos::none, OZ::TraceContext::none));
  JSON::JOStream workload;
  workload.Add("cpuUse", cpu_use);
  workload.Add("ramUseInMB", ram_use_in_mb);
  workload.Add("duration", duration);
  workload.Add("pid", OZ::getPid());
  const OZ::SendOptions options(-1, OZ::Interruption::none, OZ::TraceContext::none);
  node.SendText(server, OZ::Message(workload.Stringify()), options);
}

}  // namespace

long Simul::OnCall(const Parameters& inputs, Channel& channel) {
  double cpu_use = 0.0;
  inputs.ReadDouble("cpuUse", cpu_use);
  std::int64_t ram_use_in_mb = 0;
  inputs.ReadInt64("ramUseInMB", ram_use_in_mb);
  double duration = 0.0;
  inputs.ReadDouble("duration", duration);
  int simul_port = 0;
  inputs.ReadInt32("simulPort", simul_port);

  const OZ::Context context(VelUnicodeString("localhost"), simul_port, OZ::NotSecured);
  OZ::NodesLauncher launcher(context);
  auto* node = new ClientSimulNode();
  // The launcher owns the node from here on; after a failed launch it is
  // already gone, so nothing may go through it.
  const bool launched = launcher.Launch(node);
  OZ::NodePool pool;
  if (launched && node->Connect(kSimulServerPool, pool) == 0) {
    SendWorkload(*node, pool, cpu_use, ram_use_in_mb, duration);
  }
  // In steps, so that a time-out, a stop or a shutdown ends the wait.
  OZ::sleepAccel(WaitInSeconds(duration), [&channel] { return channel.IsInterrupted(); });
  return AnswerEmptySuccess(inputs, channel);
}

}  // namespace ZYL
