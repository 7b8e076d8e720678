// The address serve --metrics listens on, checked by the command line.
#pragma once

#include <optional>
#include <string>

namespace zylhost {

// Why `address` is not HOST:PORT (a host, a port from 0 to 65535), or none.
std::optional<std::string> BadMetricsAddress(const std::string& address);

}  // namespace zylhost
