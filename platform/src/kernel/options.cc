// The `none` values of the kernel's options.
#include "oz/options.h"

namespace OZ {
const Interruption Interruption::none{};
const TraceContext TraceContext::none{};
const ChannelInfos ChannelInfos::none{};
}  // namespace OZ
