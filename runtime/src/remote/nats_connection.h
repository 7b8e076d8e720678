// The NATS connection of a process, shared by all its nodes: publishing at
// once (no client-side batching) unless a message may wait, subscriptions
// with unlimited pending (the admission limit bounds the work instead), and
// counts of what the client dropped or the server refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "remote/transport.h"
#include "zylruntime/remote_events.h"
#include "zylruntime/remote_options.h"

namespace zylruntime::remote {

class NatsConnection final : public Transport {
 public:
  using Handler = std::function<void(const InMessage&)>;

  // Connects to the servers of `options` as `name`; null with `error` set
  // when no server takes the connection or a credential file is unusable.
  static std::unique_ptr<NatsConnection> Connect(const RemoteOptions& options,
                                                 const std::string& name, std::string* error);
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;
  // Closes without draining.
  ~NatsConnection() override;

  bool Publish(const OutMessage& message) override;
  std::size_t MaxPayload() const override { return max_payload_; }

  // `handler` hears every message on `subject`, on a delivery thread of this
  // subscription's own, until Close. False with `error` set when refused.
  // On the batching connection, it hears the server's no-responders words
  // for the calls published there.
  bool Subscribe(const std::string& subject, Handler handler, std::string* error,
                 bool on_batching = false);

  // Waits until the server has everything published so far (on the
  // batching connection: everything published there).
  bool Flush(int timeout_ms);
  bool FlushBatching(int timeout_ms);
  // Stops the subscriptions, lets what was published go out, then closes.
  void Drain(int timeout_ms);
  // Stops delivery and closes; handlers have returned, and no delivery
  // thread enters one again, when it returns.
  void Close();

  // `lost` runs when the connection to the servers drops, `back` once it is
  // back with its subscriptions; on a thread of the client, until Close.
  void WatchLink(std::function<void()> lost, std::function<void()> back);

  // The server's refusal of a subscription or publish so far ("Permissions
  // Violation for ..."), or empty. Complete for what Flush confirmed.
  std::string Refusal() const;
  // From now on, asynchronous errors are also logged on standard error.
  void LogErrors() { log_errors_.store(true); }

  // A token unique to this process among all processes, for an inbox.
  static std::string UniqueToken();

  void AddStats(RemoteStats& stats) const;
  // Asynchronous errors the server reported (permission violations, slow
  // consumer), as counted so far.
  std::uint64_t async_errors() const { return async_errors_.load(); }
  // The last asynchronous error's text.
  std::string last_async_error() const;

  // The URL of the server the connection reached last, without
  // credentials, and that server's id.
  std::string server() const;
  std::string server_id() const;

 private:
  struct Subscriber {
    NatsConnection* connection;
    Handler handler;
    // Set by the client once its delivery thread is done with the closure.
    std::mutex mutex;
    std::condition_variable changed;
    bool complete = false;  // guarded by mutex
    // The delivery thread's list, kept between messages for its room: one
    // subscription's messages are delivered one at a time. Not a thread_local,
    // whose destruction in a loaded library the thread's exit races with.
    Headers headers;
  };
  NatsConnection() = default;
  bool PublishWithNatsHeaders(natsConnection* to, const OutMessage& message);
  static void OnMessage(natsConnection* connection, natsSubscription* subscription,
                        natsMsg* message, void* closure);
  static void OnComplete(void* closure);
  static void OnError(natsConnection* connection, natsSubscription* subscription, natsStatus status,
                      void* closure);
  static void OnReconnected(natsConnection* connection, void* closure);
  static void OnDisconnected(natsConnection* connection, void* closure);
  static void OnLinkBack(natsConnection* connection, void* closure);
  static void OnClosed(natsConnection* connection, void* closure);
  // Tells `events_`, when there is one, of the link.
  void TellLink(LinkEvent::Kind kind, std::string text);
  void NoteServer();

  natsConnection* connection_ = nullptr;  // sends at once; all subscriptions
  natsConnection* batching_ = nullptr;    // publishes that may wait
  std::size_t max_payload_ = 0;
  mutable std::mutex mutex_;  // subscriptions_
  std::vector<std::pair<natsSubscription*, std::unique_ptr<Subscriber>>> subscriptions_;
  std::atomic<std::uint64_t> async_errors_{0};
  std::atomic<std::uint64_t> reconnects_{0};
  mutable std::mutex error_mutex_;
  std::string last_async_error_;      // guarded by error_mutex_
  bool closed_ = false;               // guarded by mutex_
  std::atomic<bool> closing_{false};  // messages from here on are dropped
  std::atomic<bool> log_errors_{false};
  // The link handlers, guarded by link_mutex_: held while one runs, so that
  // none runs once Close has cleared them.
  std::mutex link_mutex_;
  std::function<void()> lost_;
  std::function<void()> back_;
  // The client's callbacks come on its own thread, the closed one last:
  // Close waits for it before the callbacks' closure may go.
  std::atomic<bool> closed_seen_{false};
  // Set before the first connect; the options' listener, or null.
  std::shared_ptr<RemoteEvents> events_;
  std::atomic<bool> leaving_{false};  // a drop from here on is this process's own
  std::string server_;                // guarded by error_mutex_
  std::string server_id_;             // guarded by error_mutex_
};

}  // namespace zylruntime::remote
