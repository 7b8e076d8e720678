// The NATS client: options, publishing, subscriptions and their counts.
#include "remote/nats_connection.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "remote/compact_headers.h"
#include "remote/credential_files.h"

namespace zylruntime::remote {

namespace {

std::string StatusText(natsStatus status) {
  const char* text = natsStatus_GetText(status);
  return text != nullptr ? text : "nats error";
}

// Reads "user:password" from the first line of `path`.
bool ReadUserFile(const std::string& path, std::string* user, std::string* password,
                  std::string* error) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) {
    *error = "cannot read the user file \"" + path + "\"";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "the user file \"" + path + "\" does not hold user:password";
    return false;
  }
  *user = line.substr(0, colon);
  *password = line.substr(colon + 1);
  return true;
}

// Every setting of `options` on `nats`; false with `error` set.
bool Configure(natsOptions* nats, const RemoteOptions& options, const std::string& name,
               std::string* error) {
  std::vector<const char*> urls;
  for (const std::string& url : options.urls) urls.push_back(url.c_str());
  natsStatus status = natsOptions_SetServers(nats, urls.data(), static_cast<int>(urls.size()));
  const auto check = [&](natsStatus next, const char* what) {
    if (status == NATS_OK && next != NATS_OK) {
      status = next;
      *error = std::string(what) + ": " + StatusText(next);
      const char* detail = nats_GetLastError(nullptr);
      if (detail != nullptr && *detail != '\0') *error += " (" + std::string(detail) + ")";
    }
  };
  if (status != NATS_OK) {
    *error = "bad server list: " + StatusText(status);
    return false;
  }
  check(natsOptions_SetName(nats, name.c_str()), "name");
  check(natsOptions_SetPingInterval(nats, options.ping_interval_ms), "ping interval");
  check(natsOptions_SetMaxPingsOut(nats, options.max_pings_out), "pings out");
  // The servers in the order given: each host may list its nearest first.
  check(natsOptions_SetNoRandomize(nats, true), "server order");
  check(natsOptions_SetMaxReconnect(nats, -1), "reconnects");
  check(natsOptions_SetReconnectWait(nats, 100), "reconnect wait");
  check(natsOptions_SetReconnectBufSize(nats, options.reconnect_buffer_bytes), "reconnect buffer");
  check(natsOptions_SetTimeout(nats, options.connect_timeout_ms), "connect time-out");
  check(natsOptions_SetMaxPendingMsgs(nats, 1 << 20), "pending messages");
  if (!options.user_file.empty()) {
    std::string user;
    std::string password;
    if (!ReadUserFile(options.user_file, &user, &password, error)) return false;
    check(natsOptions_SetUserInfo(nats, user.c_str(), password.c_str()), "user");
  }
  if (!options.creds_file.empty())
    check(natsOptions_SetUserCredentialsFromFiles(nats, options.creds_file.c_str(), nullptr),
          "credentials file");
  if (!options.nkey_seed_file.empty()) {
    if (options.nkey_public.empty()) {
      *error = "an nkey seed needs its public key (ZYL_NATS_NKEY)";
      return false;
    }
    check(natsOptions_SetNKeyFromSeed(nats, options.nkey_public.c_str(),
                                      options.nkey_seed_file.c_str()),
          "nkey seed");
  }
  if (!options.tls_ca.empty() || !options.tls_cert.empty()) {
    check(natsOptions_SetSecure(nats, true), "tls");
    if (!options.tls_ca.empty())
      check(natsOptions_LoadCATrustedCertificates(nats, options.tls_ca.c_str()), "tls ca");
    if (!options.tls_cert.empty())
      check(natsOptions_LoadCertificatesChain(nats, options.tls_cert.c_str(),
                                              options.tls_key.c_str()),
            "tls certificate");
  }
  return status == NATS_OK;
}

// "10 s", "0.3 s".
std::string Seconds(int ms) {
  const int tenths = std::max(0, ms) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  }
  text += " s";
  return text;
}

