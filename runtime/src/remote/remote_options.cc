// Credentials and TLS paths from the environment; server addresses.
#include <cstdlib>
#include <string_view>

#include "zylruntime/remote_options.h"

namespace zylruntime {

void FillRemoteOptionsFromEnvironment(RemoteOptions& options) {
  const auto fill = [](std::string& field, const char* name) {
    if (!field.empty()) return;
    // Read once at start-up, before any thread of the network runs.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (value != nullptr) field = value;
  };
  fill(options.user_file, "ZYL_NATS_USER_FILE");
  fill(options.creds_file, "ZYL_NATS_CREDS");
  fill(options.nkey_seed_file, "ZYL_NATS_NKEY_SEED");
  fill(options.nkey_public, "ZYL_NATS_NKEY");
  fill(options.tls_ca, "ZYL_NATS_TLS_CA");
  fill(options.tls_cert, "ZYL_NATS_TLS_CERT");
  fill(options.tls_key, "ZYL_NATS_TLS_KEY");
  // The NATS tools' own variable, below every credential of ours.
  if (options.user_file.empty() && options.nkey_seed_file.empty())
    fill(options.creds_file, "NATS_CREDS");
}

bool IsNoServerReached(const std::string& error) { return error.rfind(kNoServerReached, 0) == 0; }

std::optional<std::string> UnusableNatsUrl(const std::string& url) {
  for (const std::string_view scheme : {"nats://", "tls://"}) {
    if (url.compare(0, scheme.size(), scheme) != 0) continue;
    if (url.size() == scheme.size() ||
        url.find_first_of(" \t/", scheme.size()) != std::string::npos)
      return "\"" + url + "\" names no server after " + std::string(scheme);
    return std::nullopt;
  }
  return "\"" + url + "\" is not a NATS server address: it must start nats:// or tls://";
}

}  // namespace zylruntime
