// Any bytes given to zylsimserver's side of the wire: the length prefix, the
// frame and, in a text frame, the workload message. Refused or read, never a
// crash; a frame read re-encodes to a frame that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/zylsimserver/workload.h"
#include "zyl/parameters.h"
#include "zylplatform/simul_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint32_t length = 0;
  if (bytes.size() >= zylplatform::kSimulPrefixBytes)
    zylplatform::ParseSimulFrameLength(bytes.substr(0, zylplatform::kSimulPrefixBytes), length);

  zylplatform::SimulFrame frame;
  if (!zylplatform::ParseSimulFrame(bytes, frame)) return 0;
  const std::string encoded = zylplatform::EncodeSimulFrame(frame);
  zylplatform::SimulFrame again;
  if (!zylplatform::ParseSimulFrame(
          std::string_view(encoded).substr(zylplatform::kSimulPrefixBytes), again) ||
      again.type != frame.type || again.text != frame.text || again.id != frame.id) {
    std::abort();
  }
  if (frame.type != zylplatform::SimulFrameType::kText) return 0;
  ZYL::Parameters message;
  if (!message.ImportFromUtf8(frame.text)) return 0;
  zylsim::Workload workload;
  std::string reason;
  zylsim::ReadWorkload(message, workload, reason);
  return 0;
}