// A failed connect that may succeed later: no server reached yet, or the
// opening exchange cut short on a slow or lossy link. Refusals (credentials,
// TLS, a bad address) are final.
bool IsWorthRetrying(natsStatus status) {
  return status == NATS_NO_SERVER || status == NATS_TIMEOUT || status == NATS_IO_ERROR ||
         status == NATS_PROTOCOL_ERROR || status == NATS_CONNECTION_CLOSED ||
         status == NATS_STALE_CONNECTION;
}

// Connects, retrying what is worth it with a growing pause until `until`;
// says so once (`said`) to `events` or else on standard error, since a start
// may then take a while.
natsStatus ConnectRetrying(natsOptions* options, std::chrono::steady_clock::time_point until,
                           natsConnection** connection, std::atomic<bool>& said,
                           RemoteEvents* events) {
  auto pause = std::chrono::milliseconds(100);
  while (true) {
    const natsStatus status = natsConnection_Connect(connection, options);
    if (status == NATS_OK || !IsWorthRetrying(status)) return status;
    if (std::chrono::steady_clock::now() + pause > until) return status;
    if (!said.exchange(true)) {
      if (events != nullptr)
        events->OnLink({LinkEvent::Kind::kRetrying, {}, StatusText(status)});
      else
        std::fprintf(stderr, "zylruntime: nats: no server reached yet (%s): trying again\n",
                     StatusText(status).c_str());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(2000));
  }
}

// `url` without the user and password it may hold: it goes into log lines.
std::string WithoutCredentials(std::string url) {
  const std::size_t scheme = url.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t at = url.find('@', from);
  if (at != std::string::npos) url.erase(from, at + 1 - from);
  return url;
}

}  // namespace

std::unique_ptr<NatsConnection> NatsConnection::Connect(const RemoteOptions& options,
                                                        const std::string& name,
                                                        std::string* error) {
  if (options.urls.empty()) {
    *error = "no NATS server given";
    return nullptr;
  }
  for (const std::string& url : options.urls) {
    if (auto unusable = UnusableNatsUrl(url)) {
      *error = *unusable;
      return nullptr;
    }
  }
  if (!CheckCredentialFiles(options, error)) return nullptr;
  std::unique_ptr<NatsConnection> connection(new NatsConnection());
  connection->events_ = options.events;
  // Two connections, each with its own options, opened at once: on a slow
  // link a start costs one connect, not two in turn.
  natsOptions* immediate = nullptr;
  natsOptions* batching = nullptr;
  bool configured =
      natsOptions_Create(&immediate) == NATS_OK && natsOptions_Create(&batching) == NATS_OK;
  if (!configured) *error = "cannot make NATS options";
  std::string batching_error;
  configured = configured && Configure(immediate, options, name, error) &&
               Configure(batching, options, name, &batching_error);
  if (configured) {
    natsOptions_SetErrorHandler(immediate, &NatsConnection::OnError, connection.get());
    natsOptions_SetErrorHandler(batching, &NatsConnection::OnError, connection.get());
    // The connection that subscribes tells when it loses and finds the
    // servers again; the batching one only counts its reconnects.
    natsOptions_SetDisconnectedCB(immediate, &NatsConnection::OnDisconnected, connection.get());
    natsOptions_SetReconnectedCB(immediate, &NatsConnection::OnLinkBack, connection.get());
    natsOptions_SetClosedCB(immediate, &NatsConnection::OnClosed, connection.get());
    natsOptions_SetReconnectedCB(batching, &NatsConnection::OnReconnected, connection.get());
    // Most messages go out at once: the client's batching would add up to a
    // millisecond to every round trip. Messages that may wait take a second
    // connection that batches them, a write for many instead of one each.
    natsOptions_SetSendAsap(immediate, true);
    natsOptions_SetSendAsap(batching, false);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::max(0, options.connect_retry_ms));
    natsStatus batching_status = NATS_OK;
    std::atomic<bool> said{false};
    std::thread second([&] {
      batching_status =
          ConnectRetrying(batching, until, &connection->batching_, said, connection->events_.get());
    });
    const natsStatus status = ConnectRetrying(immediate, until, &connection->connection_, said,
                                              connection->events_.get());
    second.join();
    const natsStatus failed = status != NATS_OK ? status : batching_status;
    if (failed != NATS_OK) {
      *error =
          (IsWorthRetrying(failed) ? std::string(kNoServerReached) + ": " : std::string()) +
          "cannot connect to " + WithoutCredentials(options.urls.front()) + ": " +
          StatusText(failed) +
          (IsWorthRetrying(failed) ? " (tried for " + Seconds(options.connect_retry_ms) + ")" : "");
      configured = false;
    }
  }
  if (immediate != nullptr) natsOptions_Destroy(immediate);
  if (batching != nullptr) natsOptions_Destroy(batching);
  if (!configured) return nullptr;
  connection->max_payload_ = static_cast<std::size_t>(
      std::max<int64_t>(0, natsConnection_GetMaxPayload(connection->connection_)));
  connection->NoteServer();
  return connection;
}

