// A small NATS client for the cluster tests: a responder that answers every
// request with its name and reports its connection events, and a one-shot
// requester that prints the answer it gets.
#include <nats/nats.h>

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
std::mutex g_out_mutex;
int64_t g_disconnected_at = 0;  // guarded by g_out_mutex

void OnSignal(int /*signal*/) { g_stop = 1; }

// One whole line per event, flushed, so a test can wait for it in the log.
void Say(const char* format, ...) {
  std::lock_guard lock(g_out_mutex);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

std::string ConnectedUrl(natsConnection* nc) {
  char url[256] = "";
  natsConnection_GetConnectedUrl(nc, url, sizeof url);
  return url;
}

void OnDisconnected(natsConnection* /*nc*/, void* /*closure*/) {
  {
    std::lock_guard lock(g_out_mutex);
    g_disconnected_at = nats_Now();
  }
  Say("disconnected");
}

void OnReconnected(natsConnection* nc, void* /*closure*/) {
  int64_t since = 0;
  {
    std::lock_guard lock(g_out_mutex);
    since = nats_Now() - g_disconnected_at;
  }
  Say("reconnected %s after %lld ms", ConnectedUrl(nc).c_str(), static_cast<long long>(since));
}

void OnRequest(natsConnection* nc, natsSubscription* /*sub*/, natsMsg* msg, void* closure) {
  const char* reply = natsMsg_GetReply(msg);
  if (reply != nullptr) {
    natsConnection_PublishString(nc, reply, static_cast<const char*>(closure));
  }
  natsMsg_Destroy(msg);
}

// The options the hosts use where they matter here: servers in the given order,
// pings of 1 s × 2 so a silent server is left within seconds, endless
// reconnects, and publishes sent at once.
natsStatus Connect(const std::string& urls, bool watch, natsConnection** nc) {
  std::vector<std::string> list;
  for (size_t start = 0; start <= urls.size();) {
    size_t comma = urls.find(',', start);
    if (comma == std::string::npos) comma = urls.size();
    list.push_back(urls.substr(start, comma - start));
    start = comma + 1;
  }
  std::vector<const char*> servers;
  for (const std::string& url : list) servers.push_back(url.c_str());

  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  if (s == NATS_OK) {
    s = natsOptions_SetServers(opts, servers.data(), static_cast<int>(servers.size()));
  }
  if (s == NATS_OK) s = natsOptions_SetNoRandomize(opts, true);
  if (s == NATS_OK) s = natsOptions_SetPingInterval(opts, 1000);
  if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(opts, 2);
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts, 1000);
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, 100);
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, -1);
  if (s == NATS_OK) s = natsOptions_SetSendAsap(opts, true);
  if (s == NATS_OK && watch) {
    s = natsOptions_SetDisconnectedCB(opts, OnDisconnected, nullptr);
  }
  if (s == NATS_OK && watch) {
    s = natsOptions_SetReconnectedCB(opts, OnReconnected, nullptr);
  }
  if (s == NATS_OK) s = natsConnection_Connect(nc, opts);
  natsOptions_Destroy(opts);
  return s;
}

int Fail(const char* what, natsStatus s) {
  std::fprintf(stderr, "probe: %s: %s\n", what, natsStatus_GetText(s));
  return 1;
}

// Answers until SIGTERM, SIGINT or the given number of seconds.
int Respond(const std::string& urls, const char* subject, const char* name, int seconds) {
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  natsStatus s = Connect(urls, true, &nc);
  if (s == NATS_OK) {
    s = natsConnection_Subscribe(&sub, nc, subject, OnRequest, const_cast<char*>(name));
  }
  if (s == NATS_OK) s = natsConnection_Flush(nc);
  if (s != NATS_OK) return Fail("respond", s);
  Say("connected %s", ConnectedUrl(nc).c_str());
  for (int64_t end = nats_Now() + int64_t{seconds} * 1000; g_stop == 0 && nats_Now() < end;) {
    nats_Sleep(50);
  }
  natsSubscription_Destroy(sub);
  natsConnection_Destroy(nc);
  return 0;
}

// One request: prints the answer, or fails on a time-out, no responders or no
// server.
int Request(const std::string& urls, const char* subject, int timeout_ms) {
  natsConnection* nc = nullptr;
  natsMsg* reply = nullptr;
  natsStatus s = Connect(urls, false, &nc);
  if (s == NATS_OK) {
    s = natsConnection_RequestString(&reply, nc, subject, "ping", timeout_ms);
  }
  if (s == NATS_OK) {
    std::printf("%.*s\n", natsMsg_GetDataLength(reply), natsMsg_GetData(reply));
  }
  natsMsg_Destroy(reply);
  natsConnection_Destroy(nc);
  return s == NATS_OK ? 0 : Fail("request", s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  int status = 2;
  if (mode == "respond" && argc == 6) {
    status = Respond(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  } else if (mode == "request" && argc == 5) {
    status = Request(argv[2], argv[3], std::atoi(argv[4]));
  } else {
    std::fprintf(stderr,
                 "usage: probe respond URLS SUBJECT NAME SECONDS\n"
                 "       probe request URLS SUBJECT TIMEOUT_MS\n");
  }
  nats_Close();
  return status;
}
