// A request and its reply written directly on libnats, the floor under a
// remote call: an echo that answers every request with its data, and a
// caller that asks one at a time (the client's own request) or keeps a
// window of requests in flight on an inbox of its own.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "bench_sync.h"

namespace zylbench {

inline natsConnection* RawConnect(const std::string& url) {
  natsOptions* options = nullptr;
  natsConnection* connection = nullptr;
  if (natsOptions_Create(&options) != NATS_OK) return nullptr;
  natsOptions_SetURL(options, url.c_str());
  natsOptions_SetSendAsap(options, true);
  if (natsConnection_Connect(&connection, options) != NATS_OK) connection = nullptr;
  natsOptions_Destroy(options);
  return connection;
}

// Answers each request on `subject` with its own data until the connection closes.
inline bool RawServeEcho(natsConnection* connection, const char* subject) {
  natsSubscription* subscription = nullptr;
  const auto echo = [](natsConnection* nc, natsSubscription*, natsMsg* message, void*) {
    if (const char* reply = natsMsg_GetReply(message))
      natsConnection_Publish(nc, reply, natsMsg_GetData(message), natsMsg_GetDataLength(message));
    natsMsg_Destroy(message);
  };
  return natsConnection_Subscribe(&subscription, connection, subject, echo, nullptr) == NATS_OK &&
         natsConnection_Flush(connection) == NATS_OK;
}

class RawCaller {
 public:
  RawCaller(natsConnection* connection, std::string subject)
      : connection_(connection), subject_(std::move(subject)) {
    natsInbox* inbox = nullptr;
    natsInbox_Create(&inbox);
    inbox_ = inbox;
    natsInbox_Destroy(inbox);
    natsConnection_Subscribe(&subscription_, connection_, inbox_.c_str(), &RawCaller::OnReply,
                             this);
    natsSubscription_SetPendingLimits(subscription_, -1, -1);
    natsConnection_Flush(connection_);
  }
  RawCaller(const RawCaller&) = delete;
  RawCaller& operator=(const RawCaller&) = delete;
  ~RawCaller() {
    natsSubscription_Unsubscribe(subscription_);
    natsSubscription_Destroy(subscription_);
  }

  // One request until its reply: the client's own request and reply.
  bool Request() {
    natsMsg* reply = nullptr;
    const natsStatus status =
        natsConnection_Request(&reply, connection_, subject_.c_str(), "{}", 2, 10000);
    natsMsg_Destroy(reply);
    return status == NATS_OK;
  }

  // Sends a request whose reply counts in answered() and sets `signal`.
  bool Send() {
    return natsConnection_PublishRequest(connection_, subject_.c_str(), inbox_.c_str(), "{}", 2) ==
           NATS_OK;
  }
  std::uint64_t answered() const { return replies_.load(std::memory_order_acquire); }
  Signal signal;

 private:
  static void OnReply(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    natsMsg_Destroy(message);
    auto* self = static_cast<RawCaller*>(closure);
    self->replies_.fetch_add(1, std::memory_order_release);
    self->signal.Set();
  }

  natsConnection* const connection_;
  const std::string subject_;
  std::string inbox_;
  natsSubscription* subscription_ = nullptr;
  std::atomic<std::uint64_t> replies_{0};
};

}  // namespace zylbench
