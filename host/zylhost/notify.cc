// One datagram per state change to the service manager.
#include "host/zylhost/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zylhost {

namespace {

std::string FromEnvironment() {
  // Read once, on the main thread, before any other starts.
  const char* name = std::getenv("NOTIFY_SOCKET");  // NOLINT(concurrency-mt-unsafe)
  return name != nullptr ? name : "";
}

}  // namespace

Notifier::Notifier(std::string socket_name) : name_(std::move(socket_name)) {}

Notifier::Notifier() : Notifier(FromEnvironment()) {}

Notifier::~Notifier() {
  if (fd_ >= 0) close(fd_);
}

bool Notifier::Send(const std::string& state, std::string* error) {
  if (name_.empty()) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path is "/…"; an abstract name "@…" has a NUL byte in the '@''s place
  // and no NUL of its own at its end.
  if ((name_[0] != '/' && name_[0] != '@') || name_.size() < 2 ||
      name_.size() > sizeof(address.sun_path) - (name_[0] == '/' ? 1 : 0)) {
    *error = "NOTIFY_SOCKET \"" + name_ + "\" is no unix socket address";
    return false;
  }
  std::memcpy(address.sun_path, name_.data(), name_.size());
  if (name_[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() +
                                             (name_[0] == '/' ? 1 : 0));
  if (fd_ < 0) fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = "cannot make a socket for NOTIFY_SOCKET: " + std::system_category().message(errno);
    return false;
  }
  ssize_t sent = -1;
  do {
    sent = sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 || static_cast<std::size_t>(sent) != state.size()) {
    *error = "cannot notify \"" + name_ + "\": " + std::system_category().message(errno);
    return false;
  }
  return true;
}

}  // namespace zylhost