NatsConnection::~NatsConnection() {
  Close();
  natsConnection_Destroy(connection_);
  natsConnection_Destroy(batching_);
}

bool NatsConnection::PublishWithNatsHeaders(natsConnection* to, const OutMessage& message) {
  natsMsg* out = nullptr;
  if (natsMsg_Create(&out, message.subject.c_str(),
                     message.reply.empty() ? nullptr : message.reply.c_str(), message.data.data(),
                     static_cast<int>(message.data.size())) != NATS_OK)
    return false;
  natsStatus status = NATS_OK;
  for (const auto& [name, value] : message.headers) {
    status = natsMsgHeader_Set(out, name.c_str(), value.c_str());
    if (status != NATS_OK) break;
  }
  if (status == NATS_OK) status = natsConnection_PublishMsg(to, out);
  natsMsg_Destroy(out);
  return status == NATS_OK;
}

bool NatsConnection::Publish(const OutMessage& message) {
  natsConnection* const to = message.may_wait ? batching_ : connection_;
  const char* const subject = message.subject.c_str();
  const char* const reply = message.reply.empty() ? nullptr : message.reply.c_str();
  if (message.nats_headers && !message.headers.empty()) return PublishWithNatsHeaders(to, message);
  std::string_view payload = message.data;
  // Data alone goes as it is, unless it could be taken for a front.
  std::string framed;
  const bool plain = message.headers.empty() &&
                     (payload.empty() || static_cast<unsigned char>(payload[0]) != kCompactMarker);
  if (!plain) {
    if (!WriteCompact(message.headers, message.data, &framed)) return false;
    payload = framed;
  }
  const natsStatus status =
      reply == nullptr
          ? natsConnection_Publish(to, subject, payload.data(), static_cast<int>(payload.size()))
          : natsConnection_PublishRequest(to, subject, reply, payload.data(),
                                          static_cast<int>(payload.size()));
  return status == NATS_OK;
}

bool NatsConnection::Subscribe(const std::string& subject, Handler handler, std::string* error,
                               bool on_batching) {
  auto owned = std::make_unique<Subscriber>();
  owned->connection = this;
  owned->handler = std::move(handler);
  natsSubscription* subscription = nullptr;
  natsStatus status =
      natsConnection_Subscribe(&subscription, on_batching ? batching_ : connection_,
                               subject.c_str(), &NatsConnection::OnMessage, owned.get());
  // Close frees the closure only once the client says its delivery thread
  // is done with it: that thread may be about to enter the handler.
  if (status == NATS_OK)
    status =
        natsSubscription_SetOnCompleteCB(subscription, &NatsConnection::OnComplete, owned.get());
  if (status != NATS_OK) {
    *error = "cannot subscribe to " + subject + ": " + StatusText(status);
    if (subscription != nullptr) {
      // Without its completion callback the closure is kept for good.
      natsSubscription_Unsubscribe(subscription);
      natsSubscription_Destroy(subscription);
      static_cast<void>(owned.release());
    }
    return false;
  }
  // No limit here: a drop would lose a call silently; the admission limit
  // and the answers' deadlines bound the work instead.
  natsSubscription_SetPendingLimits(subscription, -1, -1);
  std::lock_guard<std::mutex> hold(mutex_);
  subscriptions_.emplace_back(subscription, std::move(owned));
  return true;
}

bool NatsConnection::Flush(int timeout_ms) {
  return natsConnection_FlushTimeout(connection_, timeout_ms) == NATS_OK;
}

bool NatsConnection::FlushBatching(int timeout_ms) {
  return natsConnection_FlushTimeout(batching_, timeout_ms) == NATS_OK;
}

