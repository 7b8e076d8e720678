// zylhost serve --metrics HOST:PORT: the Prometheus endpoint /metrics, on
// that address only, with threads of its own. Port 0: one the system picks.
#pragma once

#include <memory>
#include <string>

namespace prometheus {
class Exposer;
class Collectable;
}  // namespace prometheus

namespace zylhost {

class MetricsServer {
 public:
  // Listening on `address` and serving `metrics`, which it holds weakly;
  // null with `error` set when it cannot listen there.
  static std::unique_ptr<MetricsServer> Start(
      const std::string& address, const std::shared_ptr<prometheus::Collectable>& metrics,
      std::string* error);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  // Stops listening; a scrape under way ends first.
  ~MetricsServer();

  // "http://HOST:PORT/metrics", the port the one listened on.
  const std::string& url() const { return url_; }

 private:
  MetricsServer() = default;
  std::unique_ptr<prometheus::Exposer> exposer_;
  std::string url_;
};

}  // namespace zylhost
