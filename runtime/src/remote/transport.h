// The messages the remote network sends and receives, and the one thing it
// asks of the messaging system: publish a message. NATS provides it; the
// tests provide fakes that drop, duplicate or answer at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zylruntime::remote {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct OutMessage {
  std::string subject;
  std::string reply;  // empty: none
  Headers headers;
  std::string data;
  // May go out with the next ones, up to a millisecond later: one of a burst.
  bool may_wait = false;
  // Headers as NATS headers, for peers other than ours (tools, other
  // clients); ours carry them in front of the data, which is cheaper.
  bool nats_headers = false;
};

struct InMessage {
  std::string_view subject;
  std::string_view reply;
  Headers headers;
  std::string_view data;
  bool no_responders = false;  // the server's word that nobody listens

  std::optional<std::string_view> Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key == name) return std::string_view(value);
    return std::nullopt;
  }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // False when the message was not taken (closed, reconnect buffer full,
  // too large); true means taken, not delivered. May deliver messages to
  // this process before it returns.
  virtual bool Publish(const OutMessage& message) = 0;
  // The largest header and data size a message may have.
  virtual std::size_t MaxPayload() const = 0;
};

// Header and data size as the server counts it for `message`.
std::size_t MessageSize(const OutMessage& message);

}  // namespace zylruntime::remote