void NatsConnection::Drain(int timeout_ms) {
  leaving_.store(true);
  natsConnection_FlushTimeout(batching_, timeout_ms);
  natsConnection_FlushTimeout(connection_, timeout_ms);
  if (natsConnection_DrainTimeout(connection_, timeout_ms) == NATS_OK) {
    // Drain closes the connection once done; wait for it, within bounds.
    for (int waited = 0; waited < timeout_ms && !natsConnection_IsClosed(connection_); waited += 5)
      nats_Sleep(5);
  }
  Close();
}

void NatsConnection::Close() {
  std::vector<std::pair<natsSubscription*, std::unique_ptr<Subscriber>>> subscriptions;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return;
    closed_ = true;
    subscriptions.swap(subscriptions_);
  }
  {
    std::lock_guard<std::mutex> hold(link_mutex_);
    lost_ = nullptr;
    back_ = nullptr;
  }
  leaving_.store(true);
  closing_.store(true);
  natsConnection_Close(batching_);
  natsConnection_Close(connection_);
  // The closed callback comes after every other one of this connection.
  for (int waited = 0; connection_ != nullptr && !closed_seen_.load() && waited < 5000; ++waited)
    nats_Sleep(1);
  // Closing ends each subscription's delivery thread, which reports its end
  // once out of the handler for good. Past a generous bound the closure is
  // kept rather than freed under a thread that may still enter it.
  constexpr auto kPatience = std::chrono::seconds(10);
  for (auto& [subscription, owned] : subscriptions) {
    Subscriber& subscriber = *owned;
    bool complete = false;
    {
      std::unique_lock<std::mutex> hold(subscriber.mutex);
      complete = subscriber.changed.wait_for(hold, kPatience, [&] { return subscriber.complete; });
    }
    natsSubscription_Destroy(subscription);
    if (!complete) static_cast<void>(owned.release());
  }
}

void NatsConnection::WatchLink(std::function<void()> lost, std::function<void()> back) {
  std::lock_guard<std::mutex> hold(link_mutex_);
  lost_ = std::move(lost);
  back_ = std::move(back);
}

std::string NatsConnection::Refusal() const {
  const char* text = nullptr;
  if (natsConnection_GetLastError(connection_, &text) != NATS_NOT_PERMITTED || text == nullptr)
    return {};
  return text;
}

std::string NatsConnection::UniqueToken() {
  natsInbox* inbox = nullptr;
  if (natsInbox_Create(&inbox) != NATS_OK) return "inbox";
  std::string token(inbox);
  natsInbox_Destroy(inbox);
  const std::size_t dot = token.rfind('.');
  return dot == std::string::npos ? token : token.substr(dot + 1);
}

void NatsConnection::AddStats(RemoteStats& stats) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [subscription, handler] : subscriptions_) {
    int64_t dropped = 0;
    if (natsSubscription_GetDropped(subscription, &dropped) == NATS_OK)
      stats.dropped += static_cast<std::uint64_t>(dropped);
  }
  stats.async_errors += async_errors_.load();
  stats.reconnects += reconnects_.load();
}

std::string NatsConnection::last_async_error() const {
  std::lock_guard<std::mutex> hold(error_mutex_);
  return last_async_error_;
}

void NatsConnection::OnMessage(natsConnection*, natsSubscription*, natsMsg* message,
                               void* closure) {
  auto* self = static_cast<Subscriber*>(closure)->connection;
  if (self->closing_.load()) {
    natsMsg_Destroy(message);
    return;
  }
  InMessage in;
  Headers& headers = static_cast<Subscriber*>(closure)->headers;
  in.headers.swap(headers);
  in.headers.clear();
  in.subject = natsMsg_GetSubject(message);
  const char* reply = natsMsg_GetReply(message);
  if (reply != nullptr) in.reply = reply;
  const std::string_view payload(natsMsg_GetData(message),
                                 static_cast<std::size_t>(natsMsg_GetDataLength(message)));
  in.no_responders = natsMsg_IsNoResponders(message);
  // NATS headers from elsewhere are read as before; ours come in front of the data.
  const char** keys = nullptr;
  int count = 0;
  if (natsMsgHeader_Keys(message, &keys, &count) == NATS_OK) {
    for (int i = 0; i < count; ++i) {
      const char* value = nullptr;
      if (natsMsgHeader_Get(message, keys[i], &value) == NATS_OK && value != nullptr)
        in.headers.emplace_back(keys[i], value);
    }
    free(static_cast<void*>(keys));
  }
  // A front that breaks its bounds is no front: the message is read as data
  // alone, which no call or answer is, and answered or counted as such.
  if (!ReadCompact(payload, &in.headers, &in.data)) in.data = payload;
  static_cast<Subscriber*>(closure)->handler(in);
  in.headers.clear();
  in.headers.swap(headers);
  natsMsg_Destroy(message);
}

