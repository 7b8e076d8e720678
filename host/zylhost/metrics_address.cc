// The address serve --metrics listens on.
#include "host/zylhost/metrics_address.h"

#include <charconv>
#include <system_error>

namespace zylhost {

// Checks the form of a HOST:PORT string without resolving or opening it, returning a message for a
// bad one and nothing for a good one.
std::optional<std::string> BadMetricsAddress(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  const std::string why = "--metrics \"" + address + "\": give HOST:PORT (such as 127.0.0.1:9464)";
  if (colon == std::string::npos || colon == 0) return why;
  const std::string host = address.substr(0, colon);
  // An IPv6 address needs its brackets: "[::1]:9464".
  if (host.find(':') != std::string::npos && (host.front() != '[' || host.back() != ']'))
    return why;
  int port = -1;
  const char* end = address.data() + address.size();
  // "9464x" stops before the end, an empty port fails to parse, and 70000 parses but is out of
  // range.
  const auto [stop, status] = std::from_chars(address.data() + colon + 1, end, port);
  if (status != std::errc() || stop != end || port < 0 || port > 65535) return why;
  return std::nullopt;
}

}  // namespace zylhost
