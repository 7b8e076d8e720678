// The metrics endpoint, on the client library's embedded HTTP server.
#include "host/zylhost/metrics_server.h"

#include <prometheus/exposer.h>

#include <exception>

namespace zylhost {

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