void NatsConnection::OnComplete(void* closure) {
  auto* subscriber = static_cast<Subscriber*>(closure);
  std::lock_guard<std::mutex> hold(subscriber->mutex);
  subscriber->complete = true;
  subscriber->changed.notify_all();
}

void NatsConnection::OnError(natsConnection* connection, natsSubscription*, natsStatus status,
                             void* closure) {
  auto* self = static_cast<NatsConnection*>(closure);
  self->async_errors_.fetch_add(1);
  std::string text = StatusText(status);
  const char* detail = nullptr;
  if (natsConnection_GetLastError(connection, &detail) != NATS_OK && detail != nullptr &&
      *detail != '\0')
    text += ": " + std::string(detail);
  // Refusals by the server come only this way: a refused publish returned OK.
  // Those before the start's own check are its verdict, not a log line.
  if (self->log_errors_.load()) {
    if (self->events_) {
      self->TellLink(status == NATS_NOT_PERMITTED   ? LinkEvent::Kind::kRefused
                     : status == NATS_SLOW_CONSUMER ? LinkEvent::Kind::kSlowConsumer
                                                    : LinkEvent::Kind::kError,
                     text);
    } else {
      std::fprintf(stderr, "zylruntime: nats: %s\n", text.c_str());
    }
  }
  std::lock_guard<std::mutex> hold(self->error_mutex_);
  self->last_async_error_ = std::move(text);
}

void NatsConnection::OnReconnected(natsConnection*, void* closure) {
  static_cast<NatsConnection*>(closure)->reconnects_.fetch_add(1);
}

void NatsConnection::OnDisconnected(natsConnection*, void* closure) {
  auto* self = static_cast<NatsConnection*>(closure);
  if (!self->leaving_.load()) self->TellLink(LinkEvent::Kind::kDisconnected, {});
  std::lock_guard<std::mutex> hold(self->link_mutex_);
  if (self->lost_) self->lost_();
}

void NatsConnection::OnLinkBack(natsConnection*, void* closure) {
  auto* self = static_cast<NatsConnection*>(closure);
  self->reconnects_.fetch_add(1);
  self->NoteServer();
  self->TellLink(LinkEvent::Kind::kReconnected, {});
  std::lock_guard<std::mutex> hold(self->link_mutex_);
  if (self->back_) self->back_();
}

void NatsConnection::OnClosed(natsConnection*, void* closure) {
  static_cast<NatsConnection*>(closure)->closed_seen_.store(true);
}

std::string NatsConnection::server() const {
  std::lock_guard<std::mutex> hold(error_mutex_);
  return server_;
}

std::string NatsConnection::server_id() const {
  std::lock_guard<std::mutex> hold(error_mutex_);
  return server_id_;
}

void NatsConnection::NoteServer() {
  char url[512] = {};
  char id[128] = {};
  if (natsConnection_GetConnectedUrl(connection_, url, sizeof url) != NATS_OK) url[0] = '\0';
  if (natsConnection_GetConnectedServerId(connection_, id, sizeof id) != NATS_OK) id[0] = '\0';
  if (url[0] == '\0') return;  // lost again meanwhile: the last one stays
  std::lock_guard<std::mutex> hold(error_mutex_);
  server_ = WithoutCredentials(url);
  server_id_ = id;
}

void NatsConnection::TellLink(LinkEvent::Kind kind, std::string text) {
  if (!events_) return;
  events_->OnLink({kind, server(), std::move(text)});
}

}  // namespace zylruntime::remote
