// Any bytes as a services protocol answer heard by `zylhost status`, and as
// a request's subject and reply subject heard by a serving process: read or
// refused, never a crash, and what is read stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/service_json.h"
#include "remote/service_responder.h"

namespace {

void CheckBounded(const std::string& text, std::size_t bytes) {
  if (text.size() > bytes) std::abort();
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20U) std::abort();
}

class NoTransport final : public zylruntime::remote::Transport {
 public:
  bool Publish(const zylruntime::remote::OutMessage&) override { return true; }
  std::size_t MaxPayload() const override { return 1 << 20; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zylruntime::remote;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto host = ParseStatsAnswer(bytes, "zc")) {
    for (const std::string* text : {&host->id, &host->host, &host->incarnation, &host->version})
      CheckBounded(*text, 256);
    if (host->nodes.size() > kMaxSurveyEndpoints) std::abort();
    for (const zylruntime::ServiceNode& node : host->nodes) {
      CheckBounded(node.name, 256);
      CheckBounded(node.last_error, kMaxLastErrorBytes);
      CheckBounded(node.subject, 2048);
    }
  }
  // The first line as a request's subject, the rest as its reply subject.
  const std::size_t newline = bytes.find('\n');
  const std::string_view subject = bytes.substr(0, newline);
  const std::string_view reply =
      newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
  NoTransport transport;
  const Subjects subjects("zc");
  const ServiceResponder responder(transport, subjects, "7x9", [] { return ServiceState(); });
  if (responder.Addressed(subject) && subject.substr(0, 5) != "$SRV.") std::abort();
  if (responder.MayReplyTo(reply) &&
      (reply.empty() || reply[0] == '$' || reply.find("..") != std::string_view::npos))
    std::abort();
  return 0;
}
