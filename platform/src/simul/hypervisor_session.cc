// A kernel node's connection to its hypervisor, on standalone Asio: each step
// is an asynchronous operation run on the session's own io_context up to a
// deadline, which is how Asio bounds connects and reads in time.
#include "simul/hypervisor_session.h"

#include <optional>
#include <string>

#include "oz/kernel_node.h"

namespace OZ::internal {

namespace {

// "localhost" is loopback by definition here; no resolver is consulted,
// since a name lookup could not be bounded in time.
bool LoopbackEndpoint(const Context& context, asio::ip::tcp::endpoint& endpoint) {
  if (context.GetSecured() != NotSecured) return false;
  // Checked before the cast to unsigned short below, which would turn 65537 into port 1.
  if (context.GetPort() < 1 || context.GetPort() > 65535) return false;
  const std::string& host = context.GetHost().Utf8();
  asio::ip::address address = asio::ip::address_v4::loopback();
  if (host != "localhost") {
    asio::error_code error;
    // The error_code overload reports a host that is no address literal without throwing. Other
    // names than "localhost" therefore end in false here.
    address = asio::ip::make_address(host, error);
    if (error || !address.is_loopback()) return false;
  }
  endpoint = asio::ip::tcp::endpoint(address, static_cast<unsigned short>(context.GetPort()));
  return true;
}

}  // namespace

// Gives the operation's own error, or timed_out if its handler had not run by the deadline.
template <class Start>
asio::error_code HypervisorSession::RunUntil(Clock::time_point deadline, Start start) {
  std::optional<asio::error_code> result;
  // The handler writes to a local variable, so it must have run or been cancelled before this
  // method returns. The trailing pack swallows extra arguments such as a byte count.
  start([&result](const asio::error_code& error, auto&&...) { result = error; });
  // An io_context that ran out of work in an earlier step stays stopped, and would return at once
  // without this.
  io_.restart();
  io_.run_until(deadline);
  if (result) return *result;
  asio::error_code ignored;
  // Closing cancels the pending operation, and the second run below delivers that cancellation
  // while result still exists. Even a completion that slips in during that run is reported as a
  // timeout.
  socket_.close(ignored);
  io_.restart();
  io_.run();
  return asio::error::timed_out;
}

std::shared_ptr<HypervisorSession> HypervisorSession::Open(const Context& context) {
  // An installed remote wins before the context is looked at, and its session never opens a
  // socket.
  if (std::shared_ptr<zylplatform::SimulRemote> remote = zylplatform::GetSimulRemote()) {
    std::shared_ptr<HypervisorSession> session(new HypervisorSession());
    session->remote_ = std::move(remote);
    session->open_.store(true, std::memory_order_release);
    return session;
  }
  asio::ip::tcp::endpoint endpoint;
  if (!LoopbackEndpoint(context, endpoint)) return nullptr;
  std::shared_ptr<HypervisorSession> session(new HypervisorSession());
  const asio::error_code error = session->RunUntil(
      Clock::now() + kConnectTimeout,
      [&](auto handler) { session->socket_.async_connect(endpoint, std::move(handler)); });
  if (error) return nullptr;
  // Set only once the connection stands; the release store pairs with the acquire load in IsOpen.
  session->open_.store(true, std::memory_order_release);
  return session;
}

long HypervisorSession::Exchange(const zylplatform::SimulFrame& request,
                                 zylplatform::SimulFrame& reply,
                                 std::chrono::milliseconds timeout) {
  // A session on a remote exchanges no frames; callers must use remote() instead.
  if (!IsOpen() || remote_) return kHypervisorLost;
  // One deadline covers all three steps: if writing takes 300 ms of a 1000 ms timeout, 700 ms
  // remain for the prefix and payload together.
  const Clock::time_point deadline = Clock::now() + timeout;
  const std::string bytes = zylplatform::EncodeSimulFrame(request);
  asio::error_code error = RunUntil(deadline, [&](auto handler) {
    asio::async_write(socket_, asio::buffer(bytes), std::move(handler));
  });
  if (error) return Fail(error);

  std::string prefix(zylplatform::kSimulPrefixBytes, '\0');
  error = RunUntil(deadline, [&](auto handler) {
    asio::async_read(socket_, asio::buffer(prefix), std::move(handler));
  });
  if (error) return Fail(error);
  std::uint32_t length = 0;
  // The length is checked against the frame limits before a buffer of that size is allocated.
  if (!zylplatform::ParseSimulFrameLength(prefix, length))
    return Fail(asio::error::invalid_argument);

  std::string payload(length, '\0');
  error = RunUntil(deadline, [&](auto handler) {
    asio::async_read(socket_, asio::buffer(payload), std::move(handler));
  });
  if (error) return Fail(error);
  zylplatform::SimulFrame read;
  if (!zylplatform::ParseSimulFrame(payload, read)) return Fail(asio::error::invalid_argument);
  // Assigned only after a full parse, so a failed exchange leaves the caller's reply as it was. An
  // error reply still counts as a complete exchange and keeps the session open.
  reply = std::move(read);
  return reply.type == zylplatform::SimulFrameType::kError ? kHypervisorRefused : 0;
}

// Everything but a timeout, a malformed frame included, is reported as a lost hypervisor.
long HypervisorSession::Fail(const asio::error_code& error) {
  Close();
  return error == asio::error::timed_out ? kHypervisorTimedOut : kHypervisorLost;
}

void HypervisorSession::Close() {
  open_.store(false, std::memory_order_release);
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace OZ::internal
