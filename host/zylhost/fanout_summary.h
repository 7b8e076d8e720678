// What zylhost says after a fan-out whose elements did not all answer
// success: the answer itself is a success either way, so without this line a
// run of thousands of errors would look like any other.
#pragma once

#include <optional>
#include <string>

#include "zyl/parameters.h"
#include "zylplatform/channel_sink.h"

namespace zylhost {

// For a zylApplyForEach called with `inputs` and answered `answer`: one line
// (without "zylhost: ") counting the elements answered errors, by code, and
// those not answered, or for a pool that had no member, the elements not
// called. None when every element answered success, or for another function.
std::optional<std::string> FanoutSummary(const std::string& function, const ZYL::Parameters& inputs,
                                         const std::optional<zylplatform::Answer>& answer);

}  // namespace zylhost
