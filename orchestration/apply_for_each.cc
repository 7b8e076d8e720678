// zylApplyForEach: the inputs read once; the calls are made by the shared
// state, whose release sends the answer.
#include "orchestration/apply_for_each.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "orchestration/fanout_state.h"

namespace ZYL {

namespace {

// The opt-in settings. Absent, or out of range, each leaves the fan-out as it
// is without it: every element called in one pass, answers in arrival order,
// nothing sent twice.
void ReadSteering(const Parameters& inputs, FanoutSettings& settings) {
  inputs.ReadBool("withIndex", settings.with_index);
  int max_in_flight = 0;
  if (inputs.ReadInt32("maxInFlight", max_in_flight) >= 0 && max_in_flight > 0) {
    settings.max_in_flight = static_cast<std::size_t>(max_in_flight);
  }
  int retry = 0;
  if (inputs.ReadInt32("retry", retry) >= 0) settings.retry = std::clamp(retry, 0, kMostRetries);
}

}  // namespace

long ApplyForEach::OnCall(const Parameters& inputs, Channel& channel) {
  FanoutSettings settings;
  inputs.ReadString("function", settings.function);
  inputs.ReadString("pool", settings.pool);
  inputs.ReadInt32("version", settings.version);
  inputs.ReadInt32("timeout", settings.timeout);
  Records elements;
  inputs.ReadParametersArray("inputs", VelUnicodeString(Parameters::kElementType), elements);
  ReadSteering(inputs, settings);

  auto state =
      std::make_shared<FanoutState>(node_, channel, std::move(settings), std::move(elements));
  FanoutState::Pump(state);
  // Without elements, or with every answer already in, this sends the answer.
  state.reset();
  return 0;
}

}  // namespace ZYL
