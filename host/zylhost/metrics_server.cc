// The metrics endpoint, on the client library's embedded HTTP server.
#include "host/zylhost/metrics_server.h"

#include <prometheus/exposer.h>

#include <charconv>
#include <exception>

namespace zylhost {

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
  const auto [stop, status] = std::from_chars(address.data() + colon + 1, end, port);
  if (status != std::errc() || stop != end || port < 0 || port > 65535) return why;
  return std::nullopt;
}

std::unique_ptr<MetricsServer> MetricsServer::Start(
    const std::string& address, const std::shared_ptr<prometheus::Collectable>& metrics,
    std::string* error) {
  std::unique_ptr<MetricsServer> server(new MetricsServer());
  try {
    // One thread: scrapes are rare, and each reads the same counters.
    server->exposer_ = std::make_unique<prometheus::Exposer>(address, 1);
    server->exposer_->RegisterCollectable(metrics);
  } catch (const std::exception& failure) {
    // The embedded server throws when it cannot listen.
    *error = "cannot serve metrics on " + address + ": " + failure.what();
    return nullptr;
  }
  const std::vector<int> ports = server->exposer_->GetListeningPorts();
  const std::string host = address.substr(0, address.rfind(':'));
  server->url_ =
      "http://" + host + ":" +
      (ports.empty() ? address.substr(address.rfind(':') + 1) : std::to_string(ports.front())) +
      "/metrics";
  return server;
}

MetricsServer::~MetricsServer() = default;

}  // namespace zylhost
